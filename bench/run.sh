#!/usr/bin/env bash
# make bench: runs bench/run.py on the given zentrova binary (default
# build-release/zentrova); every other argument goes to run.py
# (--runs N, --frames N, --dir DIR, --quick, --only generator|analyze,
# --analyzer PATH). zentrova-analyze is taken from beside the binary.
set -euo pipefail
exec python3 "$(dirname "$0")/run.py" "$@"
