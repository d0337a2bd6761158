#pragma once

#include <span>

#include "controller_entry.hpp"

namespace vantorel::store {

// The five controllers the module carries, in registration order (sources/generated/).
std::span<const ControllerEntry> controller_entries();

}  // namespace vantorel::store
