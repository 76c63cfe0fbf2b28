#!/usr/bin/env python3
"""Benchmark of the built zentrova binary against single-threaded ffmpeg.

Runs each job (1920x1080, 60 frames) several times into a folder on a tmpfs,
and prints, per job, the median frames per second, MB/s of output, CPU
milliseconds per frame and peak RSS, and, when ffmpeg is installed, the
same-run ratio against the ffmpeg command of the same job (runs of the two
alternate, so the ratio holds when the machine's speed drifts).

Usage: bench/run.py [path/to/zentrova] [--runs N] [--frames N] [--dir DIR]
"""
import argparse
import os
import platform
import shutil
import statistics
import subprocess
import sys
import tempfile
import time

WIDTH, HEIGHT = 1920, 1080
COMMON = ["-pw", str(WIDTH), "-ph", str(HEIGHT), "-bw", "0,5,10,2.5", "-ma", "0,50,-25,100"]

# name, zentrova options, ffmpeg output options and file pattern (or None)
JOBS = [
    ("render only 10-bit", ["-bpc", "10", "-ppm", "0"],
     (["-pix_fmt", "gbrp10le", "-f", "null"], None)),
    ("PPM 10-bit", ["-bpc", "10", "-ppm", "1"],
     (["-pix_fmt", "rgb48be"], "f_%06d.ppm")),
    ("DPX 10-bit (defaults)", ["-bpc", "10", "-ppm", "0", "-dpx", "1"],
     (["-pix_fmt", "gbrp10be"], "f_%06d.dpx")),
    ("4:2:2 + DPX 10-bit", ["-bpc", "10", "-ppm", "0", "-u422", "1", "-dpx", "1"],
     (["-pix_fmt", "gbrp10be"], "f_%06d.dpx")),
    ("4:2:2 + planar YUV 10-bit", ["-bpc", "10", "-ppm", "0", "-u422", "1", "-yuvo", "1"],
     (["-pix_fmt", "yuv422p10le", "-c:v", "rawvideo", "-f", "image2"], "f_%06d.yuv")),
    ("HDR DPX 10-bit", ["-bpc", "10", "-ppm", "0", "-hdrdpx", "1"],
     (["-pix_fmt", "gbrp10be"], "f_%06d.dpx")),
    ("DPX 12-bit", ["-bpc", "12", "-ppm", "0", "-dpx", "1"],
     (["-pix_fmt", "gbrp12be"], "f_%06d.dpx")),
]


def run_once(cmd, out_dir):
    """Runs cmd with out_dir emptied first; returns wall s, cpu s, peak RSS kB, bytes written."""
    shutil.rmtree(out_dir, ignore_errors=True)
    os.makedirs(out_dir)
    start = time.perf_counter()
    proc = subprocess.Popen(cmd, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
    _, status, usage = os.wait4(proc.pid, 0)
    wall = time.perf_counter() - start
    err = proc.stderr.read().decode(errors="replace")
    proc.stderr.close()
    if os.waitstatus_to_exitcode(status) != 0:
        sys.exit(f"command failed: {' '.join(cmd)}\n{err}")
    written = sum(os.path.getsize(os.path.join(out_dir, f)) for f in os.listdir(out_dir))
    return wall, usage.ru_utime + usage.ru_stime, usage.ru_maxrss, written


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("binary", nargs="?", default="build-release/zentrova")
    ap.add_argument("--runs", type=int, default=5)
    ap.add_argument("--frames", type=int, default=60)
    ap.add_argument("--dir", default="/dev/shm" if os.path.isdir("/dev/shm") else tempfile.gettempdir())
    args = ap.parse_args()

    binary = os.path.abspath(args.binary)
    ffmpeg = shutil.which("ffmpeg")
    work = tempfile.mkdtemp(prefix="zentrova-bench-", dir=args.dir)
    seconds = args.frames / 60.0
    print(f"zentrova benchmark: {WIDTH}x{HEIGHT}, {args.frames} frames, median of {args.runs} runs, "
          f"output in {args.dir} ({platform.machine()}, {os.cpu_count()} cores)")
    header = f"{'job':28} {'fps':>8} {'MB/s':>8} {'CPU ms/f':>9} {'peak RSS':>9}"
    if ffmpeg:
        header += f" {'ffmpeg fps':>10} {'speed-up':>9}"
    print(header)
    try:
        for name, opts, ff in JOBS:
            z_cmd = [binary] + COMMON + opts + ["-fp", f"{seconds}s@TFR10", "-O", f"OUT_DIR {work}/z"]
            f_cmd = None
            if ffmpeg:
                ff_opts, pattern = ff
                f_cmd = [ffmpeg, "-v", "error", "-y", "-threads", "1", "-filter_threads", "1",
                         "-f", "lavfi", "-i", f"testsrc2=size={WIDTH}x{HEIGHT}:rate=60",
                         "-frames:v", str(args.frames), "-threads", "1"] + ff_opts
                f_cmd.append(f"{work}/f/{pattern}" if pattern else "-")
            run_once(z_cmd, f"{work}/z")  # warm-up
            if f_cmd:
                run_once(f_cmd, f"{work}/f")
            z_runs, f_runs, ratios = [], [], []
            for _ in range(args.runs):
                z = run_once(z_cmd, f"{work}/z")
                z_runs.append(z)
                if f_cmd:
                    f = run_once(f_cmd, f"{work}/f")
                    f_runs.append(f)
                    ratios.append(f[0] / z[0])
            wall = statistics.median(r[0] for r in z_runs)
            cpu = statistics.median(r[1] for r in z_runs)
            rss = max(r[2] for r in z_runs)
            # Bytes written per second; a job that writes nothing reports the
            # bytes of samples it rendered (three 32-bit planes a frame).
            written = z_runs[0][3] or args.frames * WIDTH * HEIGHT * 3 * 4
            mb = written / 1e6
            line = (f"{name:28} {args.frames / wall:8.1f} {mb / wall:8.1f} "
                    f"{1000 * cpu / args.frames:9.2f} {rss / 1024:7.1f}MB")
            if f_cmd:
                f_wall = statistics.median(r[0] for r in f_runs)
                line += f" {args.frames / f_wall:10.1f} {statistics.median(ratios):8.2f}x"
            print(line, flush=True)
    finally:
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    main()
