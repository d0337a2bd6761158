#include "string_replace.hpp"

#include <stdexcept>

namespace vantorel {

void string_replace(std::string& text, std::string_view pattern, std::string_view replacement) {
    if (pattern.empty()) {
        // Every position matches an empty pattern: there is no sensible result.
        throw std::invalid_argument("string_replace: empty pattern");
    }
    std::string::size_type match = text.find(pattern);
    if (match == std::string::npos) {
        return;
    }
    // Building the result in one pass keeps the cost linear in the text; replacing in place
    // would move the tail once per occurrence.
    std::string result;
    result.reserve(text.size());
    std::string::size_type copied = 0;
    do {
        result.append(text, copied, match - copied);
        result.append(replacement);
        copied = match + pattern.size();
        match = text.find(pattern, copied);
    } while (match != std::string::npos);
    result.append(text, copied, std::string::npos);
    text.swap(result);
}

}  // namespace vantorel
