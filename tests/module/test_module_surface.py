"""What importing vantorel gives: its attributes, their order, and the functions' signatures."""

from __future__ import annotations

import importlib.metadata
import subprocess
import sys
import types
from pathlib import Path

import pytest

import vantorel
from tests.module.hosting import ENTRIES, FUNCTION_NAMES

MODULE_DOC = (
    "\n"
    "        vantorel plugin\n"
    "        -----------------------\n"
    "        .. currentmodule:: vantorel\n"
    "        .. autosummary::\n"
    "           :toctree: _generate\n"
    "           export_spell\n"
    "    "
)


def test_version_is_the_package_version_and_docstring() -> None:
    # One version for the package and the module, given to the module by the build.
    assert vantorel.__version__ == importlib.metadata.version("vantorel") == "16.0.0.8"
    assert vantorel.__doc__ == MODULE_DOC
    assert vantorel.__doc__.count("\n") == 7 and vantorel.__doc__.endswith("\n    ")


def test_attributes_are_the_five_functions_beside_what_every_extension_module_has() -> None:
    every_extension_module = set(dir(types.ModuleType("any"))) | {"__file__"}
    assert set(dir(vantorel)) == every_extension_module | {"__version__", *FUNCTION_NAMES}


def test_functions_are_registered_in_order_then_the_version() -> None:
    names = list(vars(vantorel))
    loaders = [name for name in names if name.startswith("load_")]
    assert loaders == FUNCTION_NAMES
    assert names.index("__version__") > names.index(FUNCTION_NAMES[-1])


@pytest.mark.parametrize("name", FUNCTION_NAMES)
def test_function_docstring_is_signature_and_name(name: str) -> None:
    function = getattr(vantorel, name)
    assert function.__name__ == name
    assert function.__module__ == "vantorel"
    assert function.__doc__ == f"{name}(arg0: object) -> object\n\n{name}\n"


@pytest.mark.parametrize("name", FUNCTION_NAMES)
@pytest.mark.parametrize(
    ("args", "kwargs"),
    [((), {}), (({}, {}), {}), ((), {"scope": {}}), (({},), {"extra": 1})],
    ids=["no argument", "two arguments", "keyword", "extra keyword"],
)
def test_other_calls_are_refused_by_the_binding_library(
    name: str, args: tuple, kwargs: dict
) -> None:
    with pytest.raises(TypeError, match=rf"^{name}\(\): incompatible function arguments\."):
        getattr(vantorel, name)(*args, **kwargs)


def test_imports_in_a_fresh_interpreter() -> None:
    # The init runs once per interpreter; this one has already run it.
    probe = "import vantorel; print(vantorel.__version__, len(vantorel.__doc__))"
    result = subprocess.run(
        [sys.executable, "-c", probe], capture_output=True, text=True, timeout=60, check=True
    )
    assert result.stdout.split() == [vantorel.__version__, str(len(MODULE_DOC))]


SUBINTERPRETER_IMPORT = """
import _testcapi
first = _testcapi.run_in_subinterp("import vantorel")
import vantorel
after = _testcapi.run_in_subinterp("import vantorel; assert vantorel.__version__")
print(first, after, flush=True)
"""


def test_a_subinterpreter_imports_after_the_main_one_and_never_hangs_first() -> None:
    # mod_wsgi's default imports in a subinterpreter: a first import there is refused with
    # an ImportError (its traceback on standard error), not a wait for ever on the lock
    result = subprocess.run(
        [sys.executable, "-c", SUBINTERPRETER_IMPORT], capture_output=True, text=True, timeout=60
    )
    assert result.stdout.split() == ["-1", "0"], result.stderr
    assert "ImportError: vantorel must be imported in the main interpreter" in result.stderr


def test_describe_lists_every_entry_with_its_class() -> None:
    result = subprocess.run(
        [sys.executable, "-m", "sources.describe"],
        cwd=Path(__file__).resolve().parents[2],
        capture_output=True,
        text=True,
        timeout=60,
        check=True,
    )
    rows = [line.split()[:3] for line in result.stdout.splitlines()[2:]]
    assert [row[:2] for row in rows] == [[name, cls] for name, cls, _ in ENTRIES]
    assert result.stdout.startswith(f"vantorel {vantorel.__version__} ")


def test_import_holds_no_extra_reference_to_the_module() -> None:
    # Against a plain module bound the same way; a single-phase extension module is also kept
    # by the interpreter's table of such modules, hence the one more reference.
    probe = (
        "import sys, types, vantorel\n"
        "plain = sys.modules['plain'] = types.ModuleType('plain')\n"
        "print(sys.getrefcount(vantorel) - sys.getrefcount(plain))\n"
    )
    result = subprocess.run(
        [sys.executable, "-c", probe], capture_output=True, text=True, timeout=60, check=True
    )
    assert result.stdout.strip() == "1"
