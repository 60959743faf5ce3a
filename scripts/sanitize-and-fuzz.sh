#!/usr/bin/env bash
# The deeper checks, after `make test`:
#   1. the whole suite under AddressSanitizer and UndefinedBehaviorSanitizer;
#   2. the logger, transport and SDK suites under ThreadSanitizer;
#   3. each fuzzer for a bounded time (clang-19), reporting its executions.
# Each stage prints its name and its duration. Warnings are enforced by the normal build; the
# instrumented builds make GCC report false warnings inside the standard library's headers.
# The sanitizer builds are Debug builds: unoptimised code compiles in less than half the time,
# keeps assertions on, and gives the sanitizers exact stack traces.
set -euo pipefail
cd "$(dirname "$0")/.."
./scripts/install-deps.sh

jobs=$(nproc)
fuzz_seconds=${FUZZ_SECONDS:-60}
run_start=$SECONDS

stage() {
  stage_name=$1
  stage_start=$SECONDS
  printf '\n==== stage: %s ====\n' "$stage_name"
}
stage_done() {
  printf '==== stage: %s passed in %d s ====\n' "$stage_name" $((SECONDS - stage_start))
}

# Sanitizer findings abort the test that hit them, with a stack trace.
export ASAN_OPTIONS=abort_on_error=1:detect_leaks=1:detect_stack_use_after_return=1
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
export TSAN_OPTIONS=halt_on_error=1:second_deadlock_stack=1

stage "AddressSanitizer + UndefinedBehaviorSanitizer: whole suite"
cmake -S . -B build-ci-asan -DCMAKE_BUILD_TYPE=Debug -DTARNWELL_SANITIZE=address,undefined
cmake --build build-ci-asan -j"$jobs"
ctest --test-dir build-ci-asan --output-on-failure --no-tests=error -j"$jobs"
stage_done

stage "ThreadSanitizer: logger, transport and SDK suites"
cmake -S . -B build-ci-tsan -DCMAKE_BUILD_TYPE=Debug -DTARNWELL_SANITIZE=thread
cmake --build build-ci-tsan -j"$jobs" --target \
  mivo_core_logger_vocabulary_test mivo_core_entry_test mivo_core_ratelimit_test \
  mivo_core_writer_test mivo_core_logger_test \
  mivo_rpc_unit_tests mivo_rpc_integration_tests mivo_rpc_hostile_peer_tests \
  mivo_proc_sdk_tests mivo_proc_sdk_integration_tests
ctest --test-dir build-ci-tsan --output-on-failure --no-tests=error -j"$jobs" -L '^(core|openrpc|mivo_proc_sdk)$'
stage_done

stage "fuzz build (clang-19)"
CC=clang-19 CXX=clang++-19 cmake -S . -B build-ci-fuzz \
  -DTARNWELL_BUILD_FUZZ=ON -DTARNWELL_BUILD_TESTS=OFF -DTARNWELL_SANITIZE=address,undefined
cmake --build build-ci-fuzz -j"$jobs" --target fuzzers
stage_done

for target in rpc_response http_reply record_roundtrip log_line; do
  stage "fuzz ${target} for ${fuzz_seconds} s"
  work=build-ci-fuzz/runs/$target
  mkdir -p "$work/corpus" "$work/artifacts"
  seeds=(fuzz/corpus/"$target")
  if [ "$target" = rpc_response ]; then seeds+=(testing/data/json-parsing); fi
  dict=()
  case $target in
    rpc_response | record_roundtrip) dict=(-dict=fuzz/dict/json.dict) ;;
    http_reply | log_line) dict=(-dict=fuzz/dict/$target.dict) ;;
  esac
  # A crash or a failed check stops the fuzzer with a non-zero status and keeps the input in
  # $work/artifacts; copy it to fuzz/regression/$target/ so that every test run replays it.
  "build-ci-fuzz/fuzz/${target}_fuzzer" -max_total_time="$fuzz_seconds" -timeout=10 -rss_limit_mb=2048 \
    -max_len=65536 -print_final_stats=1 "${dict[@]}" -artifact_prefix="$work/artifacts/" \
    "$work/corpus" "${seeds[@]}" 2>"$work/log"|| { tail -n 60 "$work/log"; exit 1; }
  grep -E '^(stat::number_of_executed_units|stat::new_units_added|stat::peak_rss_mb)' "$work/log"
  echo "crashes: $(find "$work/artifacts" -type f | wc -l)"
  stage_done
done

printf '\n==== all stages passed in %d s ====\n' $((SECONDS - run_start))
