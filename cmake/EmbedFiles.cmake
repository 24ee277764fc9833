# Writes OUT: a C++ source holding the bytes of every file named in LIST, one
# "<name>=<file>" line each, found by its name.
file(STRINGS ${LIST} lines)
set(arrays "")
set(entries "")
set(index 0)
foreach(entry IN LISTS lines)
  if(entry STREQUAL "")
    continue()
  endif()
  string(REGEX REPLACE "=.*$" "" name "${entry}")
  string(REGEX REPLACE "^[^=]*=" "" f "${entry}")
  file(READ ${f} hex HEX)
  string(LENGTH "${hex}" hexlen)
  math(EXPR size "${hexlen} / 2")
  string(REGEX REPLACE "([0-9a-f][0-9a-f])" "0x\\1," bytes "${hex}")
  string(APPEND arrays "alignas(8) const unsigned char kData${index}[] = {${bytes}0};\n")
  string(APPEND entries "    {\"${name}\", kData${index}, ${size}},\n")
  math(EXPR index "${index} + 1")
endforeach()
file(WRITE ${OUT}.tmp "// Generated from the project's asset files; do not edit.
#include \"core/embedded.h\"

#include <cstring>

namespace mivra {
namespace {
${arrays}
struct Entry {
    const char* name;
    const unsigned char* data;
    size_t size;
};
const Entry kEntries[] = {
${entries}    {nullptr, nullptr, 0},
};
}  // namespace

std::optional<std::span<const unsigned char>> EmbeddedFile(std::string_view name) {
    for (const Entry* e = kEntries; e->name; ++e) {
        if (name == e->name) return std::span<const unsigned char>(e->data, e->size);
    }
    return std::nullopt;
}

}  // namespace mivra
")
file(RENAME ${OUT}.tmp ${OUT})
