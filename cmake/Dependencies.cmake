# Third-party libraries. Linux links the system's copies; the Windows build uses
# only Windows' own DLLs, plus header-only libraries copied into an include
# folder of the build tree (the host's /usr/include never reaches the cross
# compiler).

set(ZEVRUN_DEPS_INCLUDE "${CMAKE_BINARY_DIR}/deps/include")
file(MAKE_DIRECTORY "${ZEVRUN_DEPS_INCLUDE}")

# nlohmann-json (Debian nlohmann-json3-dev), header-only.
set(_nlohmann_src "/usr/include/nlohmann")
if(NOT EXISTS "${_nlohmann_src}/json.hpp")
  message(FATAL_ERROR "nlohmann/json.hpp not found: install nlohmann-json3-dev")
endif()
file(COPY "${_nlohmann_src}" DESTINATION "${ZEVRUN_DEPS_INCLUDE}")
add_library(zevrun_nlohmann INTERFACE)
target_include_directories(zevrun_nlohmann SYSTEM INTERFACE "${ZEVRUN_DEPS_INCLUDE}")
target_compile_definitions(zevrun_nlohmann INTERFACE JSON_USE_IMPLICIT_CONVERSIONS=0)

if(WIN32)
  # GoogleTest from the sources of Debian's googletest package.
  if(ZEVRUN_BUILD_TESTS)
    set(gtest_force_shared_crt OFF CACHE BOOL "" FORCE)
    set(INSTALL_GTEST OFF CACHE BOOL "" FORCE)
    add_subdirectory(/usr/src/googletest "${CMAKE_BINARY_DIR}/googletest" EXCLUDE_FROM_ALL SYSTEM)
  endif()
  # The exe runs alone: no libstdc++, libgcc or winpthread DLLs beside it.
  add_link_options(-static -static-libgcc -static-libstdc++)
  add_compile_definitions(UNICODE _UNICODE WIN32_LEAN_AND_MEAN NOMINMAX _WIN32_WINNT=0x0A00)
else()
  find_package(PkgConfig REQUIRED)
  pkg_check_modules(CURL REQUIRED IMPORTED_TARGET libcurl)
  pkg_check_modules(SODIUM REQUIRED IMPORTED_TARGET libsodium)
  pkg_check_modules(LIBSECRET REQUIRED IMPORTED_TARGET libsecret-1)
  pkg_check_modules(GIO REQUIRED IMPORTED_TARGET gio-2.0)
  pkg_check_modules(SQLITE3 REQUIRED IMPORTED_TARGET sqlite3)
  pkg_check_modules(X11 REQUIRED IMPORTED_TARGET x11)
  # The system audio capture: the default sink's monitor (Debian libpulse-dev).
  pkg_check_modules(PULSE REQUIRED IMPORTED_TARGET libpulse)
  find_package(Threads REQUIRED)
  if(ZEVRUN_BUILD_TESTS)
    find_package(GTest REQUIRED)
  endif()
endif()

# The Linux desktop window: GTK 3 and WebKitGTK 4.1 (Debian libgtk-3-dev,
# libwebkit2gtk-4.1-dev).
if(NOT WIN32)
  pkg_check_modules(WEBKITGTK REQUIRED IMPORTED_TARGET gtk+-3.0 webkit2gtk-4.1)
endif()
