/*
 * Checks a Py_GetVersion() string against the supported line by prefix, then refuses it when the
 * prefix continues with another digit, as in "3.110".
 */
#include "version_check.hpp"

namespace vantorel {

bool is_supported_interpreter(std::string_view runtime_version) {
    if (!runtime_version.starts_with(kSupportedPythonVersion)) {
        return false;
    }
    if (runtime_version.size() == kSupportedPythonVersion.size()) {
        return true;
    }
    const char next = runtime_version[kSupportedPythonVersion.size()];
    return next < '0' || next > '9';
}

}  // namespace vantorel
