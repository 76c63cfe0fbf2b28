#!/usr/bin/env python3
"""Benchmark of the built zentrova binary.

Each job runs zentrova with THREADS 1 and with the default THREADS, single-
threaded ffmpeg (testsrc2) doing the same job, and a raw-write baseline that
writes the same number of files of the same sizes from a prefilled buffer
(bench/raw_write_baseline.cpp, compiled here), once with one writer and
once with one writer thread per worker (the machine's own ceiling for what
several workers gain on writing). The commands alternate within every
round, so each ratio is taken within one round and holds when the
machine's speed drifts; the tables give medians over the rounds.

The analyzer rows time zentrova-analyze (found beside the zentrova binary)
on a 1920x1080 4:2:0 8-bit Y4M file of ANALYZE_FRAMES frames, made once per
run (zentrova's 10-bit stream converted by ffmpeg): read from the file
against dd reading the same file, and read from a pipe (cat FILE |
zentrova-analyze ... -) against cat FILE | cat > /dev/null; the four
commands alternate within every round as well.

Output goes to a folder on a tmpfs (/dev/shm when there is one). Progress
goes to standard error; standard output receives Markdown tables (the
targets as ratios, then the measured speeds, then the analyzer) and one
summary line per target.

Usage: bench/run.py [path/to/zentrova] [--runs N] [--frames N] [--dir DIR] [--quick]
                    [--only generator|analyze] [--analyzer PATH]
"""
import argparse
import datetime
import os
import platform
import shlex
import shutil
import statistics
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
BASELINE_SOURCE = os.path.join(HERE, "raw_write_baseline.cpp")
PEAK_RSS_SOURCE = os.path.join(HERE, "peak_rss.cpp")

# Size of the write buffer of one output file (default_capacity in
# common/out_file.cpp): the baseline writes in chunks of this size.
OUT_BUFFER_BYTES = 256 << 10

MIB = 1 << 20
# Peak RSS target: per worker at most 1.5 x the bytes of one output frame + 16 MiB.
RSS_FRAME_FACTOR = 1.5
RSS_EXTRA = 16 * MIB

# Targets, all measured at 1920x1080.
FFMPEG_TARGET = 3.0
FFMPEG_TARGET_JOBS = ["PPM", "DPX", "4:2:2 + planar YUV", "4:2:2 + DPX", "HDR DPX"]
RAW_TARGET = 0.70
THREADS_TARGET = 1.4
THREADS_TARGET_JOBS = ["DPX", "4:2:2 + planar YUV"]

PATTERN = ["-bw", "0,5,10,2.5", "-ma", "0,50,-25,100"]

# Analyzer targets: its wall time over dd's reading the same file from the
# page cache, and over cat | cat when both read the file from a pipe.
ANALYZE_FRAMES = 600
ANALYZE_FILE_TARGET = 2.0
ANALYZE_PIPE_TARGET = 1.2

# name, zentrova options, ffmpeg output options, ffmpeg file pattern (None:
# the null muxer), and whether the job also runs at 3840x2160 and 7680x4320.
JOBS = [
    ("PPM", ["-bpc", "10", "-ppm", "1"],
     ["-pix_fmt", "rgb48be"], "f_%06d.ppm", False),
    ("DPX", ["-bpc", "10", "-ppm", "0", "-dpx", "1"],
     ["-pix_fmt", "gbrp10be"], "f_%06d.dpx", True),
    ("4:2:2 + planar YUV", ["-bpc", "10", "-ppm", "0", "-u422", "1", "-yuvo", "1"],
     ["-pix_fmt", "yuv422p10le", "-c:v", "rawvideo", "-f", "image2"], "f_%06d.yuv", True),
    ("4:2:2 + DPX", ["-bpc", "10", "-ppm", "0", "-u422", "1", "-dpx", "1"],
     ["-pix_fmt", "yuv422p10le", "-c:v", "rawvideo", "-f", "image2"], "f_%06d.yuv", False),
    ("HDR DPX", ["-bpc", "10", "-ppm", "0", "-hdrdpx", "1"],
     ["-pix_fmt", "gbrp10be"], "f_%06d.dpx", False),
    ("DPX 12-bit", ["-bpc", "12", "-ppm", "0", "-dpx", "1"],
     ["-pix_fmt", "gbrp12be"], "f_%06d.dpx", False),
    ("render only", ["-bpc", "10", "-ppm", "0"],
     ["-pix_fmt", "gbrp10le", "-f", "null"], None, False),
]

# Picture sizes: width, height, frames as a fraction of --frames.
BASE_SIZE = (1920, 1080, 1.0)
LARGE_SIZES = [(3840, 2160, 1 / 6), (7680, 4320, 1 / 20)]


def log(text):
    print(text, file=sys.stderr, flush=True)


def frame_pattern(frames):
    """A FRAME_PATTERN of exactly `frames` frames at 60 Hz."""
    return f"{frames / 60:.9f}s@TFR10"


def run_once(cmd, out_dir, peak_rss):
    """Runs cmd in an emptied out_dir through the peak_rss launcher; returns
    wall s, CPU s, peak RSS in bytes and the sizes of the files left in
    out_dir. The folder is emptied again afterwards, so large jobs do not
    pile up on the tmpfs."""
    shutil.rmtree(out_dir, ignore_errors=True)
    os.makedirs(out_dir)
    rss_file = out_dir.rstrip("/") + ".rss"
    start = time.perf_counter()
    proc = subprocess.Popen([peak_rss, rss_file] + cmd, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
    err = proc.stderr.read()  # stderr is small; reading it first cannot block the child
    _, status, usage = os.wait4(proc.pid, 0)
    wall = time.perf_counter() - start
    proc.stderr.close()
    proc.returncode = os.waitstatus_to_exitcode(status)
    if proc.returncode != 0:
        sys.exit(f"command failed (status {proc.returncode}): {' '.join(cmd)}\n"
                 f"{err.decode(errors='replace')}")
    with open(rss_file) as f:
        rss = int(f.read())
    os.remove(rss_file)
    sizes = [os.path.getsize(os.path.join(out_dir, f)) for f in os.listdir(out_dir)]
    shutil.rmtree(out_dir, ignore_errors=True)
    # The launcher's CPU time is counted too; it is a fork and a wait.
    return wall, usage.ru_utime + usage.ru_stime, rss, sizes


def threads_supported(binary, work):
    """Whether the binary takes THREADS: a tiny run with -O"THREADS 1" must
    succeed where the same run without it does."""
    cmd = [binary, "-pw", "64", "-ph", "64", "-bpc", "10", "-ppm", "0", "-fp", frame_pattern(2),
           "-O", f"OUT_DIR {work}"]

    def status(extra):
        return subprocess.run(cmd + extra, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL).returncode

    if status([]) != 0:
        sys.exit(f"{binary} fails a plain run: {' '.join(cmd)}")
    return status(["-O", "THREADS 1"]) == 0


def build_tools(build_dir):
    """Compiles the raw-write baseline and the peak_rss launcher; returns their paths."""
    compiler = shlex.split(os.environ.get("CXX", "")) or [shutil.which("g++") or shutil.which("c++")]
    if not compiler[0]:
        sys.exit("no C++ compiler found for the raw-write baseline (set CXX)")
    exes = []
    for source in (BASELINE_SOURCE, PEAK_RSS_SOURCE):
        exe = os.path.join(build_dir, os.path.splitext(os.path.basename(source))[0])
        subprocess.run(compiler + ["-O2", "-std=c++20", "-Wall", "-Wextra", "-Wpedantic",
                        "-pthread", "-o", exe, source], check=True)
        exes.append(exe)
    return exes


def baseline_groups(sizes):
    """COUNTxBYTES arguments for the baseline from the sizes of a run's files."""
    counts = {}
    for s in sizes:
        counts[s] = counts.get(s, 0) + 1
    return [f"{n}x{s}" for s, n in sorted(counts.items())]


def ffmpeg_version(ffmpeg):
    out = subprocess.run([ffmpeg, "-version"], capture_output=True, text=True).stdout
    words = out.split()
    return words[2] if len(words) > 2 else "?"


def measure(job, size, frames, ctx):
    """Runs one job at one size; returns a result record (dict)."""
    name, z_opts, f_opts, f_pattern, _ = job
    width, height = size
    work = ctx["work"]
    z_base = [ctx["binary"], "-pw", str(width), "-ph", str(height)] + PATTERN + z_opts + [
        "-fp", frame_pattern(frames), "-O", f"OUT_DIR {work}/z"]
    z1_cmd = z_base + (["-O", "THREADS 1"] if ctx["threads"] else [])
    zd_cmd = z_base
    f_cmd = None
    if ctx["ffmpeg"]:
        f_cmd = [ctx["ffmpeg"], "-v", "error", "-y", "-threads", "1", "-filter_threads", "1",
                 "-f", "lavfi", "-i", f"testsrc2=size={width}x{height}:rate=60",
                 "-frames:v", str(frames), "-threads", "1"] + f_opts
        f_cmd.append(f"{work}/f/{f_pattern}" if f_pattern else "-")

    # Warm-up runs; the THREADS 1 run also gives the files the baseline writes.
    warm = run_once(z1_cmd, f"{work}/z", ctx["peak_rss"])
    sizes = warm[3]
    if sizes and len(sizes) % frames != 0:
        sys.exit(f"{name}: {len(sizes)} files for {frames} frames")
    workers = min(ctx["cores"], frames) if ctx["threads"] else 1
    b_cmd = [ctx["baseline"], f"{work}/b", str(OUT_BUFFER_BYTES)] + baseline_groups(sizes) if sizes else None
    # The same files written by one thread per worker: the machine's own
    # ceiling for what several workers gain on writing.
    bn_cmd = [ctx["baseline"], "-j", str(workers)] + b_cmd[1:] if b_cmd and workers > 1 else None
    run_once(zd_cmd, f"{work}/z", ctx["peak_rss"])
    if f_cmd:
        run_once(f_cmd, f"{work}/f", ctx["peak_rss"])
    for cmd in (b_cmd, bn_cmd):
        if cmd:
            run_once(cmd, f"{work}/b", ctx["peak_rss"])

    z1, zd, ff, base, base_n = [], [], [], [], []
    for _ in range(ctx["runs"]):
        z1.append(run_once(z1_cmd, f"{work}/z", ctx["peak_rss"]))
        if f_cmd:
            ff.append(run_once(f_cmd, f"{work}/f", ctx["peak_rss"]))
        if b_cmd:
            base.append(run_once(b_cmd, f"{work}/b", ctx["peak_rss"]))
        zd.append(run_once(zd_cmd, f"{work}/z", ctx["peak_rss"]))
        if bn_cmd:
            base_n.append(run_once(bn_cmd, f"{work}/b", ctx["peak_rss"]))

    def med(values):
        return statistics.median(values) if values else None

    total_bytes = sum(sizes)
    frame_bytes = total_bytes / frames
    rss_limit = RSS_FRAME_FACTOR * frame_bytes + RSS_EXTRA if total_bytes else None
    n = len(z1)
    return {
        "name": name, "width": width, "height": height, "frames": frames,
        "bytes": total_bytes, "workers": workers,
        "z1_wall": med([r[0] for r in z1]), "zd_wall": med([r[0] for r in zd]),
        "z1_cpu": med([r[1] for r in z1]),
        "ff_wall": med([r[0] for r in ff]), "base_wall": med([r[0] for r in base]),
        "vs_ffmpeg": med([ff[i][0] / z1[i][0] for i in range(n)] if ff else []),
        "vs_raw": med([base[i][0] / z1[i][0] for i in range(n)] if base else []),
        "default_gain": med([z1[i][0] / zd[i][0] for i in range(n)]),
        "raw_gain": med([base[i][0] / base_n[i][0] for i in range(n)] if base_n else []),
        "rss1": max(r[2] for r in z1), "rssd": max(r[2] for r in zd),
        "rss1_limit": rss_limit,
        "rssd_limit": rss_limit * workers if rss_limit else None,
    }


def fmt(value, pattern, suffix=""):
    return "—" if value is None else f"{value:{pattern}}{suffix}"


def fmt_rss(rss, limit):
    text = f"{rss / MIB:.1f}"
    return text + (f" / {limit / MIB:.1f}" if limit else "")


def fps(r, wall_key):
    return r["frames"] / r[wall_key] if r[wall_key] else None


def ns_per_pixel(r, wall_key):
    return 1e9 * r[wall_key] / (r["frames"] * r["width"] * r["height"])


def markdown(results, ctx):
    lines = []
    lines.append("| job | size | × ffmpeg (THREADS 1) | % of raw write (THREADS 1) | "
                 "default THREADS ÷ THREADS 1 | raw write, one writer per worker ÷ one | "
                 "peak RSS MiB, THREADS 1 / limit | peak RSS MiB, default / limit |")
    lines.append("|---|---|---|---|---|---|---|---|")
    for r in results:
        lines.append(
            f"| {r['name']} | {r['width']}×{r['height']} | {fmt(r['vs_ffmpeg'], '.2f', '×')} | "
            f"{fmt(r['vs_raw'] and 100 * r['vs_raw'], '.0f', ' %')} | "
            f"{fmt(r['default_gain'], '.2f', '×')} | {fmt(r['raw_gain'], '.2f', '×')} | "
            f"{fmt_rss(r['rss1'], r['rss1_limit'])} | "
            f"{fmt_rss(r['rssd'], r['rssd_limit'])} |")
    lines.append("")
    lines.append("| job | size | frames | ffmpeg fps | raw write fps | THREADS 1 fps | default fps | "
                 "ns/pixel THREADS 1 | ns/pixel default | MB/s THREADS 1 | CPU ms/frame THREADS 1 |")
    lines.append("|---|---|---|---|---|---|---|---|---|---|---|")
    for r in results:
        mbps = r["bytes"] / r["z1_wall"] / 1e6 if r["bytes"] else None
        lines.append(
            f"| {r['name']} | {r['width']}×{r['height']} | {r['frames']} | "
            f"{fmt(fps(r, 'ff_wall'), '.1f')} | {fmt(fps(r, 'base_wall'), '.1f')} | "
            f"{fps(r, 'z1_wall'):.1f} | {fps(r, 'zd_wall'):.1f} | "
            f"{ns_per_pixel(r, 'z1_wall'):.2f} | {ns_per_pixel(r, 'zd_wall'):.2f} | "
            f"{fmt(mbps, '.0f')} | {1000 * r['z1_cpu'] / r['frames']:.2f} |")
    return lines


def verdict(pairs, ok, show):
    """'met' or 'not met' over (name, value) pairs, with the values listed."""
    if not pairs:
        return "not measured"
    good = all(ok(v) for _, v in pairs)
    listed = ", ".join(f"{n} {show(v)}" for n, v in pairs)
    return f"{'met' if good else 'NOT met'} ({listed})"


def summary(results, ctx):
    base = [r for r in results if (r["width"], r["height"]) == BASE_SIZE[:2]]
    by_name = {r["name"]: r for r in base}
    lines = []

    if ctx["ffmpeg"]:
        pairs = [(n, by_name[n]["vs_ffmpeg"]) for n in FFMPEG_TARGET_JOBS if n in by_name]
        text = verdict(pairs, lambda v: v >= FFMPEG_TARGET, lambda v: f"{v:.2f}×")
    else:
        text = "not measured (no ffmpeg)"
    lines.append(f"- THREADS 1 ≥ {FFMPEG_TARGET:g}× single-threaded ffmpeg: {text}")

    pairs = [(r["name"], r["vs_raw"]) for r in base if r["vs_raw"] is not None]
    text = verdict(pairs, lambda v: v >= RAW_TARGET, lambda v: f"{100 * v:.0f} %")
    lines.append(f"- THREADS 1 ≥ {100 * RAW_TARGET:.0f} % of the raw-write baseline: {text}")

    if ctx["threads"]:
        pairs = [(n, by_name[n]["default_gain"]) for n in THREADS_TARGET_JOBS if n in by_name]
        text = verdict(pairs, lambda v: v >= THREADS_TARGET, lambda v: f"{v:.2f}×")
        ceiling = [(n, by_name[n]["raw_gain"]) for n in THREADS_TARGET_JOBS
                   if n in by_name and by_name[n]["raw_gain"] is not None]
        if ceiling:
            text += ("; the raw-write baseline itself gains "
                     + ", ".join(f"{n} {v:.2f}×" for n, v in ceiling)
                     + " from one writer per worker")
    else:
        text = "not measured (this binary rejects THREADS; both runs were one frame at a time)"
    lines.append(f"- default THREADS ≥ {THREADS_TARGET:g}× THREADS 1 ({ctx['cores']} cores): {text}")

    pairs = [(f"{r['name']} {r['width']}×{r['height']}", r["rss1"] / r["rss1_limit"])
             for r in results if r["rss1_limit"]]
    text = verdict(pairs, lambda v: v <= 1.0, lambda v: f"{100 * v:.0f} %")
    lines.append(f"- peak RSS with THREADS 1 ≤ 1.5 × one output frame + 16 MiB "
                 f"(peak as a share of the limit): {text}")
    if ctx["threads"]:
        pairs = [(f"{r['name']} {r['width']}×{r['height']} ({r['workers']} worker{'s' if r['workers'] > 1 else ''})",
                  r["rssd"] / r["rssd_limit"]) for r in results if r["rssd_limit"]]
        text = verdict(pairs, lambda v: v <= 1.0, lambda v: f"{100 * v:.0f} %")
    else:
        text = "not measured (this binary rejects THREADS)"
    lines.append(f"- peak RSS with default THREADS ≤ N workers × that limit: {text}")

    sizes = sorted({(r["width"], r["height"]) for r in results})
    per_size = []
    for name in THREADS_TARGET_JOBS:
        rows = [r for r in results if r["name"] == name]
        if rows:
            per_size.append(f"{name} " + " / ".join(
                f"{ns_per_pixel(r, 'z1_wall'):.2f}" for r in sorted(rows, key=lambda r: r["width"])))
    large = all((w, h) in sizes for w, h, _ in LARGE_SIZES)
    lines.append(f"- rows for 3840×2160 and 7680×4320: {'met' if large else 'NOT met'} "
                 f"(ns/pixel with THREADS 1 at {' / '.join(f'{w}×{h}' for w, h in sizes)}: "
                 f"{'; '.join(per_size)})")
    return lines


def analyze_job(args, extra=()):
    """zentrova and zentrova-analyze options of the analyzer job: 1920x1080,
    10-bit 4:2:0 frames, ANALYZE_FRAMES of them at 60 Hz, then `extra`."""
    return ["-pw", str(BASE_SIZE[0]), "-ph", str(BASE_SIZE[1]), "-bpc", "10", "-u420", "1"] + PATTERN + [
        "-fp", frame_pattern(ANALYZE_FRAMES)] + list(extra)


def make_capture(ctx, path, extra=(), vf=None):
    """Writes the analyzer's capture: zentrova's Y4M stream of the job (with
    `extra`) through ffmpeg to 8-bit yuv420p (through the filters vf when
    given). Returns its size in bytes."""
    z = subprocess.Popen([ctx["binary"]] + analyze_job(ctx, extra) + ["-ppm", "0", "-O", "Y4M_OUTPUT -"],
                         stdout=subprocess.PIPE, stderr=subprocess.DEVNULL)
    f = subprocess.run([ctx["ffmpeg"], "-v", "error", "-y", "-f", "yuv4mpegpipe", "-i", "-"]
                       + (["-vf", vf] if vf else [])
                       + ["-pix_fmt", "yuv420p", "-f", "yuv4mpegpipe", path],
                       stdin=z.stdout, stderr=subprocess.PIPE)
    z.stdout.close()
    if z.wait() != 0 or f.returncode != 0:
        sys.exit(f"could not make the analyzer's capture {path}: {f.stderr.decode(errors='replace')}")
    return os.path.getsize(path)


def run_timed(cmd):
    """Runs cmd (a list, or a shell line as a string) with its output
    discarded; returns wall s and CPU s (the shell and everything it waited
    for included). Exits on a failure."""
    shell = isinstance(cmd, str)
    start = time.perf_counter()
    proc = subprocess.Popen(cmd, shell=shell, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
    err = proc.stderr.read()
    _, status, usage = os.wait4(proc.pid, 0)
    wall = time.perf_counter() - start
    proc.stderr.close()
    code = os.waitstatus_to_exitcode(status)
    if code != 0:
        text = cmd if shell else " ".join(cmd)
        sys.exit(f"command failed (status {code}): {text}\n{err.decode(errors='replace')}")
    return wall, usage.ru_utime + usage.ru_stime


# The analyzer rows: the job's name in the table, the options it adds, the
# ffmpeg filters that make its capture and how many frames that leaves.
# Interlaced: the frames woven in pairs (tinterlace, flagged It), half as
# many frames, read field by field.
ANALYZE_ROWS = [
    ("analyze 4:2:0 8-bit Y4M", [], None, 1),
    ("analyze 4:2:0 8-bit Y4M, SCANLINE_ID 1", ["-O", "SCANLINE_ID 1"], None, 1),
    ("analyze 4:2:0 8-bit Y4M, interlaced (It, by fields)", [], "tinterlace=mode=interleave_top", 2),
]


def measure_analyze(ctx, label, extra=(), vf=None, per_frame=1):
    """One analyzer row: four commands per round, ratios within rounds."""
    capture = os.path.join(ctx["work"], "capture.y4m")
    frames = ANALYZE_FRAMES // per_frame
    log(f"making the analyzer's capture ({frames} frames, 1920x1080 4:2:0 8-bit"
        f"{' ' + ' '.join(extra) if extra else ''}{', ' + vf if vf else ''}) ...")
    size = make_capture(ctx, capture, extra, vf)
    analyze = [ctx["analyzer"]] + analyze_job(ctx, extra)
    q = shlex.quote
    a_file = analyze + [capture]
    dd = ["dd", f"if={capture}", "of=/dev/null", "bs=4M"]
    a_pipe = f"cat {q(capture)} | {' '.join(q(x) for x in analyze)} -"
    cat_pipe = f"cat {q(capture)} | cat > /dev/null"
    commands = [a_file, dd, a_pipe, cat_pipe]
    for c in commands:  # warm-up: the file in the page cache, the programs loaded
        run_timed(c)
    rounds = []
    for _ in range(ctx["runs"]):
        rounds.append([run_timed(c) for c in commands])
    med = statistics.median
    r = {
        "label": label, "frames": frames, "bytes": size,
        "file_wall": med([x[0][0] for x in rounds]), "dd_wall": med([x[1][0] for x in rounds]),
        "pipe_wall": med([x[2][0] for x in rounds]), "cat_wall": med([x[3][0] for x in rounds]),
        "file_cpu": med([x[0][1] for x in rounds]), "pipe_cpu": med([x[2][1] for x in rounds]),
        "vs_dd": med([x[0][0] / x[1][0] for x in rounds]),
        "vs_cat": med([x[2][0] / x[3][0] for x in rounds]),
    }
    os.remove(capture)
    return r


# The soak row: a clean capture of small frames from a pipe, the analyzer
# with every output on, once over a tenth of the frames and once over all.
SOAK_FRAMES = 1_000_000
SOAK_SIZE = (64, 48)


def measure_soak(ctx, frames=SOAK_FRAMES):
    """The analyzer over `frames` frames of SOAK_SIZE (10-bit 4:2:0, the
    bench's lanes) from the generator through a pipe, with CSV, JSON, plot
    and events on: frames per second and peak RSS at a tenth of the run and
    at the whole of it."""
    w, h = SOAK_SIZE
    job = ["-pw", str(w), "-ph", str(h), "-bpc", "10", "-u420", "1"] + PATTERN
    out = os.path.join(ctx["work"], "soak")
    r = {"frames": frames}
    for share, key in ((10, "tenth"), (1, "whole")):
        n = frames // share
        plan = ["-fp", f"{n / 60:.9f}s@TFR10"]
        q = shlex.quote
        gen = " ".join(q(x) for x in [ctx["binary"]] + job + plan + ["-ppm", "0", "-O", "Y4M_OUTPUT -"])
        ana = [ctx["analyzer"]] + job + plan + [
            "-O", f"ANALYSIS_CSV {out}/a.csv", "-O", f"ANALYSIS_JSON {out}/a.json",
            "-O", f"ANALYSIS_PLOT {out}/a.svg", "-O", f"ANALYSIS_EVENTS {out}/a.jsonl", "-"]
        # The analyzer alone runs under the peak_rss launcher, reading the
        # generator's stream from a shell pipe.
        cmd = ["sh", "-c", f"{gen} 2>/dev/null | {q(ctx['peak_rss'])} {q(out)}.rss2 "
               + " ".join(q(x) for x in ana) + f"; cat {q(out)}.rss2 > {q(out)}/rss"]
        shutil.rmtree(out, ignore_errors=True)
        os.makedirs(out)
        start = time.perf_counter()
        subprocess.run(cmd, check=True, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        wall = time.perf_counter() - start
        with open(os.path.join(out, "rss")) as f:
            rss = int(f.read())
        svg = os.path.getsize(os.path.join(out, "a.svg"))
        r[key] = {"frames": n, "wall": wall, "rss": rss, "svg": svg}
        shutil.rmtree(out, ignore_errors=True)
        for leftover in (f"{out}.rss2",):
            if os.path.exists(leftover):
                os.remove(leftover)
    return r


def soak_lines(r):
    t, a = r["tenth"], r["whole"]
    return [
        f"- soak: analyzer over {a['frames']} frames of {SOAK_SIZE[0]}×{SOAK_SIZE[1]} from a pipe "
        f"(CSV, JSON, plot, events): {a['frames'] / a['wall']:.0f} fps; peak RSS "
        f"{t['rss'] / 2**20:.1f} MiB at {t['frames']} frames, {a['rss'] / 2**20:.1f} MiB at "
        f"{a['frames']} ({'flat' if a['rss'] - t['rss'] <= 4 * 2**20 else 'NOT flat'}: "
        f"{(a['rss'] - t['rss']) / 2**20:+.1f} MiB); plot {a['svg'] / 1024:.0f} KiB"]


def analyze_markdown(rows):
    lines = []
    lines.append("| job | size | frames | file ÷ dd | pipe ÷ cat \\| cat | file fps | pipe fps | "
                 "dd GB/s | cat \\| cat GB/s | CPU ms/frame, file | CPU ms/frame, pipe |")
    lines.append("|---|---|---|---|---|---|---|---|---|---|---|")
    for a in rows:
        lines.append(analyze_row(a))
    return lines


def analyze_row(a):
    return (
        f"| {a['label']} | {BASE_SIZE[0]}×{BASE_SIZE[1]} | {a['frames']} | "
        f"{a['vs_dd']:.2f}× | {a['vs_cat']:.2f}× | {a['frames'] / a['file_wall']:.1f} | "
        f"{a['frames'] / a['pipe_wall']:.1f} | {a['bytes'] / a['dd_wall'] / 1e9:.2f} | "
        f"{a['bytes'] / a['cat_wall'] / 1e9:.2f} | {1000 * a['file_cpu'] / a['frames']:.2f} | "
        f"{1000 * a['pipe_cpu'] / a['frames']:.2f} |")


def analyze_summary(rows, reason):
    if not rows:
        return [f"- analyzer from the page cache ≤ {ANALYZE_FILE_TARGET:g}× dd: not measured ({reason})",
                f"- analyzer from a pipe ≤ {ANALYZE_PIPE_TARGET:g}× cat | cat: not measured ({reason})"]
    lines = []
    for a in rows:
        ok_file = "met" if a["vs_dd"] <= ANALYZE_FILE_TARGET else "NOT met"
        ok_pipe = "met" if a["vs_cat"] <= ANALYZE_PIPE_TARGET else "NOT met"
        lines += [f"- {a['label']} from the page cache ≤ {ANALYZE_FILE_TARGET:g}× dd: {ok_file} "
                  f"({a['vs_dd']:.2f}×: {a['file_wall']:.3f} s against {a['dd_wall']:.3f} s)",
                  f"- {a['label']} from a pipe ≤ {ANALYZE_PIPE_TARGET:g}× cat | cat: {ok_pipe} "
                  f"({a['vs_cat']:.2f}×: {a['pipe_wall']:.3f} s against {a['cat_wall']:.3f} s)"]
    return lines


def main():
    ap = argparse.ArgumentParser(description="zentrova benchmark (see bench/README.md)")
    ap.add_argument("binary", nargs="?", default="build-release/zentrova")
    ap.add_argument("--runs", type=int, help="rounds per job (default 5; 2 with --quick)")
    ap.add_argument("--frames", type=int, default=60,
                    help="frames at 1920x1080 (default 60); a sixth of that at 3840x2160, "
                         "a twentieth at 7680x4320, at least 1")
    ap.add_argument("--dir", default="/dev/shm" if os.path.isdir("/dev/shm") else tempfile.gettempdir(),
                    help="folder for the output files (default /dev/shm)")
    ap.add_argument("--quick", action="store_true", help="fewer rounds, for a fast check of the harness")
    ap.add_argument("--only", choices=["generator", "analyze"],
                    help="run only the generator jobs or only the analyzer rows (default: both)")
    ap.add_argument("--analyzer", help="the zentrova-analyze program to time "
                                       "(default: zentrova-analyze beside the zentrova binary)")
    args = ap.parse_args()
    runs = args.runs if args.runs else (2 if args.quick else 5)
    if runs < 1 or args.frames < 1:
        sys.exit("--runs and --frames must be at least 1")

    binary = os.path.abspath(args.binary)
    if not os.access(binary, os.X_OK):
        sys.exit(f"no zentrova binary at {binary} (make release)")
    analyzer = os.path.abspath(args.analyzer) if args.analyzer else os.path.join(
        os.path.dirname(binary), "zentrova-analyze")
    run_generator = args.only != "analyze"
    run_analyzer = args.only != "generator"
    ffmpeg = shutil.which("ffmpeg")
    work = tempfile.mkdtemp(prefix="zentrova-bench-", dir=args.dir)
    build_dir = tempfile.mkdtemp(prefix="zentrova-bench-build-")
    try:
        ctx = {
            "binary": binary, "analyzer": analyzer, "ffmpeg": ffmpeg, "work": work, "runs": runs,
            "cores": os.cpu_count() or 1,
            "threads": threads_supported(binary, f"{work}/probe"),
        }
        ctx["baseline"], ctx["peak_rss"] = build_tools(build_dir)
        shutil.rmtree(f"{work}/probe", ignore_errors=True)
        if not ctx["threads"]:
            log("note: this binary rejects THREADS; every zentrova run goes without it")
        if not ffmpeg:
            log("note: ffmpeg not found; the ffmpeg columns stay empty")

        plan = []
        if run_generator:
            for job in JOBS:
                plan.append((job, BASE_SIZE[:2], args.frames))
            for w, h, share in LARGE_SIZES:
                for job in JOBS:
                    if job[4]:
                        plan.append((job, (w, h), max(1, round(args.frames * share))))

        results = []
        for job, size, frames in plan:
            r = measure(job, size, frames, ctx)
            results.append(r)
            log(f"{r['name']:20} {size[0]}x{size[1]} {frames:3} frames: THREADS 1 {fps(r, 'z1_wall'):7.1f} fps, "
                f"default {fps(r, 'zd_wall'):7.1f} fps, ffmpeg {fmt(fps(r, 'ff_wall'), '7.1f')} fps, "
                f"raw write {fmt(fps(r, 'base_wall'), '7.1f')} fps")

        analysis, no_analysis, soak = [], "", None
        if run_analyzer:
            if not os.access(analyzer, os.X_OK):
                no_analysis = f"no zentrova-analyze at {analyzer}"
            elif not ffmpeg:
                no_analysis = "no ffmpeg to make the 8-bit capture"
            else:
                for label, extra, vf, per_frame in ANALYZE_ROWS:
                    a = measure_analyze(ctx, label, extra, vf, per_frame)
                    analysis.append(a)
                    log(f"{label} {BASE_SIZE[0]}x{BASE_SIZE[1]} {a['frames']} frames: "
                        f"file {a['file_wall']:.3f} s (dd {a['dd_wall']:.3f} s), "
                        f"pipe {a['pipe_wall']:.3f} s (cat | cat {a['cat_wall']:.3f} s)")
                log(f"soak: {SOAK_FRAMES} frames of {SOAK_SIZE[0]}x{SOAK_SIZE[1]} through a pipe ...")
                soak = measure_soak(ctx)
            if no_analysis:
                log(f"note: {no_analysis}; the analyzer rows are not measured")
    finally:
        shutil.rmtree(work, ignore_errors=True)
        shutil.rmtree(build_dir, ignore_errors=True)

    date = datetime.date.today().isoformat()
    ff_text = f"ffmpeg {ffmpeg_version(ffmpeg)}" if ffmpeg else "no ffmpeg"
    print(f"zentrova benchmark, {date}: medians over {runs} round{'s' if runs > 1 else ''}, output in {args.dir}, "
          f"{platform.machine()}, {ctx['cores']} cores, {ff_text}"
          + ("" if ctx["threads"] else "; THREADS not supported by this binary"))
    lines = []
    if results:
        lines += ["", "\n".join(markdown(results, ctx))]
    if analysis:
        lines += ["", "\n".join(analyze_markdown(analysis))]
    lines.append("")
    if results:
        lines += summary(results, ctx)
    if run_analyzer:
        lines += analyze_summary(analysis, no_analysis)
        if soak:
            lines += soak_lines(soak)
    print("\n".join(lines))


if __name__ == "__main__":
    main()
