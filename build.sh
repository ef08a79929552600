#!/usr/bin/env bash
# Sets up a Debian machine and builds: "./build.sh run" then starts the
# program, "./build.sh test" runs every test (warnings as errors, then the
# same tests under AddressSanitizer and UndefinedBehaviorSanitizer, then each
# fuzzer for a minute).
set -euo pipefail
cd "$(dirname "$0")"

case "${1:-}" in
  run)
    tools/install-deps
    cmake --preset release >/dev/null
    cmake --build --preset release --target quorvane-apply
    exec build/release/quorvane-apply
    ;;
  test)
    tools/install-deps
    for preset in ci asan; do
      cmake --preset "$preset" >/dev/null
      cmake --build --preset "$preset"
      ctest --preset "$preset"
    done
    tools/fuzz "${QV_FUZZ_SECONDS:-60}"
    ;;
  *)
    echo "usage: ./build.sh run | test" >&2
    exit 2
    ;;
esac
