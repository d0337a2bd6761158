#pragma once

#include <span>

namespace vantorel {

// One load function of the module: its name, the class its text defines, and the stored
// pieces of that text in order (NUL-terminated UTF-8, quotes escaped).
struct ControllerEntry {
    const char* function_name;
    const char* class_name;
    std::span<const char* const> pieces;
};

}  // namespace vantorel
