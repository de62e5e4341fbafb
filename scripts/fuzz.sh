#!/usr/bin/env bash
# Builds the libFuzzer targets of fuzz/ with the fuzz preset (clang 16) and fuzzes each for
# a while, starting from its seed corpus.
#
#   scripts/fuzz.sh [seconds per target (default 300)] [target ...]
#
# Targets: those of fuzz/fuzz_<target>.cpp (default: all of them). New inputs go to
# build/fuzz/corpus/<target>/ (the seeds in fuzz/corpus/ are left alone); an input that
# crashes, leaks or trips a sanitizer is written to build/fuzz/findings/ and the script
# exits non-zero. Add such an input to fuzz/corpus/<target>/ once it is fixed: ctest then
# runs it on every test run.
set -euo pipefail
cd "$(dirname "$0")/.."

seconds=${1:-300}
shift || true
targets=("$@")
if ((${#targets[@]} == 0)); then
  for source in fuzz/fuzz_*.cpp; do
    name=${source#fuzz/fuzz_}
    targets+=("${name%.cpp}")
  done
fi

scripts/setup.sh
cmake --preset fuzz >/dev/null
cmake --build --preset fuzz

status=0
mkdir -p build/fuzz/findings
for target in "${targets[@]}"; do
  work=build/fuzz/corpus/$target
  mkdir -p "$work"
  echo "fuzz: $target for ${seconds}s"
  if ! build/fuzz/fuzz/fuzz_"$target" -max_total_time="$seconds" -timeout=30 -rss_limit_mb=2048 \
       -print_final_stats=1 -artifact_prefix=build/fuzz/findings/"$target"- \
       "$work" fuzz/corpus/"$target"; then
    echo "fuzz: $target found a failing input (build/fuzz/findings/$target-*)" >&2
    status=1
  fi
done
exit $status
