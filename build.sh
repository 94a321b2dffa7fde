#!/usr/bin/env bash
# Builds the core for Linux and for Windows x64 and x86 (mingw-w64, run under
# Wine: 64-bit and 32-bit).
#   ./build.sh run    build everything and run the demo, natively and under Wine
#   ./build.sh test   build everything and run every test on every platform,
#                     and the Linux tests again under the sanitizers
#   ./build.sh bench  build the benchmarks and print them beside their baselines and
#                     peers, natively and for Windows x64 and x86 under Wine
#   ./build.sh package  build everything and make the packages: the Debian
#                     packages and one zip of the Windows SDK, x64 and x86
#   ./build.sh fuzz [SECONDS]  check the core against the model of its contract
#                     on new seeds for SECONDS (600), then as long with libFuzzer
#                     where clang's libFuzzer is installed
# Installs what it needs from Debian's packages when it is missing.
#   ./build.sh help   this text
# Variables:
#   APPCORE_JOBS      jobs at a time for builds and native tests (default: the
#                     number of cores); sets CMAKE_BUILD_PARALLEL_LEVEL and
#                     CTEST_PARALLEL_LEVEL. The Windows tests run two at a time.
set -euo pipefail
cd "$(dirname "$0")"
# Parallel jobs for builds and tests; APPCORE_JOBS=2 measures a two-core machine.
JOBS=${APPCORE_JOBS:-$(nproc 2>/dev/null || echo 2)}
# The native test presets leave the number of jobs to these; the Windows ones
# run two at a time whatever they say.
export CMAKE_BUILD_PARALLEL_LEVEL=$JOBS CTEST_PARALLEL_LEVEL=$JOBS

PACKAGES=(cmake make g++ googletest g++-mingw-w64-x86-64-posix g++-mingw-w64-i686-posix
  wine64 wine32:i386 nlohmann-json3-dev libbenchmark-dev libsigc++-3.0-dev libboost-dev pkgconf
  libcli11-dev graphviz dpkg-dev file doxygen clang lld libc++-dev libc++abi-dev
  llvm mold
  help2man lintian libabsl-dev libconcurrentqueue-dev)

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

# Each tree's presets are in CMakePresets.json: a configure, a build and a
# workflow preset for every tree, and a test preset for every tree with tests
# (the Windows ones make their Wine prefix and start its server themselves).
# Without the tests: the configure and build presets.
build() { # PRESET
  cmake --preset "$1" >/dev/null
  cmake --build --preset "$1"
}

# Configure, build and, where the tree has tests, run them.
workflow() { # PRESET
  cmake --workflow --preset "$1"
}

# The benchmarks: optimised as the product is, without the tests.
build_bench() {
  workflow bench
}

# The Windows benchmarks, each in a tree of its own with its own Wine prefix:
# build/win-bench (x64) and build/win32-bench (x86).
build_win_bench() { # x64|x86
  case "$1" in
    x64) workflow win-bench ;;
    x86) workflow win32-bench ;;
  esac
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
    build native
    build win64
    build win32
    # The samples: an on-demand chain, a listener with a worker thread that
    # posts, a posted event of the host's own, and the orderly shutdown.
    DEMO=(run samples.catalogue --query sample_chain --query sample_ticker --post 100,1,2 --pump 500)
    echo "== native"
    (cd build/native/bin && ./appcore "${DEMO[@]}")
    # Each tree's runner makes the tree's Wine prefix on first use.
    run_windows() { # x64|x86 TREE
      echo "== Windows $1, under Wine"
      (cd "$2/bin" && ../wine-run.sh appcore.exe "${DEMO[@]}")
    }
    run_windows x64 build/win
    run_windows x86 build/win32
    ;;
  test)
    ensure_packages
    echo "== native build and tests"
    timed "native" workflow native
    echo "== native tests under AddressSanitizer and UndefinedBehaviorSanitizer"
    timed "AddressSanitizer, UndefinedBehaviorSanitizer" workflow asan
    # Lock-order inversions are reported the moment both orders are taken
    # (TSAN_OPTIONS in the test preset).
    echo "== native tests under ThreadSanitizer"
    timed "ThreadSanitizer" workflow tsan
    # Wine's loader now and then exits before it starts a program when many
    # start at once (seen at 15 in parallel, never at 2), so the Windows
    # test presets run two tests at a time.
    echo "== Windows x64 build and tests, under Wine"
    timed "Windows x64" workflow win64
    echo "== Windows x86 build and tests, under 32-bit Wine"
    timed "Windows x86" workflow win32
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
    (cd build/win-bench/bin && ../wine-run.sh core_bench.exe "${@:2}")
    echo "== Windows x86, under 32-bit Wine"
    (cd build/win32-bench/bin && ../wine-run.sh core_bench.exe "${@:2}")
    echo "== appcore watch: a small plug-in's reload, Linux and Windows x64 under Wine"
    build/bench/bin/watch_bench
    (cd build/win-bench/bin && ../wine-run.sh watch_bench.exe)
    ;;
  package)
    ensure_packages
    build native
    build win64
    build win32
    # cpack, printing the packages it made: the .deb files from the native tree, and
    # one zip of both Windows trees, each in a folder of its own (x64/, x86/).
    make_package() { # CONFIG [cpack options...]
      local config=$1; shift
      cpack -B "$PWD/build/packages" --config "$config" "$@" |
        sed -n 's/^CPack: - package: \(.*\) generated\.$/\1/p'
    }
    echo "== packages"
    make_package build/native/CPackConfig.cmake
    make_package build/win/CPackConfig.cmake \
      -D "CPACK_INSTALL_CMAKE_PROJECTS=$PWD/build/win;AppCore;ALL;/x64;$PWD/build/win32;AppCore;ALL;/x86"
    ;;
  fuzz)
    ensure_packages
    BUDGET=${2:-600}
    build native
    echo "== the model runner, ${BUDGET}s of new seeds"
    status=0
    (cd build/native/bin && ./model_run --isolate --seconds "$BUDGET") || status=1
    # libFuzzer comes with clang's runtime (Debian's libclang-rt-dev), which
    # the normal run does not need, so it is not among the packages.
    if echo 'extern "C" int LLVMFuzzerTestOneInput(const unsigned char*, unsigned long) { return 0; }' |
      clang++ -x c++ -fsanitize=fuzzer -o /dev/null - 2>/dev/null; then
      echo "== libFuzzer, ${BUDGET}s (build/fuzz, built with clang)"
      build fuzz
      mkdir -p build/fuzz/corpus
      (cd build/fuzz/bin && ./model_fuzz -max_total_time="$BUDGET" -timeout=120 ../corpus) || status=1
    else
      echo "== no libFuzzer: skipped (apt-get install libclang-rt-dev to run it)"
    fi
    exit $status
    ;;
  help | -h | --help)
    # The comment at the top of this file, from its second line to set -e.
    sed -n '2,/^set -euo/p' "$0" | sed '$d' | sed 's/^# \{0,1\}//'
    ;;
  *)
    echo "usage: $0 run|test|bench|package|fuzz [SECONDS]|help" >&2
    exit 2
    ;;
esac
