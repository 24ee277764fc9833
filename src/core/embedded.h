// Files compiled into the executable (icons, pages), found by their path.
#pragma once

#include <optional>
#include <span>
#include <string_view>

namespace mivra {

std::optional<std::span<const unsigned char>> EmbeddedFile(std::string_view name);

}  // namespace mivra
