#!/bin/sh
# Makes docs/analyze_plot.png, the analysis plot README.md shows: the
# frames of examples/pipeline.cfg through an ffmpeg pipeline that loses
# source frames 10 and 11 before converting 23.976 Hz to 59.94 Hz, read
# back by zentrova-analyze. Needs the release build (make release), ffmpeg
# and rsvg-convert (Debian librsvg2-bin).
#   docs/analyze_plot.sh [out.png]
set -eu
cd "$(dirname "$0")/.."
out=${1:-docs/analyze_plot.png}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cd examples
../build-release/zentrova -F pipeline.cfg 2>/dev/null |
    ffmpeg -v error -nostdin -f yuv4mpegpipe -i - \
        -vf "select='not(between(n,10,11))',fps=60000/1001" -strict -1 -f yuv4mpegpipe - |
    ../build-release/zentrova-analyze -F pipeline.cfg -O"ANALYSIS_PLOT $work/plot.svg" - || true
cd ..
rsvg-convert "$work/plot.svg" -o "$out"
echo "wrote $out"
