#!/usr/bin/env bash
# Builds the core for Linux and for Windows x64 and x86 (mingw-w64, run under
# Wine: 64-bit and 32-bit).
#   ./build.sh run    build everything and run the demo, natively and under Wine
#   ./build.sh test   build everything and run every test on every platform,
#                     and the Linux tests again under the sanitizers
#   ./build.sh bench  build the benchmarks and print them beside their baselines and
#                     peers, natively and for Windows x64 and x86 under Wine
#   ./build.sh package  build everything and make the packages: the Debian
#                     package and one zip of the Windows SDK, x64 and x86
# Installs what it needs from Debian's packages when it is missing.
set -euo pipefail
cd "$(dirname "$0")"
ROOT=$PWD
# Parallel jobs for builds and tests; APPCORE_JOBS=2 measures a two-core machine.
JOBS=${APPCORE_JOBS:-$(nproc 2>/dev/null || echo 2)}
WINE_DIR=/usr/lib/wine

PACKAGES=(cmake make g++ googletest g++-mingw-w64-x86-64-posix g++-mingw-w64-i686-posix
  wine64 wine32:i386 nlohmann-json3-dev libbenchmark-dev libsigc++-3.0-dev libboost-dev pkgconf
  libcli11-dev graphviz dpkg-dev file)

ensure_packages() {
  local missing=()
  for p in "${PACKAGES[@]}"; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
  done
  if ((${#missing[@]})); then
    echo "== installing: ${missing[*]}"
    local sudo=""
    [ "$(id -u)" = 0 ] || sudo=sudo
    # 32-bit Wine comes from the i386 architecture.
    if [[ " ${missing[*]}" == *:i386* ]] && ! dpkg --print-foreign-architectures | grep -qx i386; then
      $sudo dpkg --add-architecture i386
    fi
    $sudo apt-get update -qq
    DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
  fi
}

build_native() { # DIR [cmake options...]
  local dir=$1; shift
  cmake -S "$ROOT" -B "$dir" -DCMAKE_BUILD_TYPE=RelWithDebInfo "$@" >/dev/null
  cmake --build "$dir" -j"$JOBS"
}

# The two Windows builds, each in a tree of its own with its own Wine prefix:
# x64 runs under wine64, x86 under the 32-bit loader in a win32 prefix.
windows_target() { # x64|x86: sets TREE, TOOLCHAIN, WINE, WINESERVER, WINEARCH
  case "$1" in
    x64) TREE=build/win TOOLCHAIN=mingw-w64.cmake WINE=$WINE_DIR/wine64
         WINESERVER=$WINE_DIR/wineserver64 WINEARCH=win64 ;;
    x86) TREE=build/win32 TOOLCHAIN=mingw-w64-i686.cmake WINE=$WINE_DIR/wine
         WINESERVER=$WINE_DIR/wineserver32 WINEARCH=win32 ;;
  esac
}

build_windows() { # x64|x86
  windows_target "$1"
  cmake -S "$ROOT" -B "$TREE" -DCMAKE_TOOLCHAIN_FILE="$ROOT/cmake/$TOOLCHAIN" \
    -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
  cmake --build "$TREE" -j"$JOBS"
}

# Every prefix whose server this run started, stopped when the script ends.
WINE_SERVERS=()
stop_wine() {
  local entry
  for entry in "${WINE_SERVERS[@]}"; do
    WINEPREFIX="${entry%%|*}" "${entry##*|}" -k 2>/dev/null || true
  done
}
trap stop_wine EXIT

# One Wine prefix per build tree, with the null graphics driver so that the
# hidden window works without a display, and no debugger for a crash: Wine
# would start winedbg, and the crashed test would hang until its timeout.
# With none to start, Wine prints the exception and ends the process with
# its code. The marker names this setup, so that an older prefix is remade.
PREFIX_SETUP="null graphics, no crash debugger, no crash dialog"
wine_env() { # x64|x86
  windows_target "$1"
  export WINEPREFIX="$ROOT/$TREE/wineprefix"
  export WINEARCH
  export WINEDEBUG=-all
  export WINEDLLOVERRIDES="mscoree,mshtml="
  if [ "$(cat "$WINEPREFIX/.ready" 2>/dev/null)" != "$PREFIX_SETUP" ]; then
    echo "== creating the Wine prefix ($WINEARCH)"
    "$WINESERVER" -k 2>/dev/null || true
    rm -rf "$WINEPREFIX"
    "$WINE" wineboot -i </dev/null >/dev/null 2>&1
    "$WINE" reg add 'HKCU\Software\Wine\Drivers' /v Graphics /d null /f </dev/null >/dev/null 2>&1
    "$WINE" reg add 'HKLM\Software\Microsoft\Windows NT\CurrentVersion\AeDebug' /v Auto /d 1 /f \
      </dev/null >/dev/null 2>&1
    "$WINE" reg add 'HKLM\Software\Microsoft\Windows NT\CurrentVersion\AeDebug' /v Debugger \
      /d no-debugger /f </dev/null >/dev/null 2>&1
    # A program that crashes (appcore's tests make plug-ins crash on purpose)
    # must end, not wait in Wine's crash dialog.
    "$WINE" reg add 'HKCU\Software\Wine\WineDbg' /v ShowCrashDialog /t REG_DWORD /d 0 /f \
      </dev/null >/dev/null 2>&1
    "$WINESERVER" -w
    echo "$PREFIX_SETUP" >"$WINEPREFIX/.ready"
  fi
  # Start the server and services detached, so that they neither cost every
  # test its start-up nor hold CTest's output open. -p fails when a server
  # for the prefix is still running, which is fine.
  WINE_SERVERS+=("$WINEPREFIX|$WINESERVER")
  ("$WINESERVER" -p || true; "$WINE" wineboot) </dev/null >/dev/null 2>&1
}

# The benchmarks: optimised as the product is, without the tests.
build_bench() {
  cmake -S "$ROOT" -B build/bench -DCMAKE_BUILD_TYPE=RelWithDebInfo -DAPPCORE_BENCH=ON \
    -DAPPCORE_TESTS=OFF >/dev/null
  cmake --build build/bench -j"$JOBS"
}

# The Windows benchmarks beside each Windows tree: build/win-bench (x64) and
# build/win32-bench (x86).
build_win_bench() { # x64|x86
  windows_target "$1"
  # The Wine prefix lives in the Windows tree, which a bench run alone does
  # not build.
  mkdir -p "$TREE"
  cmake -S "$ROOT" -B "$TREE-bench" -DCMAKE_TOOLCHAIN_FILE="$ROOT/cmake/$TOOLCHAIN" \
    -DCMAKE_BUILD_TYPE=RelWithDebInfo -DAPPCORE_BENCH=ON -DAPPCORE_TESTS=OFF >/dev/null
  cmake --build "$TREE-bench" -j"$JOBS"
}

run_ctest() { # DIR [JOBS]
  (cd "$1" && ctest -j"${2:-$JOBS}" --output-on-failure --timeout 300)
}

# Wall time of each part of the test run, printed at its end.
TIMES=()
timed() { # LABEL COMMAND...
  local label=$1 start=$SECONDS
  shift
  "$@"
  TIMES+=("$(printf '%4ds  %s' $((SECONDS - start)) "$label")")
}

case "${1:-}" in
  run)
    ensure_packages
    build_native build/native
    build_windows x64
    build_windows x86
    # The samples: an on-demand chain, a listener with a worker thread that
    # posts, a posted event of the host's own, and the orderly shutdown.
    DEMO=(run samples.catalogue --query sample_chain --query sample_ticker --post 100,1,2 --pump 500)
    echo "== native"
    (cd build/native/bin && ./appcore "${DEMO[@]}")
    for arch in x64 x86; do
      echo "== Windows $arch, under Wine"
      wine_env $arch
      (cd "$TREE/bin" && "$WINE" appcore.exe "${DEMO[@]}")
    done
    ;;
  test)
    ensure_packages
    test_native() { # DIR [cmake options...]
      build_native "$@"
      run_ctest "$1"
    }
    # Wine's loader now and then exits before it starts a program when many
    # start at once (seen at 15 in parallel, never at 2), so the Windows
    # tests run two at a time.
    test_windows() { # x64|x86
      build_windows "$1"
      wine_env "$1"
      run_ctest "$TREE" 2
    }
    echo "== native build and tests"
    timed "native" test_native build/native
    echo "== native tests under AddressSanitizer and UndefinedBehaviorSanitizer"
    timed "AddressSanitizer, UndefinedBehaviorSanitizer" test_native build/asan -DAPPCORE_SANITIZE=address,undefined
    echo "== native tests under ThreadSanitizer"
    # Lock-order inversions are reported the moment both orders are taken.
    TSAN_OPTIONS="detect_deadlocks=1 second_deadlock_stack=1 ${TSAN_OPTIONS:-}" \
      timed "ThreadSanitizer" test_native build/tsan -DAPPCORE_SANITIZE=thread
    echo "== Windows x64 build and tests, under Wine"
    timed "Windows x64" test_windows x64
    echo "== Windows x86 build and tests, under 32-bit Wine"
    timed "Windows x86" test_windows x86
    echo "== wall time of each part (build and tests)"
    printf '%s\n' "${TIMES[@]}"
    printf '%4ds  %s\n' "$SECONDS" "the whole run"
    ;;
  bench)
    ensure_packages
    build_bench
    build_win_bench x64
    build_win_bench x86
    echo "== Linux"
    build/bench/bin/core_bench "${@:2}"
    echo "== Windows x64, under Wine"
    wine_env x64
    (cd "$TREE-bench/bin" && "$WINE" core_bench.exe "${@:2}")
    echo "== Windows x86, under 32-bit Wine"
    wine_env x86
    (cd "$TREE-bench/bin" && "$WINE" core_bench.exe "${@:2}")
    ;;
  package)
    ensure_packages
    build_native build/native
    build_windows x64
    build_windows x86
    # cpack, printing the package it made: the .deb from the native tree, and
    # one zip of both Windows trees, each in a folder of its own (x64/, x86/).
    make_package() { # CONFIG [cpack options...]
      local config=$1; shift
      cpack -B "$ROOT/build/packages" --config "$config" "$@" |
        sed -n 's/^CPack: - package: \(.*\) generated\.$/\1/p'
    }
    echo "== packages"
    make_package build/native/CPackConfig.cmake
    make_package build/win/CPackConfig.cmake \
      -D "CPACK_INSTALL_CMAKE_PROJECTS=$ROOT/build/win;AppCore;ALL;/x64;$ROOT/build/win32;AppCore;ALL;/x86"
    ;;
  *)
    echo "usage: $0 run|test|bench|package" >&2
    exit 2
    ;;
esac
