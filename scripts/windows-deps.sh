#!/usr/bin/env bash
# Builds the C and C++ libraries the core links, for Windows x86-64, from the Debian source
# packages of the versions this machine's Linux build uses: liblzma (xz-utils), libcrypto
# (OpenSSL), libarchive (with zlib and xz), libcurl (http and https over Schannel), RE2, and
# cpp-httplib's header for the loopback test servers. zlib is Debian's own mingw-w64 build.
#
# Each library is a static build with the x86_64-w64-mingw32 -posix toolchain, installed into
# a prefix of its own under ${XDG_CACHE_HOME:-$HOME/.cache}/wadwick/windows-deps, named by the
# library and its version and stamped with a digest of its recipe; a prefix is rebuilt only when
# either changes. A library is built in a temporary folder and renamed into place when it is
# complete, so a failed or interrupted build leaves nothing that counts as built.
#
# Usage: scripts/windows-deps.sh [jobs]
# Prints, as its only output, the prefixes separated by ";" (for CMake's WADWICK_WINDOWS_DEPS).
set -euo pipefail
shopt -s inherit_errexit

root="$(cd "$(dirname "$0")/.." && pwd)"
jobs="${1:-$(nproc)}"
cache="${XDG_CACHE_HOME:-$HOME/.cache}/wadwick/windows-deps"
host=x86_64-w64-mingw32
toolchain="$root/cmake/mingw-w64.cmake"
mkdir -p "$cache"

log() { echo "windows-deps: $*" >&2; }

# One run at a time per cache: helpers of other checkouts share it.
exec 9>"$cache/.lock"
flock 9
# Builds that were interrupted left their temporary folders; none of them counts as built.
rm -rf "$cache"/.build-*

# --- Sources -------------------------------------------------------------------------------
# A private apt state with deb-src entries made from the machine's own sources, so that the
# machine's apt configuration and lists stay as they are.
apt_dir="$cache/.apt"
apt_opts=(
  -o "Dir::Etc::SourceList=/dev/null" -o "Dir::Etc::SourceParts=$apt_dir/sources.list.d"
  -o "Dir::Etc::Preferences=/dev/null" -o "Dir::Etc::PreferencesParts=/dev/null"
  -o "Dir::State=$apt_dir/state" -o "Dir::State::Lists=$apt_dir/lists"
  -o "Dir::Cache=$apt_dir/cache" -o "Dir::State::status=/var/lib/dpkg/status"
)
# As root, apt would hand the download to its sandbox user, who cannot write into this cache.
[ "$(id -u)" -ne 0 ] || apt_opts+=(-o "APT::Sandbox::User=root")
apt_updated=0
apt_update() {
  [ "$apt_updated" = 1 ] && return 0
  mkdir -p "$apt_dir"/{sources.list.d,state,lists/partial,cache/archives/partial}
  rm -f "$apt_dir"/sources.list.d/*
  local f n=0
  for f in /etc/apt/sources.list.d/*.sources; do
    [ -e "$f" ] || continue
    sed -E 's/^Types:.*$/Types: deb-src/' "$f" >"$apt_dir/sources.list.d/src$((n++)).sources"
  done
  if [ -e /etc/apt/sources.list ]; then
    sed -nE 's/^[[:space:]]*deb[[:space:]]/deb-src /p' /etc/apt/sources.list \
      >"$apt_dir/sources.list.d/src-list.list"
  fi
  log "reading the source package lists"
  apt-get -qq "${apt_opts[@]}" update >&2
  apt_updated=1
}

# The version of the source package that binary package $1 was built from, as installed.
installed_source() {
  dpkg-query -W -f='${source:Package} ${source:Version}\n' "$1" 2>/dev/null ||
    { log "$1 is not installed: run scripts/setup.sh windows"; exit 1; }
}

# Unpacks source package $1 at version $2 into folder $3 and prints the version it took. The
# installed version is wanted; a security update may have replaced it in the archive since (the
# archive keeps only a release's current versions), and then the newest version of the same
# upstream release that can be fetched is taken, else the release's newest. apt_update must
# have run.
fetch_source() {
  local pkg="$1" version="$2" dest="$3" all order v
  all="$(apt-cache "${apt_opts[@]}" showsrc "$pkg" | sed -n 's/^Version: //p' | sort -urV)"
  order="$( { grep -xF "$version" <<<"$all" || true; grep -F "${version%-*}-" <<<"$all" || true
    echo "$all"; } |
    awk 'NF && !seen[$0]++')"
  for v in $order; do
    if (cd "$dest" && apt-get -qq "${apt_opts[@]}" source "$pkg=$v" >/dev/null 2>&1); then
      [ "$v" = "$version" ] || log "$pkg $version is no longer in the archive; built $v instead"
      echo "$v"
      return 0
    fi
    find "$dest" -mindepth 1 -delete
  done
  log "cannot fetch the source package $pkg from the machine's apt sources"
  return 1
}

# --- Recipes -------------------------------------------------------------------------------
# Each recipe runs in the unpacked source folder and installs into $prefix; $deps holds the
# prefixes of the libraries built before it. Changing a recipe changes its digest, which
# rebuilds that library and the ones after it.
# zlib is named by its static archive: its folder also holds an import library, and a library
# compiled against that would call zlib through DLL imports.
cmake_cross() {
  cmake -S "$1" -B "$2" -G Ninja --toolchain "$toolchain" -DCMAKE_BUILD_TYPE=Release \
    -DCMAKE_INSTALL_PREFIX="$prefix" -DWADWICK_WINDOWS_DEPS="$deps" -DBUILD_SHARED_LIBS=OFF \
    -DCMAKE_POSITION_INDEPENDENT_CODE=OFF -DZLIB_LIBRARY="/usr/$host/lib/libz.a" "${@:3}" >&2
}

recipe_xz() {
  cmake_cross . build -DCMAKE_C_FLAGS="-O2"
  cmake --build build -j "$jobs" --target liblzma >&2
  mkdir -p "$prefix/lib" "$prefix/include"
  cp build/liblzma.a "$prefix/lib/"
  cp -r src/liblzma/api/lzma.h src/liblzma/api/lzma "$prefix/include/"
}

recipe_openssl() {
  # libcrypto only (digests, Ed25519, Base64); TLS on Windows is Schannel's. Only the library
  # target is made, so neither the openssl program nor the manual pages are built.
  ./Configure mingw64 --cross-compile-prefix="$host-" --prefix="$prefix" --libdir=lib \
    no-shared no-tests no-module no-legacy no-engine no-dso no-comp no-ui-console \
    no-ssl no-tls no-dtls no-srp no-psk no-cms no-ts no-ocsp no-ct no-rfc3779 no-sock \
    no-camellia no-idea no-seed no-whirlpool no-rc2 no-rc4 no-rc5 no-md4 no-mdc2 no-bf \
    no-cast no-aria no-sm2 no-sm3 no-sm4 no-siphash no-scrypt no-blake2 no-ocb no-gost >&2
  make -s -j "$jobs" build_generated >&2
  make -s -j "$jobs" libcrypto.a >&2
  mkdir -p "$prefix/lib" "$prefix/include"
  cp libcrypto.a "$prefix/lib/"
  cp -r include/openssl "$prefix/include/"
}

recipe_libarchive() {
  local off=(ENABLE_OPENSSL ENABLE_MBEDTLS ENABLE_NETTLE ENABLE_LIBB2 ENABLE_LZ4 ENABLE_LZO
    ENABLE_ZSTD ENABLE_BZip2 ENABLE_LIBXML2 ENABLE_EXPAT ENABLE_PCREPOSIX ENABLE_LIBGCC ENABLE_CNG
    ENABLE_TAR ENABLE_CPIO ENABLE_CAT ENABLE_XATTR ENABLE_ACL ENABLE_ICONV ENABLE_TEST
    ENABLE_WERROR)
  cmake_cross . build $(printf -- '-D%s=OFF ' "${off[@]}") -DENABLE_ZLIB=ON -DENABLE_LZMA=ON \
    -DPOSIX_REGEX_LIB=NONE \
    -DCMAKE_C_FLAGS="-O2 -DLZMA_API_STATIC"
  cmake --build build -j "$jobs" --target archive_static >&2
  mkdir -p "$prefix/lib" "$prefix/include"
  cp build/libarchive/libarchive_static.a "$prefix/lib/libarchive.a"
  cp libarchive/archive.h libarchive/archive_entry.h "$prefix/include/"
}

recipe_curl() {
  # http and https only, TLS through Schannel: certificates are checked against the Windows
  # certificate store.
  cmake_cross . build -DCMAKE_C_FLAGS="-O2" -DBUILD_CURL_EXE=OFF -DBUILD_TESTING=OFF \
    -DENABLE_MANUAL=OFF -DBUILD_LIBCURL_DOCS=OFF -DCURL_USE_SCHANNEL=ON -DCURL_USE_OPENSSL=OFF \
    -DCURL_ZLIB=ON -DHTTP_ONLY=ON -DCURL_DISABLE_COOKIES=OFF -DCURL_USE_LIBSSH2=OFF \
    -DCURL_USE_LIBSSH=OFF -DUSE_LIBIDN2=OFF -DUSE_NGHTTP2=OFF -DCURL_BROTLI=OFF \
    -DCURL_ZSTD=OFF -DENABLE_UNIX_SOCKETS=OFF -DCURL_DISABLE_LDAP=ON -DCURL_DISABLE_LDAPS=ON \
    -DCURL_USE_LIBPSL=OFF -DCURL_DISABLE_NTLM=ON -DCURL_DISABLE_ALTSVC=ON
  cmake --build build -j "$jobs" --target libcurl >&2
  mkdir -p "$prefix/lib" "$prefix/include"
  cp build/lib/libcurl.a "$prefix/lib/"
  cp -r include/curl "$prefix/include/"
}

recipe_re2() {
  # Debian's source leaves out the generated Unicode tables; they are made from unicode-data,
  # as Debian's own build does.
  perl re2/make_perl_groups.pl >re2/perl_groups.cc
  python3 re2/make_unicode_groups.py >re2/unicode_groups.cc
  python3 re2/make_unicode_casefold.py >re2/unicode_casefold.cc
  cmake_cross . build -DCMAKE_CXX_FLAGS="-O2" -DRE2_BUILD_TESTING=OFF
  cmake --build build -j "$jobs" --target re2 >&2
  mkdir -p "$prefix/lib" "$prefix/include/re2"
  cp build/libre2.a "$prefix/lib/"
  cp re2/re2.h re2/set.h re2/stringpiece.h re2/filtered_re2.h "$prefix/include/re2/"
}

recipe_httplib() {
  # Upstream's header-only form; Debian's package splits it into a compiled library.
  mkdir -p "$prefix/include"
  cp httplib.h "$prefix/include/"
}

recipe_qt6base() {
  # A static Qt with what the desktop program and its tests use: Core, Gui, Widgets and Test,
  # the windows and offscreen platform plugins and the windowsvista style. Debian's host Qt
  # (the same version) provides moc, rcc and uic, so nothing host-side is built. Every system
  # library feature is off: the bundled copies are built for the target instead. Debian's
  # repacked source has no wintab, hence no tablet events; without Direct2D the DirectWrite 3
  # font database must go too, or the platform plugin names a class that is never compiled;
  # without OpenGL its run-time choice of an OpenGL library (dynamicgl) must go, or the platform
  # plugin names OpenGL classes that are never declared.
  local off=(network sql dbus xml concurrent printsupport opengl dynamicgl vulkan direct2d
    directwrite3 zstd icu tabletevent androiddeployqt system_zlib system_pcre2 system_harfbuzz
    system_freetype system_libpng system_libjpeg system_doubleconversion system_md4c
    sql_sqlite sql_odbc openssl)
  # Through ccache, keyed relative to the unpacked source (its folder name is random), so that
  # a build after a change of this recipe reuses the objects the earlier one made.
  local launcher=()
  if command -v ccache >/dev/null 2>&1; then
    export CCACHE_BASEDIR="$PWD" CCACHE_NOHASHDIR=1
    launcher=(-DCMAKE_C_COMPILER_LAUNCHER=ccache -DCMAKE_CXX_COMPILER_LAUNCHER=ccache)
  fi
  cmake -S . -B build -G Ninja --toolchain "$toolchain" -DCMAKE_BUILD_TYPE=Release \
    "${launcher[@]}" \
    -DCMAKE_INSTALL_PREFIX="$prefix" -DBUILD_SHARED_LIBS=OFF -DBUILD_WITH_PCH=OFF \
    -DQT_HOST_PATH=/usr -DQT_HOST_PATH_CMAKE_DIR=/usr/lib/x86_64-linux-gnu/cmake \
    -DQT_BUILD_EXAMPLES=OFF -DQT_BUILD_TESTS=OFF -DQT_BUILD_BENCHMARKS=OFF \
    -DQT_BUILD_MANUAL_TESTS=OFF -DQT_GENERATE_SBOM=OFF \
    $(printf -- '-DFEATURE_%s=OFF ' "${off[@]}") >&2
  cmake --build build -j "$jobs" >&2
  cmake --install build >&2
}

# --- Building ------------------------------------------------------------------------------
# name, the installed binary package whose source is wanted, and the libraries it builds on.
libraries=(
  "xz liblzma-dev"
  "openssl libssl-dev"
  "libarchive libarchive-dev xz"
  "curl libcurl4-openssl-dev"
  "re2 libre2-dev"
  "httplib libcpp-httplib-dev"
  "qt6base qt6-base-dev"
)

if ! dpkg-query -W -f='${Status}' libz-mingw-w64-dev 2>/dev/null | grep -q 'install ok installed'; then
  log "libz-mingw-w64-dev is not installed: run scripts/setup.sh windows"
  exit 1
fi

# A few configure checks run a test program under wine (the toolchain's emulator): headless,
# in a wine prefix of this cache rather than the user's ~/.wine.
unset DISPLAY WAYLAND_DISPLAY
export WINEPREFIX="$cache/.wine" WINEARCH=win64 WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="

toolchain_id="$($host-g++-posix --version | head -n1) $(sha256sum <"$toolchain")"
declare -A built_prefix built_digest
prefixes=("/usr/$host")

for entry in "${libraries[@]}"; do
  read -r name binary after <<<"$entry"
  read -r src_pkg version < <(installed_source "$binary")
  deps="/usr/$host"
  dep_digests=""
  for d in $after; do
    deps+=";${built_prefix[$d]}"
    dep_digests+=" ${built_digest[$d]}"
  done
  digest="$( { declare -f "recipe_$name" cmake_cross; echo "$toolchain_id $dep_digests"; } |
    sha256sum | cut -c1-16)"
  prefix_final="$cache/$name-$version"
  if [ -f "$prefix_final/.recipe" ] && [ "$(cat "$prefix_final/.recipe")" = "$digest" ]; then
    log "$name $version: built already"
  else
    log "$name $version: building"
    start=$SECONDS
    work="$(mktemp -d "$cache/.build-$name.XXXXXX")"
    trap 'rm -rf "$work"' EXIT
    apt_update
    taken="$(fetch_source "$src_pkg" "$version" "$work")"
    src_dir="$(find "$work" -mindepth 1 -maxdepth 1 -type d | head -n1)"
    prefix="$work/prefix"
    # Not in a condition, where the shell would ignore a failing command of the recipe.
    set +e
    (set -e; cd "$src_dir"; "recipe_$name") >"$work/log" 2>&1
    status=$?
    set -e
    if [ "$status" -ne 0 ]; then
      tail -n 40 "$work/log" >&2
      log "$name $version: the build failed"
      exit 1
    fi
    echo "$src_pkg $taken" >"$prefix/.source"
    echo "$digest" >"$prefix/.recipe"
    rm -rf "$prefix_final"
    mv "$prefix" "$prefix_final"
    rm -rf "$work"
    trap - EXIT
    log "$name $version: built in $((SECONDS - start)) s"
  fi
  built_prefix[$name]="$prefix_final"
  built_digest[$name]="$digest"
  prefixes+=("$prefix_final")
done

(IFS=';'; echo "${prefixes[*]}")
