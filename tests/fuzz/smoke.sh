#!/usr/bin/env bash
# Builds the kit's libFuzzer targets with the "fuzz" preset and runs each one briefly: a smoke test
# for CI (about 20 seconds of fuzzing in all), not a fuzzing campaign.
set -euo pipefail
root="$(cd "$(dirname "$0")/../.." && pwd)"
cd "$root"
seconds="${FUZZ_SECONDS_EACH:-5}"
cmake --preset fuzz >/dev/null
cmake --build build/fuzz --target kit_fuzz -j2
corpus="$(mktemp -d)"
trap 'rm -rf "$corpus"' EXIT
for target in FrameDecoderFuzz HttpRequestReaderFuzz HttpResponseReaderFuzz InterceptorMessageFuzz \
    MessageCodecDifferentialFuzz; do
  mkdir -p "$corpus/$target"
  echo "== $target (${seconds}s)"
  log="$corpus/$target.log"
  # libFuzzer exits non-zero on a crash, a leak, a time-out or running out of memory.
  if ! "build/fuzz/tests/fuzz/$target" -max_total_time="$seconds" -max_len=20000 -rss_limit_mb=1024 -timeout=5 \
      -print_final_stats=1 "$corpus/$target" >"$log" 2>&1; then
    cat "$log"
    echo "fuzz smoke: $target failed" >&2
    exit 1
  fi
  grep -E "^stat::number_of_executed_units" "$log" || true
done
echo "fuzz smoke: all targets ran clean"
