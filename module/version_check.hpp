#pragma once

#include <string_view>

namespace vantorel {

// The interpreter line the module is built for; the build refuses any other headers.
inline constexpr std::string_view kSupportedPythonVersion = "3.11";

// True when a Py_GetVersion() string names the supported line: it starts with "3.11" and the
// next character, if any, is not a digit (so "3.110" is refused, "3.11" alone is accepted).
bool is_supported_interpreter(std::string_view runtime_version);

}  // namespace vantorel
