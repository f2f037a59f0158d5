#!/usr/bin/env bash
# Builds the fuzz targets with clang (libFuzzer + ASan + UBSan) in their own build dir, runs each for
# a bounded time, and merges what they found that reaches new code into fuzz/corpus/<target>/.
# Usage: fuzz/run-fuzzers.sh [SECONDS_PER_TARGET (default 60)] [TARGET...]
# Environment: TAGCHAT_FUZZ_BUILD (build dir, default build-fuzz in the repo),
#              TAGCHAT_FUZZ_MERGE=0 to leave the corpus untouched.
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
seconds=${1:-60}; shift || true
targets=("$@")
[ ${#targets[@]} -gt 0 ] || targets=(protocol strtoint cp1251)
build=${TAGCHAT_FUZZ_BUILD:-$here/build-fuzz}
merge=${TAGCHAT_FUZZ_MERGE:-1}
case $seconds in ''|*[!0-9]*) echo "run-fuzzers: seconds must be a number, got '$seconds'" >&2; exit 2;; esac

if ! command -v clang++ >/dev/null || ! ls /usr/lib/llvm-*/lib/clang/*/lib/linux/libclang_rt.fuzzer-x86_64.a >/dev/null 2>&1; then
  echo "run-fuzzers: needs clang++ and libFuzzer (Debian: clang libclang-rt-14-dev; tools/setup installs them)" >&2
  exit 2
fi

# The libraries under test get coverage and sanitizers too; only the fuzz binaries link libFuzzer.
san="-fsanitize=fuzzer-no-link,address,undefined -fno-sanitize-recover=undefined -fno-omit-frame-pointer"
cmake -S "$here" -B "$build" -DCMAKE_CXX_COMPILER=clang++ -DCMAKE_BUILD_TYPE=RelWithDebInfo \
      -DCMAKE_CXX_FLAGS="$san" -DBUILD_TESTING=OFF -DTAGCHAT_FUZZERS=ON >/dev/null
jobs=$(nproc 2>/dev/null || echo 2)
cmake --build "$build" -j "$jobs" --target "${targets[@]/#/fuzz_}"

export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1:abort_on_error=1:print_stacktrace=1}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-halt_on_error=1:print_stacktrace=1}

failed=()
for t in "${targets[@]}"; do
  bin=$build/fuzz/fuzz_$t
  corpus=$here/fuzz/corpus/$t
  work=$build/fuzz-work/$t          # kept between runs, so fuzzing picks up where it stopped
  artifacts=$build/fuzz-artifacts/$t/
  mkdir -p "$corpus" "$work" "$artifacts"
  args=(-max_total_time="$seconds" -timeout=10 -print_final_stats=1 -artifact_prefix="$artifacts")
  # Long inputs add nothing these parsers have not seen in short ones, only corpus bulk.
  case $t in strtoint) args+=(-max_len=128);; protocol) args+=(-max_len=256);; *) args+=(-max_len=1024);; esac
  [ -f "$here/fuzz/$t.dict" ] && args+=(-dict="$here/fuzz/$t.dict")

  echo "== fuzz_$t for ${seconds}s"
  if ! "$bin" "${args[@]}" "$work" "$corpus" 2>"$build/fuzz-$t.log"; then
    failed+=("$t")
    tail -n 60 "$build/fuzz-$t.log" >&2
    echo "run-fuzzers: fuzz_$t failed; inputs in $artifacts" >&2
    continue
  fi
  grep -E '^(stat::number_of_executed_units|stat::new_units_added|Done )' "$build/fuzz-$t.log" || true

  if [ "$merge" = 1 ]; then
    # Re-minimise from scratch each time: hand-made seeds (seed-*) always stay, then only what adds
    # coverage beyond them, so the corpus stays small.
    fresh=$(mktemp -d)
    trap 'rm -rf "$fresh"' EXIT
    cp "$corpus"/seed-* "$fresh"/ 2>/dev/null || true
    if "$bin" -merge=1 -timeout=10 "$fresh" "$corpus" "$work" 2>"$build/fuzz-$t-merge.log"; then
      find "$corpus" -maxdepth 1 -type f ! -name 'seed-*' -delete
      find "$fresh" -maxdepth 1 -type f ! -name 'seed-*' -exec cp {} "$corpus"/ \;
      echo "   corpus/$t: $(find "$corpus" -type f | wc -l) files, $(cat "$corpus"/* | wc -c) bytes"
    else
      tail -n 20 "$build/fuzz-$t-merge.log" >&2
      echo "run-fuzzers: merge for $t failed; corpus left as it was" >&2
      failed+=("$t")
    fi
    rm -rf "$fresh"
    trap - EXIT
  fi
done

if [ ${#failed[@]} -gt 0 ]; then
  echo "run-fuzzers: FAILED: ${failed[*]}" >&2
  exit 1
fi
echo "run-fuzzers: all targets ran ${seconds}s without a failure"
