/*
 * Helpers the tests share for reading repository files and for counting UTF-8 characters and
 * substring occurrences.
 */
#pragma once

#include <cstddef>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <string>
#include <string_view>

namespace vantorel::testing_support {

inline std::string read_file(const std::string& path) {
    // Binary mode keeps bytes untranslated, so the read text compares byte for byte with the
    // restored source.
    std::ifstream file(path, std::ios::binary);
    if (!file) {
        throw std::runtime_error("cannot read " + path);
    }
    return {std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
}

inline std::string repository_path(std::string_view relative) {
    // VANTOREL_SOURCE_DIR must be defined by the build.
    return std::string(VANTOREL_SOURCE_DIR) + "/" + std::string(relative);
}

// Characters of a UTF-8 text: every byte that does not continue a multi-byte sequence.
inline std::size_t count_characters(std::string_view text) {
    std::size_t count = 0;
    for (const char byte : text) {
        // Example: 说 is three bytes, two of them continuation bytes, so it counts once.
        count += (static_cast<unsigned char>(byte) & 0xC0) != 0x80;
    }
    return count;
}

inline std::size_t count_occurrences(std::string_view text, std::string_view pattern) {
    std::size_t count = 0;
    for (auto at = text.find(pattern); at != std::string_view::npos;
         at = text.find(pattern, at + pattern.size())) {
        ++count;
    }
    return count;
}

}  // namespace vantorel::testing_support
