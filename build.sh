#!/usr/bin/env bash
# ./build.sh run   installs what is missing, builds and starts Wadwick
# ./build.sh test  installs what is missing, builds with sanitizers and runs every test
set -euo pipefail
cd "$(dirname "$0")"

jobs="$(nproc)"

case "${1:-}" in
  run)
    scripts/setup.sh build
    cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DWADWICK_TESTS=OFF
    cmake --build build -j "$jobs"
    if [ -x build/app/wadwick-gui/wadwick-gui ]; then
      exec build/app/wadwick-gui/wadwick-gui
    fi
    echo "Built the Wadwick core library; the desktop program is not part of this build yet, so there is nothing to start."
    ;;
  test)
    scripts/setup.sh test
    cmake -S . -B build-test -G Ninja -DCMAKE_BUILD_TYPE=Debug -DCMAKE_CXX_FLAGS_DEBUG="-g -O1" \
      -DWADWICK_SANITIZE=ON -DWADWICK_WERROR=ON
    cmake --build build-test -j "$jobs"
    cd build-test
    ASAN_OPTIONS=detect_leaks=1 ctest --output-on-failure -j "$jobs" --timeout 300
    ;;
  *)
    echo "usage: ./build.sh run | test" >&2
    exit 2
    ;;
esac
