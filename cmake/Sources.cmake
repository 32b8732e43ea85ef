# Collects the sources under a folder for the platform being built: files named
# *_windows.cpp (or *_windows_test.cpp, *_windows_concurrency_test.cpp) build
# only for Windows, *_linux.cpp (and so on) only for Linux, the rest
# everywhere. New files are picked up at the next configure.
function(zevrun_collect_sources out dir pattern)
  file(GLOB_RECURSE _all CONFIGURE_DEPENDS "${dir}/${pattern}")
  set(_kept)
  foreach(_f IN LISTS _all)
    get_filename_component(_name "${_f}" NAME_WE)
    # The OS is the last word of the name, before a final "_test" or
    # "_concurrency_test" ("top_windows_linux.cpp" is Linux's,
    # "http_windows_test.cpp" and "secrets_windows_concurrency_test.cpp" Windows').
    string(REGEX REPLACE "(_concurrency)?_test$" "" _name "${_name}")
    if(_name MATCHES "_windows$" AND NOT WIN32)
      continue()
    endif()
    if(_name MATCHES "_linux$" AND WIN32)
      continue()
    endif()
    list(APPEND _kept "${_f}")
  endforeach()
  set(${out} ${_kept} PARENT_SCOPE)
endfunction()
