# Third-party libraries come from Debian's packages (see scripts/install-deps.sh).
find_package(Threads REQUIRED)
if(WIN32)
  # Every Windows program of the build, tests included, runs without DLLs of
  # the toolchain next to it, under Wine as on a bare system.
  set(ZLIB_USE_STATIC_LIBS ON)
  add_link_options(-static -static-libgcc -static-libstdc++)
endif()
find_package(ZLIB REQUIRED)

# Header-only libraries from Debian's packages. A cross build cannot put the
# host's /usr/include on its path, so each library's own folder or header is
# exposed through a folder of links.
set(MIVRA_HEADERS_INCLUDE ${CMAKE_BINARY_DIR}/third_party/include)
file(MAKE_DIRECTORY ${MIVRA_HEADERS_INCLUDE})
function(mivra_header_only target)
  cmake_parse_arguments(ARG "" "" "ENTRIES" ${ARGN})
  foreach(entry IN LISTS ARG_ENTRIES)
    # entry: <path below /usr/include>
    if(NOT EXISTS /usr/include/${entry})
      message(FATAL_ERROR "/usr/include/${entry} is missing: run scripts/install-deps.sh")
    endif()
    get_filename_component(dir ${MIVRA_HEADERS_INCLUDE}/${entry} DIRECTORY)
    file(MAKE_DIRECTORY ${dir})
    file(CREATE_LINK /usr/include/${entry} ${MIVRA_HEADERS_INCLUDE}/${entry} SYMBOLIC)
  endforeach()
  add_library(${target} INTERFACE)
  target_include_directories(${target} SYSTEM INTERFACE ${MIVRA_HEADERS_INCLUDE})
endfunction()

mivra_header_only(mivra_json ENTRIES nlohmann)
mivra_header_only(mivra_stb ENTRIES stb)
mivra_header_only(mivra_httplib ENTRIES httplib.h)

# Sockets of the loopback web server.
add_library(mivra_socket_libs INTERFACE)
if(WIN32)
  target_link_libraries(mivra_socket_libs INTERFACE ws2_32 bcrypt)
endif()

add_library(mivra_platform_libs INTERFACE)
if(WIN32)
  target_link_libraries(mivra_platform_libs INTERFACE user32 gdi32 shell32 ole32 comctl32 advapi32 comdlg32)
  # Version resources (the WebView2 runtime's library).
  target_link_libraries(mivra_platform_libs INTERFACE version)
  # The HTTPS client of downloads.
  target_link_libraries(mivra_platform_libs INTERFACE winhttp)
  # The Credential Manager, which keeps an upload's token.
  target_link_libraries(mivra_platform_libs INTERFACE advapi32)
  # The update's checks of a downloaded build: CNG signatures, Authenticode.
  target_link_libraries(mivra_platform_libs INTERFACE bcrypt wintrust crypt32)
  target_link_options(mivra_platform_libs INTERFACE -static -static-libgcc -static-libstdc++)
else()
  find_package(PkgConfig REQUIRED)
  pkg_check_modules(GTK3 REQUIRED IMPORTED_TARGET gtk+-3.0)
  pkg_check_modules(X11LIBS REQUIRED IMPORTED_TARGET x11 xext xrandr xtst xfixes xcb)
  target_link_libraries(mivra_platform_libs INTERFACE PkgConfig::GTK3 PkgConfig::X11LIBS)
  # Linked only into the web engine module, never into the program.
  pkg_check_modules(WEBKIT REQUIRED IMPORTED_TARGET webkit2gtk-4.1)
  # The HTTPS client of downloads.
  pkg_check_modules(CURL REQUIRED IMPORTED_TARGET libcurl)
  target_link_libraries(mivra_platform_libs INTERFACE PkgConfig::CURL)
  # The credential store of an upload's token (the Secret Service).
  pkg_check_modules(LIBSECRET REQUIRED IMPORTED_TARGET libsecret-1)
  target_link_libraries(mivra_platform_libs INTERFACE PkgConfig::LIBSECRET)
  # The update's release signature check.
  pkg_check_modules(LIBCRYPTO REQUIRED IMPORTED_TARGET libcrypto)
  target_link_libraries(mivra_platform_libs INTERFACE PkgConfig::LIBCRYPTO)
  # Sound capture and the device lists.
  pkg_check_modules(PULSE REQUIRED IMPORTED_TARGET libpulse)
  target_link_libraries(mivra_platform_libs INTERFACE PkgConfig::PULSE)
endif()

if(MIVRA_TESTS)
  if(CMAKE_CROSSCOMPILING)
    # Debian ships GoogleTest's source; the cross build compiles it itself.
    set(gtest_disable_pthreads OFF CACHE BOOL "" FORCE)
    set(INSTALL_GTEST OFF CACHE BOOL "" FORCE)
    add_subdirectory(/usr/src/googletest ${CMAKE_BINARY_DIR}/googletest EXCLUDE_FROM_ALL)
    if(NOT TARGET GTest::gtest)  # GoogleTest 1.11 and later make these names themselves
      add_library(GTest::gtest ALIAS gtest)
      add_library(GTest::gtest_main ALIAS gtest_main)
      add_library(GTest::gmock ALIAS gmock)
    endif()
  else()
    find_package(GTest REQUIRED)
  endif()
  include(GoogleTest)
endif()
