#pragma once

#include <pybind11/pybind11.h>

#include <span>
#include <string>

#include "controller_entry.hpp"

namespace vantorel {

// Joins stored pieces in order and undoes the store's quote escaping: backslash-quote back to
// a quote first, then the placeholder back to backslash-quote, so that the backslash-quotes the
// second step produces survive. Throws std::length_error("basic_string::append") when the
// joined text would exceed what a std::string can hold.
std::string restore_source(std::span<const char* const> pieces);

// The routine behind every load function: executes the entry's text with the calling frame's
// globals as globals and `scope` (a dict, or anything dict() accepts) as locals, and returns
// the class the text bound there under the entry's class name. Keeps nothing between calls.
pybind11::object load_controller(const ControllerEntry& entry, const pybind11::object& scope);

}  // namespace vantorel
