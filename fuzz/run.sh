#!/usr/bin/env bash
# Builds the libFuzzer targets into build-fuzz/ and runs each for SECONDS.
#
#   bash fuzz/run.sh [SECONDS [TARGET...]]
#
# SECONDS defaults to 60; with no TARGET every target runs, one after the
# other. Corpora grow in build-fuzz/corpus/<target> (seeded from
# fuzz/seeds/<target> and, for the configuration targets, examples/*.cfg);
# reproducers of findings land in build-fuzz/artifacts/, logs in
# build-fuzz/logs/. Exits non-zero when a target finds a crash, a hang, a
# sanitizer report or an out-of-memory condition.
#
# Environment: FUZZ_VERBOSE=1 keeps the program's own messages on standard
# error (normally silenced); FUZZ_RUNS=N also stops a target after N
# executions; FUZZ_SKIP_BUILD=1 runs the targets already built (for running
# two targets side by side); FUZZ_CXX picks the compiler (clang++).
set -euo pipefail

ROOT="$(cd "$(dirname "$0")/.." && pwd)"
SECONDS_EACH="${1:-60}"
shift || true
ALL_TARGETS=(fuzz_parse_cmd fuzz_parse_line fuzz_store_arg_value fuzz_frame_pattern
             fuzz_read_config_file fuzz_y4m_reader fuzz_identify)
if [ "$#" -gt 0 ]; then TARGETS=("$@"); else TARGETS=("${ALL_TARGETS[@]}"); fi

CXX="${FUZZ_CXX:-clang++}"
if ! command -v "$CXX" >/dev/null 2>&1; then
    echo "fuzz/run.sh: $CXX not found; skipping the fuzz targets (install clang and libclang-rt-14-dev)."
    exit 0
fi

OUT="$ROOT/build-fuzz"
mkdir -p "$OUT/obj" "$OUT/corpus" "$OUT/artifacts" "$OUT/logs" "$OUT/seed-lines"

COMMON_FLAGS=(-std=c++20 -O1 -g -fno-omit-frame-pointer -I"$ROOT")
LIB_FLAGS=("${COMMON_FLAGS[@]}" -fsanitize=fuzzer-no-link,address,undefined
           -fno-sanitize-recover=undefined)
BIN_FLAGS=("${COMMON_FLAGS[@]}" -fsanitize=fuzzer,address,undefined
           -fno-sanitize-recover=undefined)
# The harness tracks open files and the frame-count array (fuzz_support.h).
WRAP_FLAGS=(-Wl,--wrap=fopen -Wl,--wrap=fclose -Wl,--wrap=calloc -Wl,--wrap=free)

# Newest header the sources may include: an object older than it is rebuilt.
newest_header=$(ls -t "$ROOT"/common/*.h "$ROOT"/parsing/*.h "$ROOT"/driver/*.h \
                      "$ROOT"/analyze/*.h "$ROOT"/picture/*.h "$ROOT"/convert/*.h \
                      "$ROOT"/fuzz/*.h 2>/dev/null | head -n 1)

compile() {  # source object
    local src="$1" obj="$2"
    if [ ! -f "$obj" ] || [ "$src" -nt "$obj" ] || [ "$newest_header" -nt "$obj" ] ||
       [ "$0" -nt "$obj" ]; then
        echo "  compiling ${src#"$ROOT"/}"
        "$CXX" "${LIB_FLAGS[@]}" -c "$src" -o "$obj"
    fi
}

if [ "${FUZZ_SKIP_BUILD:-0}" != 1 ]; then
    echo "== building fuzz targets in ${OUT#"$ROOT"/}"
    LIB_OBJS=()
    for src in "$ROOT"/common/*.cpp "$ROOT"/parsing/*.cpp "$ROOT"/driver/*.cpp; do
        [ "$(basename "$src")" = main.cpp ] && [ "$(basename "$(dirname "$src")")" = driver ] && continue
        [ "$(basename "$src")" = analyze_main.cpp ] && continue
        dir=$(basename "$(dirname "$src")")
        obj="$OUT/obj/${dir}_$(basename "$src" .cpp).o"
        compile "$src" "$obj"
        LIB_OBJS+=("$obj")
    done
    # An archive: a target pulls in only the objects it needs, so the frame
    # loop (driver.cpp) and what it calls stay out.
    rm -f "$OUT/libzentrova_fuzz.a"
    ar rcs "$OUT/libzentrova_fuzz.a" "${LIB_OBJS[@]}"
    compile "$ROOT/fuzz/fuzz_support.cpp" "$OUT/obj/fuzz_support.o"
    # The capture reader needs only the stream format (common/y4m_format.cpp,
    # built above) and the standard library; its target also views frames as
    # the analyzer does (analyze/sampling.cpp, built below).
    compile "$ROOT/analyze/y4m_reader.cpp" "$OUT/obj/analyze_y4m_reader.o"
    # The identifier: the pattern, the conversions and the analysis.
    ANALYZE_OBJS=()
    for src in "$ROOT"/picture/*.cpp "$ROOT"/convert/*.cpp "$ROOT"/analyze/*.cpp "$ROOT"/common/diag.cpp; do
        dir=$(basename "$(dirname "$src")")
        obj="$OUT/obj/${dir}_$(basename "$src" .cpp).o"
        compile "$src" "$obj"
        [ "$dir" = common ] || ANALYZE_OBJS+=("$obj")
    done

    for t in "${TARGETS[@]}"; do
        compile "$ROOT/fuzz/$t.cpp" "$OUT/obj/$t.o"
        if [ "$t" = fuzz_identify ]; then
            "$CXX" "${BIN_FLAGS[@]}" "$OUT/obj/$t.o" "${ANALYZE_OBJS[@]}" "$OUT/obj/common_diag.o" \
                "$OUT/obj/common_y4m_format.o" -pthread -o "$OUT/$t"
            continue
        fi
        if [ "$t" = fuzz_y4m_reader ]; then
            "$CXX" "${BIN_FLAGS[@]}" "$OUT/obj/$t.o" "$OUT/obj/analyze_y4m_reader.o" \
                "$OUT/obj/analyze_sampling.o" "$OUT/obj/common_y4m_format.o" -pthread -o "$OUT/$t"
            continue
        fi
        "$CXX" "${BIN_FLAGS[@]}" "${WRAP_FLAGS[@]}" "$OUT/obj/$t.o" "$OUT/obj/fuzz_support.o" \
            "$OUT/libzentrova_fuzz.a" -lcrypto -pthread -o "$OUT/$t"
    done
fi

# One seed per line of the example configurations, for the line target.
for cfg in "$ROOT"/examples/*.cfg; do
    [ -f "$cfg" ] || continue
    n=0
    while IFS= read -r line || [ -n "$line" ]; do
        n=$((n + 1))
        printf '%s\n' "$line" > "$OUT/seed-lines/$(basename "$cfg" .cfg)_$n"
    done < "$cfg"
done

FD_MASK=2
[ "${FUZZ_VERBOSE:-0}" = 1 ] && FD_MASK=0
RUN_LIMIT=()
[ -n "${FUZZ_RUNS:-}" ] && RUN_LIMIT=(-runs="$FUZZ_RUNS")

status=0
summary=()
for t in "${TARGETS[@]}"; do
    corpus="$OUT/corpus/$t"
    mkdir -p "$corpus"
    dirs=("$corpus")
    [ -d "$ROOT/fuzz/seeds/$t" ] && dirs+=("$ROOT/fuzz/seeds/$t")
    case "$t" in
        fuzz_parse_line) dirs+=("$OUT/seed-lines") ;;
        fuzz_read_config_file) dirs+=("$ROOT/examples") ;;
    esac
    log="$OUT/logs/$t.log"
    echo "== $t: ${SECONDS_EACH}s (log ${log#"$ROOT"/})"
    start=$(date +%s)
    set +e
    "$OUT/$t" -max_total_time="$SECONDS_EACH" -timeout=10 -rss_limit_mb=2048 \
        -close_fd_mask="$FD_MASK" -print_final_stats=1 ${RUN_LIMIT[@]+"${RUN_LIMIT[@]}"} \
        -artifact_prefix="$OUT/artifacts/$t-" "${dirs[@]}" </dev/null >"$log" 2>&1
    rc=$?
    set -e
    elapsed=$(( $(date +%s) - start ))
    execs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$log" | tail -n 1)
    rate=$(sed -n 's/^stat::average_exec_per_sec: *//p' "$log" | tail -n 1)
    if [ "$rc" -ne 0 ]; then
        status=1
        echo "!! $t FAILED (exit $rc); reproducer in ${OUT#"$ROOT"/}/artifacts/; last lines of the log:"
        tail -n 40 "$log"
        summary+=("$t: FAILED after ${elapsed}s")
    else
        summary+=("$t: ${execs:-?} executions, ${rate:-?} exec/s, ${elapsed}s, no finding")
    fi
done

echo "== summary"
printf '  %s\n' "${summary[@]}"
exit "$status"
