#!/usr/bin/env bash
# Builds the fuzzing targets (clang, libFuzzer, AddressSanitizer and
# UndefinedBehaviorSanitizer) in BUILD_DIR and runs each for SECONDS, all at
# once, from the seed corpora in fuzz/corpus. New inputs go to
# BUILD_DIR/fuzz-corpus, findings to BUILD_DIR/fuzz-findings. Exit status 0
# when no target found anything.
#
#   fuzz/run.sh BUILD_DIR SECONDS [TARGET...]
set -euo pipefail

if (($# < 2)); then
    echo "usage: $0 BUILD_DIR SECONDS [TARGET...]" >&2
    exit 2
fi
mkdir -p "$1"
build=$(cd "$1" && pwd)
seconds=$2
shift 2
source_dir=$(cd "$(dirname "$0")/.." && pwd)
targets=("$@")
if ((${#targets[@]} == 0)); then
    targets=(fuzz_address fuzz_routing_file fuzz_routing_index fuzz_message_scan fuzz_config_record
             fuzz_keyboard_entry)
fi

cmake -S "$source_dir" -B "$build" -G Ninja -DCMAKE_CXX_COMPILER=clang++ \
      -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVELTMORA_FUZZ=ON -DBUILD_TESTING=OFF >/dev/null
cmake --build "$build" --target "${targets[@]}"

export ASAN_OPTIONS=detect_leaks=1:abort_on_error=1:symbolize=1
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1

pids=()
for target in "${targets[@]}"; do
    corpus="$build/fuzz-corpus/$target"
    findings="$build/fuzz-findings/$target"
    mkdir -p "$corpus" "$findings"
    # -close_fd_mask=3: the program's own output is thrown away; the
    # fuzzer's and the sanitizers' reports still reach the log.
    "$build/fuzz/$target" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 \
        -close_fd_mask=3 -print_final_stats=1 -artifact_prefix="$findings/" \
        "$corpus" "$source_dir/fuzz/corpus/$target" >"$build/fuzz-$target.log" 2>&1 &
    pids+=($!)
done

status=0
for i in "${!targets[@]}"; do
    target=${targets[$i]}
    if wait "${pids[$i]}"; then
        runs=$(grep -o 'stat::number_of_executed_units: *[0-9]*' "$build/fuzz-$target.log" |
               grep -o '[0-9]*$' || echo "?")
        echo "$target: no finding in ${seconds} s ($runs runs)"
    else
        status=1
        echo "$target: FINDING (log $build/fuzz-$target.log, input in $build/fuzz-findings/$target)"
        tail -n 40 "$build/fuzz-$target.log"
    fi
done
exit $status
