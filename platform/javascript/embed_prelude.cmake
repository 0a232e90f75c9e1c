# Writes the prelude's JavaScript into a C++ source, at build time:
#   cmake -DSOURCE=out.cpp -DSCRIPT=out.js "-DINPUTS=a.js;b.js" -P embed_prelude.cmake
# The prelude is one function expression, `(function (natives) { ... })`, whose body is the
# INPUTS in their order, byte for byte. SOURCE defines js::jsPrelude() with each file as a raw
# string literal, under a delimiter that does not occur in it; SCRIPT receives the same text,
# for tools that check the prelude outside the engine.
cmake_minimum_required(VERSION 3.25)

set(opening "(function (natives) {\n")
set(closing "})")

set(script "${opening}")
set(literals "")
foreach(input IN LISTS INPUTS)
  file(READ "${input}" text)
  string(APPEND script "${text}")
  # The shortest delimiter "JS", "JS1", "JS2", ... whose closing sequence is not in the text.
  set(delimiter "JS")
  set(suffix 0)
  string(FIND "${text}" ")${delimiter}\"" found)
  while(NOT found EQUAL -1)
    math(EXPR suffix "${suffix} + 1")
    set(delimiter "JS${suffix}")
    string(FIND "${text}" ")${delimiter}\"" found)
  endwhile()
  get_filename_component(name "${input}" NAME)
  string(APPEND literals "    // ${name}\n    R\"${delimiter}(${text})${delimiter}\"\n")
endforeach()
string(APPEND script "${closing}")

set(source "// Made at build time by platform/javascript/embed_prelude.cmake from
// platform/javascript/prelude/*.js: edit those files, not this one.
#include \"platform/javascript/js_prelude.h\"

namespace js {

namespace {

constexpr std::string_view kPrelude =
    R\"JS(${opening})JS\"
${literals}    R\"JS(${closing})JS\";

}  // namespace

std::string_view jsPrelude() { return kPrelude; }

}  // namespace js
")

file(WRITE "${SOURCE}" "${source}")
file(WRITE "${SCRIPT}" "${script}")
