#!/usr/bin/env bash
# Installs the Debian packages Wadwick needs that are missing; installs nothing when all are
# there. Usage: scripts/setup.sh [build|test|windows]
set -euo pipefail

mode="${1:-build}"

# qt6-base-dev is Qt 6 Widgets for the desktop program; fonts-dejavu-core holds every glyph its
# texts use (… — → ▸ ▾ ✓ −).
build_packages=(
  cmake ninja-build g++ pkg-config ccache
  libcurl4-openssl-dev libssl-dev nlohmann-json3-dev libtomlplusplus-dev libarchive-dev
  libre2-dev libfmt-dev libexpected-dev libicu-dev
  libgtest-dev libgmock-dev libbenchmark-dev libcpp-httplib-dev libsecret-1-dev
  qt6-base-dev fonts-dejavu-core
)
# Only the tests use these: a real engine and free IWADs to run it on, openssl to make
# certificates for the loopback HTTPS servers, and a private session bus with a keyring daemon
# for the Secret Service credential store; an X server in memory to take screenshots of the
# desktop shell's dialogs (xvfb-run) and to run the program from end to end, driven by xdotool,
# with ImageMagick's import for its screenshots and python3 to make its fixture.
test_packages=(dsda-doom freedoom openssl dbus-daemon gnome-keyring xvfb xauth xdotool imagemagick python3)
# The Windows check: the mingw-w64 cross compilers (its -posix variants have std::thread), wine to
# run the tests, GoogleTest's sources to build it for the target, the header-only libraries,
# Debian's Windows zlib, and what scripts/windows-deps.sh needs to build the other libraries
# from the sources of the versions the Linux build uses (their -dev packages name them; Debian's
# Qt is also the Windows Qt's moc and rcc). The desktop program's tests and its end-to-end run
# show windows in an X server in memory (xvfb), driven by xdotool, with ImageMagick's import for
# screenshots; its offscreen tests read the DejaVu fonts.
windows_packages=(
  cmake ninja-build ccache g++-mingw-w64-x86-64 wine wine64 googletest
  nlohmann-json3-dev libtomlplusplus-dev libfmt-dev libexpected-dev
  libz-mingw-w64-dev dpkg-dev xz-utils perl make python3 python3-six unicode-data
  liblzma-dev libssl-dev libarchive-dev libcurl4-openssl-dev libre2-dev libcpp-httplib-dev
  qt6-base-dev fonts-dejavu-core xvfb xdotool imagemagick
)

case "$mode" in
  build) wanted=("${build_packages[@]}") ;;
  test) wanted=("${build_packages[@]}" "${test_packages[@]}") ;;
  windows) wanted=("${windows_packages[@]}") ;;
  *)
    echo "usage: scripts/setup.sh [build|test|windows]" >&2
    exit 2
    ;;
esac

missing=()
for p in "${wanted[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed'; then
    missing+=("$p")
  fi
done

if [ ${#missing[@]} -eq 0 ]; then
  exit 0
fi

echo "setup: installing ${missing[*]}"
sudo_cmd=()
if [ "$(id -u)" -ne 0 ]; then
  sudo_cmd=(sudo)
fi
export DEBIAN_FRONTEND=noninteractive
"${sudo_cmd[@]}" apt-get update -qq
"${sudo_cmd[@]}" apt-get install -y -qq --no-install-recommends "${missing[@]}"
