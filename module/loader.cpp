#include "loader.hpp"

#include <pybind11/eval.h>

#include <stdexcept>
#include <string_view>
#include <vector>

#include "string_replace.hpp"

namespace py = pybind11;

namespace vantorel {
namespace {

constexpr std::string_view kEscapedQuote = "\\\"";
constexpr std::string_view kQuote = "\"";
constexpr std::string_view kPlaceholder = "origin_slash_quoate";

}  // namespace

std::string restore_source(std::span<const char* const> pieces) {
    std::vector<std::string_view> parts(pieces.begin(), pieces.end());
    std::string text;
    for (const std::string_view part : parts) {
        if (part.size() > text.max_size() - text.size()) {
            throw std::length_error("basic_string::append");
        }
        text.append(part);
    }
    string_replace(text, kEscapedQuote, kQuote);
    string_replace(text, kPlaceholder, kEscapedQuote);
    return text;
}

py::object load_controller(const ControllerEntry& entry, const py::object& scope) {
    // A dict (or subclass) is used as is, so the caller sees the class bound in it; anything
    // else goes through dict(), whose TypeError reaches the caller before anything runs.
    const py::dict namespace_dict(scope);
    const py::str source(restore_source(entry.pieces));
    // pybind11's exec puts the coding line in front and runs the text as a file input.
    py::exec(source, py::globals(), namespace_dict);
    return namespace_dict[py::str(entry.class_name)];
}

}  // namespace vantorel
