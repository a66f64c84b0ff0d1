# The Windows check: cross-compiles the whole core and its tests for Windows x86-64 and lets ctest
# run them under wine (the toolchain's emulator). Included by the top-level CMakeLists.txt
# instead of the Linux build when the target is Windows.
#
# The C and C++ libraries the core links (zlib, liblzma, libcrypto, libarchive, libcurl, RE2)
# and cpp-httplib's header for the loopback test servers are static Windows builds that
# scripts/windows-deps.sh makes from Debian's sources; it names their prefixes in
# WADWICK_WINDOWS_DEPS, which the toolchain searches. ICU is not among them: on Windows
# base/unicode uses the system's own functions.
#
# Packages join this build by name, one a line.
set(WADWICK_WINDOWS_PACKAGES
  archive
  base
  codec
  config
  configdiff
  configmgr
  doomwiki
  download
  enginemgr
  engines
  engines/common
  engines/dsda
  engines/github
  engines/gzdoom
  engines/overrides
  filelock
  guistate
  fsutil
  gui
  httpauth
  initflow
  installer
  iwads
  iwads/freedoom
  launcher
  migrate
  namedfile
  platform
  profilemgr
  profiles
  prompt
  quietplasma
  recommended
  registry
  resetflow
  selfupdate
  sessions
  shared/manifest
  shared/secureurl
  shared/version
  shared/wadmeta
  state
  statusbar
  statusbarmgr
  sys
  wadmgr
  wads
  wads/inspect
  wads/play
  wads/play/wiring
  wads/source/http
  wads/source/idgames
  wads/source/local
)
# A package of src/ that is missing above is named, so that it is not left out unnoticed.
file(GLOB_RECURSE all_srcs CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/src/*.cpp)
set(left_out "")
foreach(f ${all_srcs})
  get_filename_component(dir ${f} DIRECTORY)
  file(RELATIVE_PATH pkg ${CMAKE_SOURCE_DIR}/src ${dir})
  if(NOT pkg IN_LIST WADWICK_WINDOWS_PACKAGES AND NOT pkg MATCHES "(^|/)testdata(/|$)")
    list(APPEND left_out ${pkg})
  endif()
endforeach()
list(REMOVE_DUPLICATES left_out)
foreach(pkg ${left_out})
  message(WARNING "src/${pkg} is not in WADWICK_WINDOWS_PACKAGES: the Windows check leaves it out")
endforeach()
# The header-only libraries, from a folder of this build holding links to just those headers, so
# that nothing else of the host's /usr/include can leak into a Windows build.
set(hdr ${CMAKE_BINARY_DIR}/include)
file(MAKE_DIRECTORY ${hdr})
foreach(lib nlohmann toml++ fmt tl)
  if(NOT EXISTS /usr/include/${lib})
    message(FATAL_ERROR "/usr/include/${lib} is missing: run scripts/setup.sh windows")
  endif()
  file(CREATE_LINK /usr/include/${lib} ${hdr}/${lib} SYMBOLIC)
endforeach()
add_library(wadwick_headers INTERFACE)
target_include_directories(wadwick_headers SYSTEM INTERFACE ${hdr})
target_compile_definitions(wadwick_headers INTERFACE FMT_HEADER_ONLY TOML_HEADER_ONLY=1)

# Warnings and target settings for Wadwick's own code (not GoogleTest's).
add_library(wadwick_windows_flags INTERFACE)
target_compile_options(wadwick_windows_flags INTERFACE -Wall -Wextra $<$<BOOL:${WADWICK_WERROR}>:-Werror>)
# Windows 10 API level; wide-character calls are named explicitly (CreateFileW, ...).
target_compile_definitions(wadwick_windows_flags INTERFACE
  _WIN32_WINNT=0x0A00 WINVER=0x0A00 NTDDI_VERSION=0x0A000000 WIN32_LEAN_AND_MEAN NOMINMAX)
# One self-contained executable per program: no libstdc++, libgcc or winpthread DLL to find.
target_link_options(wadwick_windows_flags INTERFACE -static)

# The libraries of scripts/windows-deps.sh, each a static archive with what it needs of Windows.
if(NOT WADWICK_WINDOWS_DEPS)
  message(FATAL_ERROR "WADWICK_WINDOWS_DEPS is not set: ./build.sh test-windows sets it from "
                      "scripts/windows-deps.sh")
endif()
function(wadwick_windows_library name header archive)
  cmake_parse_arguments(PARSE_ARGV 3 arg "" "" "DEFINES;LINK")
  find_path(WADWICK_${name}_INCLUDE ${header} REQUIRED NO_CACHE)
  if(archive)
    # The static archive by its full name: zlib's folder also holds an import library. As an
    # imported library target, it comes on the link line after the libraries that need it.
    find_library(WADWICK_${name}_LIBRARY NAMES lib${archive}.a REQUIRED NO_CACHE)
    add_library(wadwick::${name} STATIC IMPORTED)
    set_target_properties(wadwick::${name} PROPERTIES IMPORTED_LOCATION ${WADWICK_${name}_LIBRARY})
  else()
    add_library(wadwick::${name} INTERFACE IMPORTED)
  endif()
  target_include_directories(wadwick::${name} SYSTEM INTERFACE ${WADWICK_${name}_INCLUDE})
  target_compile_definitions(wadwick::${name} INTERFACE ${arg_DEFINES})
  target_link_libraries(wadwick::${name} INTERFACE ${arg_LINK})
endfunction()
wadwick_windows_library(zlib zlib.h z)
wadwick_windows_library(lzma lzma.h lzma DEFINES LZMA_API_STATIC)
wadwick_windows_library(crypto openssl/evp.h crypto LINK ws2_32 gdi32 crypt32)
wadwick_windows_library(archive archive.h archive DEFINES LIBARCHIVE_STATIC
  LINK wadwick::lzma wadwick::zlib)
wadwick_windows_library(curl curl/curl.h curl DEFINES CURL_STATICLIB
  LINK wadwick::zlib ws2_32 crypt32 secur32 advapi32 bcrypt normaliz)
wadwick_windows_library(re2 re2/re2.h re2)
wadwick_windows_library(httplib httplib.h "" LINK ws2_32)

set(WADWICK_CORE_SOURCES "")
foreach(pkg ${WADWICK_WINDOWS_PACKAGES})
  file(GLOB srcs CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/src/${pkg}/*.cpp)
  list(FILTER srcs EXCLUDE REGEX "_test\\.cpp$")
  list(APPEND WADWICK_CORE_SOURCES ${srcs})
endforeach()
add_library(wadwick_core STATIC ${WADWICK_CORE_SOURCES})
target_include_directories(wadwick_core PUBLIC ${CMAKE_SOURCE_DIR}/src)
target_compile_definitions(wadwick_core PUBLIC WADWICK_VERSION="${WADWICK_VERSION}")
target_link_libraries(wadwick_core PUBLIC wadwick_headers wadwick_windows_flags
  wadwick::re2 wadwick::curl wadwick::archive wadwick::crypto shell32 ole32 uuid)

# The desktop program, over the static Qt of scripts/windows-deps.sh (Core, Gui, Widgets, Test).
# Qt's own toolchain file is not used: it names the compilers of the build that made the prefix
# by their absolute paths. The prefix is found like the other libraries, through the toolchain's
# root path, with Debian's host Qt of the same version providing moc and rcc. Without that
# prefix (a core-only Windows build) the desktop program is left out, saying so.
set(QT_HOST_PATH /usr CACHE PATH "Host Qt whose tools (moc, rcc) the Windows build runs")
set(QT_HOST_PATH_CMAKE_DIR /usr/lib/x86_64-linux-gnu/cmake CACHE PATH "CMake files of the host Qt")
find_package(Qt6 COMPONENTS Widgets Test QUIET)
if(NOT Qt6_FOUND)
  message(WARNING "No Windows Qt among WADWICK_WINDOWS_DEPS: the desktop program is left out")
  set(WADWICK_WINDOWS_GUI OFF)
else()
  set(WADWICK_WINDOWS_GUI ON)
  enable_language(RC)
  set(gui_dir ${CMAKE_SOURCE_DIR}/app/wadwick-gui)
  file(GLOB shell_sources CONFIGURE_DEPENDS ${gui_dir}/*.cpp)
  list(FILTER shell_sources EXCLUDE REGEX "_test\\.cpp$|/main\\.cpp$|/test_main\\.cpp$")
  add_library(wadwick_shell STATIC ${shell_sources} ${gui_dir}/resources.qrc)
  set_target_properties(wadwick_shell PROPERTIES AUTOMOC ON AUTORCC ON)
  target_include_directories(wadwick_shell PUBLIC ${gui_dir})
  target_link_libraries(wadwick_shell PUBLIC wadwick_core Qt6::Widgets)

  # The icon and version information Explorer shows for the file.
  set(WADWICK_RC_ICON ${gui_dir}/icon/wadwick.ico)
  set(WADWICK_RC_VERSION
      "${PROJECT_VERSION_MAJOR},${PROJECT_VERSION_MINOR},${PROJECT_VERSION_PATCH},0")
  configure_file(${gui_dir}/wadwick-gui.rc.in ${CMAKE_BINARY_DIR}/wadwick-gui.rc @ONLY)
  # A program of the GUI subsystem: no console window opens beside it. Everything, Qt and the
  # compiler's own libraries too, is linked in, so the .exe needs no DLL beside it.
  add_executable(wadwick-gui WIN32 ${gui_dir}/main.cpp ${CMAKE_BINARY_DIR}/wadwick-gui.rc)
  target_link_libraries(wadwick-gui PRIVATE wadwick_shell)
  set_source_files_properties(${CMAKE_BINARY_DIR}/wadwick-gui.rc PROPERTIES
                              OBJECT_DEPENDS ${WADWICK_RC_ICON})

  # The archive self-update installs for the artifact "windows-amd64-gui": the stripped program
  # at its top, and its SHA-256 beside it for the release manifest. It holds the program this
  # check built and tested.
  set(release_zip ${CMAKE_BINARY_DIR}/release/wadwick-gui-windows-amd64.zip)
  add_custom_command(OUTPUT ${release_zip} ${release_zip}.sha256
    COMMAND ${CMAKE_COMMAND} -DSTRIP=${CMAKE_STRIP} -DEXE=$<TARGET_FILE:wadwick-gui>
            -DZIP=${release_zip} -P ${CMAKE_SOURCE_DIR}/cmake/windows-release.cmake
    DEPENDS wadwick-gui ${CMAKE_SOURCE_DIR}/cmake/windows-release.cmake
    COMMENT "Packing release/wadwick-gui-windows-amd64.zip" VERBATIM)
  add_custom_target(wadwick_release ALL DEPENDS ${release_zip})
endif()

if(NOT WADWICK_TESTS)
  return()
endif()

enable_testing()
set(INSTALL_GTEST OFF CACHE BOOL "" FORCE)
add_subdirectory(/usr/src/googletest ${CMAKE_BINARY_DIR}/googletest EXCLUDE_FROM_ALL)

# Helper programs live in tools/ beside the tests; wine shows the Unix root as drive Z:, so a
# program running under it finds them there.
set(tool_dir ${CMAKE_BINARY_DIR}/tools)
if(CMAKE_CROSSCOMPILING)
  set(tool_dir "Z:${tool_dir}")
endif()
# testsupport's helpers and its small programs (one a folder, built as wadwick_<folder>), as in
# the Linux build.
file(GLOB ts_srcs CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/testsupport/*.cpp)
add_library(wadwick_testsupport STATIC ${ts_srcs})
target_include_directories(wadwick_testsupport PUBLIC ${CMAKE_SOURCE_DIR})
target_link_libraries(wadwick_testsupport PUBLIC wadwick_core gtest wadwick::httplib)
target_compile_definitions(wadwick_testsupport PUBLIC WADWICK_TOOL_DIR="${tool_dir}")
file(GLOB tool_dirs LIST_DIRECTORIES true CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/testsupport/*)
foreach(d ${tool_dirs})
  if(NOT IS_DIRECTORY ${d})
    continue()
  endif()
  get_filename_component(name ${d} NAME)
  file(GLOB srcs CONFIGURE_DEPENDS ${d}/*.cpp)
  add_executable(wadwick_${name} ${srcs})
  target_link_libraries(wadwick_${name} PRIVATE wadwick_core)
  # The helpers share a few headers of the test support (testsupport/...).
  target_include_directories(wadwick_${name} PRIVATE ${CMAKE_SOURCE_DIR})
  set_target_properties(wadwick_${name} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/tools)
  add_dependencies(wadwick_testsupport wadwick_${name})
endforeach()

# One test program per package, run whole as one ctest test: each wine process start costs more
# than most tests do, so the cases are not listed one by one.
foreach(pkg ${WADWICK_WINDOWS_PACKAGES})
  file(GLOB tests CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/src/${pkg}/*_test.cpp)
  if(NOT tests)
    continue()
  endif()
  string(REPLACE "/" "_" target "test_${pkg}")
  add_executable(${target} ${tests})
  target_link_libraries(${target} PRIVATE wadwick_core wadwick_testsupport gtest gmock gtest_main)
  add_test(NAME ${pkg} COMMAND ${target} WORKING_DIRECTORY ${CMAKE_BINARY_DIR})
  set_tests_properties(${pkg} PROPERTIES LABELS "${pkg}")
endforeach()

# The desktop program's tests. They run in a wine prefix of their own with an X server in
# memory: the start-up tests start the program with its windows platform, whose windows a close
# request reaches, and a wineserver that began without a display can show no window. The
# shell's own widgets run offscreen; that platform reads fonts only from QT_QPA_FONTDIR, and wine
# hands a Unix variable named WINEQT_* to the program as QT_*.
if(WADWICK_WINDOWS_GUI)
  file(GLOB shell_tests CONFIGURE_DEPENDS ${gui_dir}/*_test.cpp)
  add_executable(test_app_wadwick-gui ${shell_tests} ${gui_dir}/test_main.cpp)
  target_link_libraries(test_app_wadwick-gui PRIVATE wadwick_shell wadwick_testsupport gtest gmock
                        Qt6::Test)
  set_target_properties(test_app_wadwick-gui PROPERTIES AUTOMOC ON)
  # A static Qt links only the default plugin of each kind (here the windows platform).
  qt_import_plugins(test_app_wadwick-gui INCLUDE Qt6::QOffscreenIntegrationPlugin)
  # The shell's integration tests hold more sections than an object file has room for by
  # default.
  target_compile_options(test_app_wadwick-gui PRIVATE -Wa,-mbig-obj)
  add_executable(wadwick-gui-crash-probe WIN32 ${gui_dir}/testprograms/crash_probe.cpp)
  target_link_libraries(wadwick-gui-crash-probe PRIVATE wadwick_shell)
  # The program whose start-up clean-up waits for the test.
  add_executable(wadwick-gui-held-cleanup WIN32 ${gui_dir}/testprograms/held_cleanup.cpp)
  target_link_libraries(wadwick-gui-held-cleanup PRIVATE wadwick_shell)
  add_dependencies(test_app_wadwick-gui wadwick-gui wadwick-gui-crash-probe
                   wadwick-gui-held-cleanup)
  target_compile_definitions(test_app_wadwick-gui PRIVATE
                             WADWICK_GUI_PROGRAM="Z:$<TARGET_FILE:wadwick-gui>"
                             WADWICK_GUI_CRASH_PROBE="Z:$<TARGET_FILE:wadwick-gui-crash-probe>"
                             WADWICK_GUI_HELD_CLEANUP="Z:$<TARGET_FILE:wadwick-gui-held-cleanup>")
  set(display_prefix ${CMAKE_BINARY_DIR}/wineprefix-display)
  add_test(NAME app/wadwick-gui
           COMMAND ${CMAKE_SOURCE_DIR}/scripts/wine-display.sh ${display_prefix}
                   $<TARGET_FILE:test_app_wadwick-gui>
           WORKING_DIRECTORY ${CMAKE_BINARY_DIR})
  set_tests_properties(app/wadwick-gui PROPERTIES LABELS "app/wadwick-gui"
    ENVIRONMENT "WINEQT_QPA_FONTDIR=Z:/usr/share/fonts/truetype/dejavu"
    RESOURCE_LOCK wineprefix-display TIMEOUT 600)

  # The window placement through the system's own record, which only the windows platform has:
  # the tests of it again, in windows of the system's own.
  add_test(NAME app/wadwick-gui.native-placement
           COMMAND ${CMAKE_SOURCE_DIR}/scripts/wine-display.sh ${display_prefix}
                   $<TARGET_FILE:test_app_wadwick-gui> --gtest_filter=NativePlacementTest.*
           WORKING_DIRECTORY ${CMAKE_BINARY_DIR})
  set_tests_properties(app/wadwick-gui.native-placement PROPERTIES LABELS "app/wadwick-gui"
    ENVIRONMENT "WINEQT_QPA_PLATFORM=windows" RESOURCE_LOCK wineprefix-display TIMEOUT 300)

  # The program needs no DLL but Windows' own.
  add_test(NAME app/wadwick-gui.imports
           COMMAND ${CMAKE_COMMAND} -DOBJDUMP=${CMAKE_OBJDUMP} -DEXE=$<TARGET_FILE:wadwick-gui>
                   -P ${CMAKE_SOURCE_DIR}/cmake/check-imports.cmake)
  set_tests_properties(app/wadwick-gui.imports PROPERTIES LABELS "app/wadwick-gui")

  # From end to end, driven as a player would, with the stand-in engine built for Windows.
  add_test(NAME e2e.StandInEngine
           COMMAND ${CMAKE_SOURCE_DIR}/scripts/wine-display.sh ${display_prefix}
                   ${CMAKE_SOURCE_DIR}/scripts/e2e-gui-windows.sh ${CMAKE_BINARY_DIR})
  set_tests_properties(e2e.StandInEngine PROPERTIES LABELS "app/wadwick-gui;e2e" TIMEOUT 300
                       RESOURCE_LOCK wineprefix-display TIMEOUT 600)
endif()
