#!/usr/bin/env bash
# Builds the core for Linux and for Windows (mingw-w64, run under Wine).
#   ./build.sh run    build everything and run the demo, natively and under Wine
#   ./build.sh test   build everything and run every test on both platforms,
#                     and the Linux tests again under the sanitizers
#   ./build.sh bench  build the benchmarks and print them beside their baselines and
#                     peers, natively and for Windows under Wine
# Installs what it needs from Debian's packages when it is missing.
set -euo pipefail
cd "$(dirname "$0")"
ROOT=$PWD
JOBS=$(nproc 2>/dev/null || echo 2)
WINE64=/usr/lib/wine/wine64
WINESERVER=/usr/lib/wine/wineserver64

PACKAGES=(cmake make g++ googletest g++-mingw-w64-x86-64-posix wine64 nlohmann-json3-dev libbenchmark-dev
  libsigc++-3.0-dev libboost-dev pkgconf libcli11-dev graphviz)

ensure_packages() {
  local missing=()
  for p in "${PACKAGES[@]}"; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
  done
  if ((${#missing[@]})); then
    echo "== installing: ${missing[*]}"
    local sudo=""
    [ "$(id -u)" = 0 ] || sudo=sudo
    $sudo apt-get update -qq
    DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
  fi
}

build_native() { # DIR [cmake options...]
  local dir=$1; shift
  cmake -S "$ROOT" -B "$dir" -DCMAKE_BUILD_TYPE=RelWithDebInfo "$@" >/dev/null
  cmake --build "$dir" -j"$JOBS"
}

build_windows() {
  cmake -S "$ROOT" -B build/win -DCMAKE_TOOLCHAIN_FILE="$ROOT/cmake/mingw-w64.cmake" \
    -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
  cmake --build build/win -j"$JOBS"
}

# One Wine prefix per build tree, with the null graphics driver so that the
# hidden window works without a display, and no debugger for a crash: Wine
# would start winedbg, and the crashed test would hang until its timeout.
# With none to start, Wine prints the exception and ends the process with
# its code. The marker names this setup, so that an older prefix is remade.
PREFIX_SETUP="null graphics, no crash debugger"
wine_env() {
  export WINEPREFIX="$ROOT/build/win/wineprefix"
  export WINEDEBUG=-all
  export WINEDLLOVERRIDES="mscoree,mshtml="
  if [ "$(cat "$WINEPREFIX/.ready" 2>/dev/null)" != "$PREFIX_SETUP" ]; then
    echo "== creating the Wine prefix"
    "$WINESERVER" -k 2>/dev/null || true
    rm -rf "$WINEPREFIX"
    "$WINE64" wineboot -i </dev/null >/dev/null 2>&1
    "$WINE64" reg add 'HKCU\Software\Wine\Drivers' /v Graphics /d null /f </dev/null >/dev/null 2>&1
    "$WINE64" reg add 'HKLM\Software\Microsoft\Windows NT\CurrentVersion\AeDebug' /v Auto /d 1 /f \
      </dev/null >/dev/null 2>&1
    "$WINE64" reg add 'HKLM\Software\Microsoft\Windows NT\CurrentVersion\AeDebug' /v Debugger \
      /d no-debugger /f </dev/null >/dev/null 2>&1
    "$WINESERVER" -w
    echo "$PREFIX_SETUP" >"$WINEPREFIX/.ready"
  fi
  # A program that crashes (appcore's tests make plug-ins crash on purpose)
  # must end, not wait in Wine's crash dialog.
  if [ ! -f "$WINEPREFIX/.no-crash-dialog" ]; then
    "$WINE64" reg add 'HKCU\Software\Wine\WineDbg' /v ShowCrashDialog /t REG_DWORD /d 0 /f </dev/null >/dev/null 2>&1
    "$WINESERVER" -w
    touch "$WINEPREFIX/.no-crash-dialog"
  fi
  # Start the server and services detached, so that they neither cost every
  # test its start-up nor hold CTest's output open. -p fails when a server
  # for the prefix is still running, which is fine.
  ("$WINESERVER" -p || true; "$WINE64" wineboot) </dev/null >/dev/null 2>&1
  trap 'WINEPREFIX="$ROOT/build/win/wineprefix" "$WINESERVER" -k 2>/dev/null || true' EXIT
}

# The benchmarks: optimised as the product is, without the tests.
build_bench() {
  cmake -S "$ROOT" -B build/bench -DCMAKE_BUILD_TYPE=RelWithDebInfo -DAPPCORE_BENCH=ON \
    -DAPPCORE_TESTS=OFF >/dev/null
  cmake --build build/bench -j"$JOBS"
}

build_win_bench() {
  cmake -S "$ROOT" -B build/win-bench -DCMAKE_TOOLCHAIN_FILE="$ROOT/cmake/mingw-w64.cmake" \
    -DCMAKE_BUILD_TYPE=RelWithDebInfo -DAPPCORE_BENCH=ON -DAPPCORE_TESTS=OFF >/dev/null
  cmake --build build/win-bench -j"$JOBS"
}

run_ctest() { # DIR [label]
  (cd "$1" && ctest -j"$JOBS" --output-on-failure --timeout 300)
}

case "${1:-}" in
  run)
    ensure_packages
    build_native build/native
    build_windows
    # The samples: an on-demand chain, a listener with a worker thread that
    # posts, a posted event of the host's own, and the orderly shutdown.
    DEMO=(run samples.catalogue --query sample_chain --query sample_ticker --post 100,1,2 --pump 500)
    echo "== native"
    (cd build/native/bin && ./appcore "${DEMO[@]}")
    echo "== Windows, under Wine"
    wine_env
    (cd build/win/bin && "$WINE64" appcore.exe "${DEMO[@]}")
    ;;
  test)
    ensure_packages
    echo "== native build and tests"
    build_native build/native
    run_ctest build/native
    echo "== native tests under AddressSanitizer and UndefinedBehaviorSanitizer"
    build_native build/asan -DAPPCORE_SANITIZE=address,undefined
    run_ctest build/asan
    echo "== native tests under ThreadSanitizer"
    build_native build/tsan -DAPPCORE_SANITIZE=thread
    # Lock-order inversions are reported the moment both orders are taken.
    TSAN_OPTIONS="detect_deadlocks=1 second_deadlock_stack=1 ${TSAN_OPTIONS:-}" run_ctest build/tsan
    echo "== Windows build and tests, under Wine"
    build_windows
    wine_env
    run_ctest build/win
    ;;
  bench)
    ensure_packages
    build_bench
    build_win_bench
    echo "== Linux"
    build/bench/bin/core_bench "${@:2}"
    echo "== Windows x64, under Wine"
    wine_env
    (cd build/win-bench/bin && "$WINE64" core_bench.exe "${@:2}")
    ;;
  *)
    echo "usage: $0 run|test|bench" >&2
    exit 2
    ;;
esac
