#pragma once

#include <string>
#include <string_view>

namespace vantorel {

// Replaces every occurrence of `pattern` in `text`, left to right and without overlap. Text a
// replacement inserts is never searched again, so a replacement that contains the pattern
// still ends after one pass. Throws std::invalid_argument for an empty pattern.
void string_replace(std::string& text, std::string_view pattern, std::string_view replacement);

}  // namespace vantorel
