#!/usr/bin/env bash
# Sets up a Debian machine and builds: "./build.sh run" then starts the
# program, "./build.sh test" runs every test (warnings as errors, then the
# same tests under AddressSanitizer and UndefinedBehaviorSanitizer, then each
# fuzzer for a minute); "./build.sh bench" measures the program against the
# form programs people use.
set -euo pipefail
here=$PWD  # the program saves its files where it was started from
cd "$(dirname "$0")"

case "${1:-}" in
  run)
    tools/install-deps
    cmake --preset release >/dev/null
    cmake --build --preset release --target quorvane-apply
    program="$PWD/build/release/src/app/quorvane-apply"
    cd "$here"
    exec "$program"
    ;;
  test)
    tools/install-deps
    for preset in ci asan; do
      cmake --preset "$preset" >/dev/null
      cmake --build --preset "$preset"
      ctest --preset "$preset"
    done
    # The benchmarks once, briefly, to show they still run (no figure is judged).
    build/ci/bench/termbench --short
    build/ci/bench/micro_bench --benchmark_min_time=0.01
    /usr/bin/python3 bench/webbench.py build/ci/web/quorvane-web build/ci/src/app/quorvane-visit build/ci/web/page --short
    /usr/bin/python3 bench/visitstart.py build/ci/src/app/quorvane-apply build/ci/src/app/quorvane-visit --short
    tools/fuzz "${QV_FUZZ_SECONDS:-60}"
    ;;
  bench)
    tools/install-deps
    cmake --preset release -DQV_BENCH=ON >/dev/null
    cmake --build --preset release
    build/release/bench/termbench "${@:2}"
    build/release/bench/micro_bench
    /usr/bin/python3 bench/webbench.py build/release/web/quorvane-web build/release/src/app/quorvane-visit \
      build/release/web/page
    /usr/bin/python3 bench/visitstart.py build/release/src/app/quorvane-apply build/release/src/app/quorvane-visit
    ;;
  *)
    echo "usage: ./build.sh run | test | bench [--rounds N]" >&2
    exit 2
    ;;
esac
