// The vantorel extension module: its init function registers one load function per stored
// controller. The init follows pybind11's PYBIND11_MODULE step for step, except that a failure to
// create the module fails the import instead of escaping the C entry point as a C++ exception.

#include <pybind11/pybind11.h>

#include <string>
#include <string_view>

#include "controller_store.hpp"
#include "loader.hpp"
#include "version_check.hpp"

namespace py = pybind11;

static_assert(PY_MAJOR_VERSION == 3 && PY_MINOR_VERSION == 11, "vantorel targets CPython 3.11");

namespace vantorel {
namespace {

constexpr const char* kModuleName = "vantorel";
// The package version, given by the build (pyproject.toml's).
constexpr const char* kModuleVersion = VANTOREL_VERSION;
// Kept exactly as published, the four trailing spaces included (it names export_spell, which
// the module does not have).
constexpr std::string_view kModuleDoc =
    "\n"
    "        vantorel plugin\n"
    "        -----------------------\n"
    "        .. currentmodule:: vantorel\n"
    "        .. autosummary::\n"
    "           :toctree: _generate\n"
    "           export_spell\n"
    "    ";

// Returns the new module owning exactly one reference. create_extension_module hands back a
// borrowed view (its own extra reference) of PyModule_Create's reference; dropping the extra one
// leaves a single owner, so the import gets one reference and a module that fails to fill is
// freed rather than leaked.
py::module_ create_module(py::module_::module_def& definition) {
    PyObject* created =
        py::module_::create_extension_module(kModuleName, nullptr, &definition).release().ptr();
    Py_DECREF(created);
    return py::reinterpret_steal<py::module_>(created);
}

void fill_module(py::module_& module) {
    module.doc() = py::str(kModuleDoc.data(), kModuleDoc.size());
    for (const ControllerEntry& entry : store::controller_entries()) {
        const ControllerEntry* bound = &entry;
        module.def(
            entry.function_name,
            [bound](const py::object& scope) { return load_controller(*bound, scope); },
            entry.function_name);
    }
    module.attr("__version__") = py::str(kModuleVersion);
}

}  // namespace
}  // namespace vantorel

PYBIND11_PLUGIN_IMPL(vantorel) {
    const char* runtime_version = Py_GetVersion();
    if (!vantorel::is_supported_interpreter(runtime_version)) {
        PyErr_Format(PyExc_ImportError,
                     "Python version mismatch: module was compiled for Python %s, "
                     "but the interpreter version is incompatible: %s.",
                     std::string(vantorel::kSupportedPythonVersion).c_str(), runtime_version);
        return nullptr;
    }
    // pybind11 sets up its internals through PyGILState_Ensure, which knows only the main
    // interpreter: a first import in a subinterpreter would wait for ever on the lock it holds.
    // Once the main interpreter has the module, subinterpreters reuse its saved copy.
    if (PyInterpreterState_Get() != PyInterpreterState_Main()) {
        PyErr_SetString(PyExc_ImportError,
                        "vantorel must be imported in the main interpreter before any other");
        return nullptr;
    }
    PYBIND11_ENSURE_INTERNALS_READY
    static py::module_::module_def definition;
    py::module_ module;
    try {
        module = vantorel::create_module(definition);
    } catch (py::error_already_set& error) {
        error.restore();
        return nullptr;
    } catch (const std::exception& error) {
        py::set_error(PyExc_ImportError, error.what());
        return nullptr;
    }
    try {
        vantorel::fill_module(module);
        return module.release().ptr();
    }
    PYBIND11_CATCH_INIT_EXCEPTIONS
}
