# Turns the page folder and the bridge script into a C++ source, so the page is
# part of the executable. Run as a script:
#   cmake -DPAGE_DIR=<folder> -DBRIDGE_SCRIPT=<bridge.js> -DOUTPUT=<file.cpp> -P EmbedFiles.cmake
# Every byte is written as a \x escape inside string literals, which keeps
# binary files (PNGs) intact and works with every compiler we use.

foreach(_required PAGE_DIR BRIDGE_SCRIPT OUTPUT)
  if(NOT DEFINED ${_required})
    message(FATAL_ERROR "EmbedFiles.cmake needs -D${_required}=...")
  endif()
endforeach()

# The type a browser needs to treat each file right; text gets its charset.
# (The table holds no ";": CMake would split the entry there.)
function(zevrun_mime_type out path)
  get_filename_component(_ext "${path}" LAST_EXT)
  string(TOLOWER "${_ext}" _ext)
  set(_types
    ".html=text/html"
    ".htm=text/html"
    ".js=text/javascript"
    ".mjs=text/javascript"
    ".css=text/css"
    ".json=application/json"
    ".map=application/json"
    ".txt=text/plain"
    ".svg=image/svg+xml"
    ".png=image/png"
    ".jpg=image/jpeg"
    ".jpeg=image/jpeg"
    ".gif=image/gif"
    ".webp=image/webp"
    ".ico=image/x-icon"
    ".woff=font/woff"
    ".woff2=font/woff2"
    ".ttf=font/ttf"
    ".otf=font/otf"
    ".wav=audio/wav"
    ".mp3=audio/mpeg")
  set(_type "application/octet-stream")
  foreach(_pair IN LISTS _types)
    string(FIND "${_pair}" "=" _eq)
    string(SUBSTRING "${_pair}" 0 ${_eq} _key)
    if(_key STREQUAL _ext)
      math(EXPR _start "${_eq} + 1")
      string(SUBSTRING "${_pair}" ${_start} -1 _type)
      break()
    endif()
  endforeach()
  if(_type MATCHES "^text/")
    string(APPEND _type "; charset=utf-8")
  endif()
  set(${out} "${_type}" PARENT_SCOPE)
endfunction()

# A file's bytes as a sequence of string literals, 64 bytes to a line.
function(zevrun_cpp_literal out file)
  file(READ "${file}" _hex HEX)
  string(REPEAT "[0-9a-f]" 128 _line)
  string(REGEX REPLACE "(${_line})" "\\1\n" _hex "${_hex}")
  string(REGEX REPLACE "([0-9a-f][0-9a-f])" "\\\\x\\1" _hex "${_hex}")
  string(REGEX REPLACE "\n$" "" _hex "${_hex}")
  string(REPLACE "\n" "\"\n    \"" _hex "${_hex}")
  set(${out} "    \"${_hex}\"" PARENT_SCOPE)
endfunction()

file(GLOB_RECURSE _files RELATIVE "${PAGE_DIR}" "${PAGE_DIR}/*")
list(SORT _files)

set(_src "// Generated from the page folder by cmake/EmbedFiles.cmake; do not edit.\n")
string(APPEND _src "#include <array>\n#include <span>\n#include <string_view>\n\n#include \"shell/page_files.h\"\n\n")
string(APPEND _src "namespace shell {\nnamespace {\n\n")
string(APPEND _src "using namespace std::string_view_literals;\n\n")

set(_index 0)
set(_table "")
foreach(_rel IN LISTS _files)
  zevrun_cpp_literal(_literal "${PAGE_DIR}/${_rel}")
  zevrun_mime_type(_type "${_rel}")
  string(APPEND _src "// ${_rel}\nconstexpr std::string_view kFile${_index} =\n${_literal}sv;\n\n")
  string(APPEND _table "    PageFile{\"${_rel}\"sv, \"${_type}\"sv, kFile${_index}},\n")
  math(EXPR _index "${_index} + 1")
endforeach()
list(LENGTH _files _count)
if(_count EQUAL 0)
  message(FATAL_ERROR "EmbedFiles.cmake: ${PAGE_DIR} holds no files")
endif()

zevrun_cpp_literal(_bridge "${BRIDGE_SCRIPT}")
string(APPEND _src "constexpr std::string_view kBridgeScript =\n${_bridge}sv;\n\n")
string(APPEND _src "constexpr std::array<PageFile, ${_count}> kFiles{{\n${_table}}};\n\n")
string(APPEND _src "}  // namespace\n\n")
string(APPEND _src "std::span<const PageFile> PageFiles() { return kFiles; }\n\n")
string(APPEND _src "std::string_view BridgeScript() { return kBridgeScript; }\n\n")
string(APPEND _src "}  // namespace shell\n")

file(WRITE "${OUTPUT}" "${_src}")
