#!/usr/bin/env bash
# ./build.sh run   installs what is missing, builds and starts Wadwick
# ./build.sh test  installs what is missing, builds with sanitizers and runs every test, then
#                  the presenter's tests once more under ThreadSanitizer
# ./build.sh test-windows  installs what is missing, builds the libraries for Windows from
#                  Debian's sources once (kept in ~/.cache/wadwick/windows-deps), cross-compiles
#                  the whole core with mingw-w64 and runs its tests under wine
set -euo pipefail
cd "$(dirname "$0")"

jobs="${WADWICK_JOBS:-$(nproc)}"

# Every build goes through ccache. Paths below this checkout are hashed relative to it and the
# build folder's own path is left out of the hash, so a fresh clone in another folder (CI's)
# reuses the objects of this one.
launcher=()
if command -v ccache >/dev/null 2>&1; then
  export CCACHE_BASEDIR="$PWD" CCACHE_NOHASHDIR=1
  export CCACHE_MAXSIZE="${CCACHE_MAXSIZE:-30G}"
  launcher=(-DCMAKE_C_COMPILER_LAUNCHER=ccache -DCMAKE_CXX_COMPILER_LAUNCHER=ccache)
fi

case "${1:-}" in
  run)
    scripts/setup.sh build
    cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DWADWICK_TESTS=OFF "${launcher[@]}"
    cmake --build build -j "$jobs"
    exec build/app/wadwick-gui/wadwick-gui
    ;;
  test)
    scripts/setup.sh test
    cmake -S . -B build-test -G Ninja -DCMAKE_BUILD_TYPE=Debug -DCMAKE_CXX_FLAGS_DEBUG="-g -O1" \
      -DWADWICK_SANITIZE=ON -DWADWICK_WERROR=ON "${launcher[@]}"
    cmake --build build-test -j "$jobs"
    (cd build-test && ASAN_OPTIONS=detect_leaks=1 ctest --output-on-failure -j "$jobs" --timeout 300)
    # The presenter is called from many threads at once: its tests run again under
    # ThreadSanitizer, in a build of their own that holds only what those tests need.
    cmake -S . -B build-tsan -G Ninja -DCMAKE_BUILD_TYPE=Debug -DCMAKE_CXX_FLAGS_DEBUG="-g -O1" \
      -DWADWICK_TSAN=ON -DWADWICK_WERROR=ON "${launcher[@]}"
    cmake --build build-tsan -j "$jobs" --target test_gui
    cd build-tsan
    TSAN_OPTIONS="halt_on_error=1 second_deadlock_stack=1" \
      ctest --output-on-failure -j "$jobs" --timeout 300
    ;;
  test-windows)
    scripts/setup.sh windows
    deps="$(scripts/windows-deps.sh "$jobs")"
    cmake -S . -B build-windows -G Ninja --toolchain cmake/mingw-w64.cmake \
      -DCMAKE_BUILD_TYPE=Debug -DCMAKE_CXX_FLAGS_DEBUG="-O0" -DWADWICK_WERROR=ON \
      -DWADWICK_WINDOWS_DEPS="$deps" "${launcher[@]}"
    cmake --build build-windows -j "$jobs"
    # Headless wine with a prefix of its own in the build folder, made once and kept. Mono and
    # Gecko are not wanted (their installers would ask); console programs need no display.
    unset DISPLAY WAYLAND_DISPLAY
    export WINEPREFIX="$PWD/build-windows/wineprefix" WINEARCH=win64 WINEDEBUG=-all
    export WINEDLLOVERRIDES="mscoree,mshtml="
    # One wineserver for the whole run: without it every test program pays for a server start.
    # Its streams are closed, or ctest would wait for it as long as it holds ctest's pipes. A
    # server finds its prefix by the folder, so the folder is there before it starts.
    mkdir -p "$WINEPREFIX"
    (wineserver -p 600 </dev/null >/dev/null 2>&1 &)
    trap 'wineserver -k 2>/dev/null || true' EXIT
    # The first start makes the prefix. A prefix left half made (a run cut short, a full disk)
    # fails every program with "DLL not found"; it is made once more from nothing, and what wine
    # said is shown when that fails too.
    winelog="$PWD/build-windows/wineprefix.log"
    if ! wine cmd /c exit </dev/null >"$winelog" 2>&1; then
      echo "wine could not start a program in $WINEPREFIX; making the prefix again"
      cat "$winelog"
      wineserver -k 2>/dev/null || true
      rm -rf "$WINEPREFIX"
      mkdir -p "$WINEPREFIX"
      (wineserver -p 600 </dev/null >/dev/null 2>&1 &)
      status=0
      wine cmd /c exit </dev/null >"$winelog" 2>&1 || status=$?
      if [ "$status" -ne 0 ]; then
        echo "wine could not start a program in a new prefix either (exit $status):"
        cat "$winelog"
        df -h "$PWD/build-windows"
        exit "$status"
      fi
    fi
    cd build-windows
    ctest --output-on-failure -j "$jobs" --timeout 300
    ;;
  *)
    echo "usage: ./build.sh run | test | test-windows" >&2
    exit 2
    ;;
esac
