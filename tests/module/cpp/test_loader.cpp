// The loader on synthetic texts generated into a store of their own (tests/module/fixtures).
#include <gtest/gtest.h>
#include <pybind11/eval.h>
#include <pybind11/pybind11.h>

#include <span>
#include <stdexcept>
#include <string>
#include <string_view>

#include "controller_entry.hpp"
#include "loader.hpp"
#include "test_support.hpp"

namespace py = pybind11;
using namespace py::literals;
using namespace vantorel::testing_support;

namespace vantorel::fixture_store {
// Table of the fixture store, generated the same way as the module's store but from the test
// fixture texts; entries are looked up by class name, not by index.
std::span<const ControllerEntry> controller_entries();
}  // namespace vantorel::fixture_store

namespace {

// Linear search comparing the text of each class name; throwing logic_error makes a misnamed
// fixture fail the test instead of yielding a bad reference.
const vantorel::ControllerEntry& fixture(std::string_view class_name) {
    for (const auto& entry : vantorel::fixture_store::controller_entries()) {
        if (class_name == entry.class_name) {
            return entry;
        }
    }
    throw std::logic_error("no fixture entry " + std::string(class_name));
}

// A host module's globals: the framework's base class and the names the probe text uses.
py::dict host_globals(const char* module_name) {
    // __name__ becomes the loaded class's __module__, and __builtins__ lets the executed text call
    // builtins such as type and len.
    py::dict globals("__name__"_a = module_name,
                     "__builtins__"_a = py::module_::import("builtins"));
    py::exec(R"(
import types
http = types.SimpleNamespace(Controller=type("Controller", (), {}))
loads = []
def record_load():
    loads.append(1)
    return len(loads)
helper_name = "from the host module"
)",
             globals);
    return globals;
}

// Calls the probe's loader from Python code whose globals are `globals`.
py::object load_from_python(py::dict globals, const py::object& scope) {
    // The entry's address is captured, so the Python-callable wrapper refers to the table entry
    // without copying it.
    const auto* entry = &fixture("ProbeController");
    globals["load"] = py::cpp_function([entry](const py::object& argument) {
        return vantorel::load_controller(*entry, argument);
    });
    globals["scope"] = scope;
    // Running the call from Python code gives load_controller a live frame, so pybind11's
    // globals() returns this dict.
    py::exec("loaded_class = load(scope)", globals);
    return globals["loaded_class"];
}

// Pointer identity, like Python's is; comparing with == would go through __eq__.
bool same_object(const py::handle& left, const py::handle& right) {
    return left.ptr() == right.ptr();
}

TEST(FixtureStore, TextWithEscapesSurvivesTheGeneratorAndTheLoader) {
    const auto& entry = fixture("QuotedController");
    const std::string text =
        read_file(repository_path("tests/module/fixtures/quoted_controller.txt"));
    // More than three pieces means joining across piece boundaries is actually exercised.
    ASSERT_GT(entry.pieces.size(), 3U);
    EXPECT_EQ(vantorel::restore_source(entry.pieces), text);
}

TEST(Loader, CalledFromPythonUsesTheCallersGlobals) {
    py::dict globals = host_globals("host_probe");
    py::dict scope("only_in_namespace"_a = 1);
    py::object cls = load_from_python(globals, scope);

    // The class is bound in the given scope, while its module name and its methods' globals come
    // from the caller's dict, and its base resolves through the caller's http.
    EXPECT_TRUE(same_object(scope["ProbeController"], cls));
    EXPECT_EQ(cls.attr("__module__").cast<std::string>(), "host_probe");
    EXPECT_TRUE(same_object(cls.attr("from_globals").attr("__globals__"), globals));
    EXPECT_EQ(cls().attr("from_globals")().cast<std::string>(), "from the host module");
    EXPECT_EQ(cls.attr("loaded").cast<int>(), 1);
    EXPECT_EQ(cls.attr("marker").cast<std::string>(), "他说\"好\"");
    EXPECT_TRUE(
        same_object(cls.attr("__bases__")[py::int_(0)], globals["http"].attr("Controller")));
}

TEST(Loader, NamespaceReachesTheBaseClassButNotTheMethods) {
    py::dict globals = host_globals("host_probe");
    py::object namespace_http = py::module_::import("types").attr("SimpleNamespace")(
        "Controller"_a = py::eval("type('NamespaceController', (), {})"));
    // http is removed from the globals so that the base class can only have come from the
    // namespace.
    PyDict_DelItemString(globals.ptr(), "http");
    py::dict scope("http"_a = namespace_http, "only_in_namespace"_a = 1);

    py::object cls = load_from_python(globals, scope);

    EXPECT_TRUE(same_object(cls.attr("__bases__")[py::int_(0)], namespace_http.attr("Controller")));
    try {
        // Class-body lookups see the locals dict, but functions defined there resolve free names
        // in the globals only, so a name present only in the namespace raises NameError.
        cls().attr("from_namespace")();
        FAIL() << "a method resolved a name bound only in the namespace";
    } catch (py::error_already_set& error) {
        EXPECT_TRUE(error.matches(PyExc_NameError)) << error.what();
    }
}

TEST(Loader, WithoutAPythonFrameUsesMainModuleGlobals) {
    py::dict main_globals = py::module_::import("__main__").attr("__dict__");
    py::dict host = host_globals("__main__");
    for (const auto name : {"http", "record_load", "loads", "helper_name"}) {
        main_globals[name] = host[name];
    }
    // Called from C++ with no Python frame, pybind11's globals() falls back to __main__'s dict,
    // into which the names the probe needs were copied above.
    py::object cls = vantorel::load_controller(fixture("ProbeController"), py::dict());

    EXPECT_EQ(cls.attr("__module__").cast<std::string>(), "__main__");
    EXPECT_TRUE(same_object(cls.attr("from_globals").attr("__globals__"), main_globals));
}

TEST(Loader, EveryCallExecutesAgainAndReturnsANewClass) {
    py::dict globals = host_globals("host_probe");
    py::object first = load_from_python(globals, py::dict());
    py::object second = load_from_python(globals, py::dict());
    EXPECT_FALSE(same_object(first, second));
    // The shared loads list counts executions: the second load runs the text again and sees 2.
    EXPECT_EQ(second.attr("loaded").cast<int>(), 2);
}

TEST(Loader, RefusedNamespaceRaisesBeforeAnythingRuns) {
    py::dict globals = host_globals("host_probe");
    try {
        load_from_python(globals, py::int_(7));
        FAIL() << "an integer was accepted as a namespace";
    } catch (py::error_already_set& error) {
        EXPECT_TRUE(error.matches(PyExc_TypeError)) << error.what();
    }
    // The dict() conversion fails before exec, so record_load never ran and loads stays empty.
    EXPECT_EQ(py::len(globals["loads"]), 0U);
}

TEST(Loader, SyntaxErrorCountsTheCodingLine) {
    const std::string text =
        read_file(repository_path("tests/module/fixtures/broken_controller.txt"));
    const std::string_view before_error(text.data(), text.find("(]"));
    const auto expected_line = static_cast<long>(count_occurrences(before_error, "\n")) + 2;

    py::dict globals = host_globals("host_probe");
    globals["load"] = py::cpp_function([](const py::object& scope) {
        return vantorel::load_controller(fixture("BrokenController"), scope);
    });
    try {
        py::exec("load({})", globals);
        FAIL() << "a text that does not compile was executed";
    } catch (py::error_already_set& error) {
        ASSERT_TRUE(error.matches(PyExc_SyntaxError)) << error.what();
        EXPECT_EQ(error.value().attr("lineno").cast<long>(), expected_line);
    }
}

TEST(Loader, MissingClassRaisesKeyErrorWithItsName) {
    try {
        vantorel::load_controller(fixture("EmptyController"), py::dict());
        FAIL() << "an entry whose text binds no class returned something";
    } catch (py::error_already_set& error) {
        ASSERT_TRUE(error.matches(PyExc_KeyError)) << error.what();
        // Indexing the namespace with a missing key raises KeyError carrying the class name as its
        // first argument.
        EXPECT_EQ(error.value().attr("args")[py::int_(0)].cast<std::string>(), "EmptyController");
    }
}

}  // namespace
