#!/usr/bin/env bash
# Sets up a Debian machine and builds, each command installing only what it
# needs (tools/install-deps): "./build.sh run" builds the program and starts
# it; "./build.sh web [PORT]" builds the web gateway and serves the page on
# 127.0.0.1:8080 (or PORT); "./build.sh test" runs every test (warnings as errors,
# then the same tests under AddressSanitizer and UndefinedBehaviorSanitizer,
# then each fuzzer for half a minute); "./build.sh bench" measures the program
# against the form programs people use.
set -euo pipefail
here=$PWD  # the program saves its files where it was started from
cd "$(dirname "$0")"

case "${1:-}" in
  run)
    tools/install-deps run
    # The gateway is left out of the build where its libraries are not here.
    web=OFF
    pkg-config --exists libwebsockets libuv && web=ON
    cmake --preset release -DQV_WEB=$web >/dev/null
    cmake --build --preset release --target quorvane-apply
    program="$PWD/build/release/src/app/quorvane-apply"
    cd "$here"
    exec "$program"
    ;;
  web)
    # "./build.sh web [PORT]": the page on 127.0.0.1:PORT (8080 unless given).
    port=${2:-8080}
    case "$port" in
      ''|*[!0-9]*) echo "usage: ./build.sh web [PORT]" >&2; exit 2 ;;
    esac
    tools/install-deps web
    cmake --preset release -DQV_WEB=ON >/dev/null
    cmake --build --preset release --target quorvane-web quorvane-visit web_page
    # The gateway's visits and their applications stay in the build tree.
    top=$PWD state="$PWD/build/web"
    mkdir -p "$state"
    echo "quorvane-web: open http://127.0.0.1:$port/ in a browser; applications land in $state/inbox" \
      "(each with its record beside it); Ctrl-C stops the gateway." >&2
    cd "$state"
    HOME="$state" QUORVANE_VISITS="$state/visits" QUORVANE_INBOX="$state/inbox" exec \
      "$top/build/release/web/quorvane-web" --listen "127.0.0.1:$port" \
      --visit "$top/build/release/src/app/quorvane-visit" --page "$top/build/release/web/page"
    ;;
  test)
    tools/install-deps test
    # Two tests more at once than this process may use cores (nproc follows
    # the CPU affinity, as taskset sets it): most tests wait on servers,
    # browsers and roots more than they compute, and a small machine is
    # still not asked for so much that a test's generous bounds fail.
    jobs=${CTEST_PARALLEL_LEVEL:-$(($(nproc) + 2))}
    for preset in ci asan; do
      cmake --preset "$preset" >/dev/null
      cmake --build --preset "$preset"
      ctest --preset "$preset" -j "$jobs"
    done
    # The benchmarks once, briefly, to show they still run (no figure is judged).
    build/ci/bench/termbench --short
    build/ci/bench/micro_bench --benchmark_min_time=0.01
    /usr/bin/python3 bench/webbench.py build/ci/web/quorvane-web build/ci/src/app/quorvane-visit build/ci/web/page --short
    /usr/bin/python3 bench/floodbench.py build/ci/web/quorvane-web build/ci/src/app/quorvane-visit build/ci/web/page --short
    /usr/bin/python3 bench/visitstart.py build/ci/src/app/quorvane-apply build/ci/src/app/quorvane-visit --short
    tools/fuzz "${QV_FUZZ_SECONDS:-30}"
    ;;
  bench)
    tools/install-deps test
    cmake --preset release -DQV_BENCH=ON >/dev/null
    cmake --build --preset release
    build/release/bench/termbench "${@:2}"
    build/release/bench/micro_bench
    /usr/bin/python3 bench/webbench.py build/release/web/quorvane-web build/release/src/app/quorvane-visit \
      build/release/web/page
    /usr/bin/python3 bench/floodbench.py build/release/web/quorvane-web build/release/src/app/quorvane-visit \
      build/release/web/page
    /usr/bin/python3 bench/visitstart.py build/release/src/app/quorvane-apply build/release/src/app/quorvane-visit
    ;;
  *)
    echo "usage: ./build.sh run | web [PORT] | test | bench [--rounds N]" >&2
    exit 2
    ;;
esac
