#!/bin/sh
# Makes docs/demo_frame.png, the frame README.md shows, from `make demo`
# output: frame 7 of examples/demo.cfg (1280 x 720, 10-bit limited range),
# scaled to 960 pixels wide and reduced to 8-bit RGB. Needs ffmpeg.
#   docs/frame_png.sh [frame.ppm] [out.png]
set -eu
cd "$(dirname "$0")/.."
in=${1:-demo-out/demo_000007.ppm}
out=${2:-docs/demo_frame.png}
if [ ! -f "$in" ]; then
    echo "$in not found: run 'make demo' first" >&2
    exit 1
fi
# Area averaging keeps the two-pixel ruler ticks visible after scaling;
# -bitexact leaves the encoder's version string out of the file.
ffmpeg -v error -nostdin -y -i "$in" -vf "scale=960:-1:flags=area" -pix_fmt rgb24 \
    -bitexact "$out"
echo "wrote $out"
