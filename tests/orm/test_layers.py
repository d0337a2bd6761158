"""The records layer imports in one direction: sql, domains and ordering, fields, models,
registry and environment.  Types that point back are imported for type checking only."""

from __future__ import annotations

import ast
from pathlib import Path

import vantorel_host.web.orm as orm

PACKAGE = Path(orm.__file__).parent
# bottom to top; a module imports at run time only from its rank or lower ones
RANKS = {
    "sql": 0,
    "exceptions": 0,
    "api": 0,
    "domains": 1,
    "ordering": 1,
    "fields": 2,
    "grouping": 3,
    "recompute": 3,
    "x2many": 3,
    "models": 4,
    "config_parameter": 5,
    "registry": 6,
    "environment": 6,
}


def _is_type_checking(node: ast.If) -> bool:
    return isinstance(node.test, ast.Name) and node.test.id == "TYPE_CHECKING"


def _local_imports(tree: ast.Module) -> tuple[set[str], set[str]]:
    """(modules of this package imported when the module runs, those for type checking only)."""
    runtime: set[str] = set()
    typing_only: set[str] = set()

    def collect(nodes: list[ast.stmt], target: set[str]) -> None:
        for node in nodes:
            if isinstance(node, ast.ImportFrom) and node.level == 1:
                if node.module:
                    target.add(node.module.split(".")[0])
                else:
                    target.update(alias.name for alias in node.names)
            elif isinstance(node, ast.If) and _is_type_checking(node):
                collect(node.body, typing_only)

    collect(tree.body, runtime)
    return runtime, typing_only


def _trees() -> dict[str, ast.Module]:
    return {
        path.stem: ast.parse(path.read_text())
        for path in sorted(PACKAGE.glob("*.py"))
        if path.stem != "__init__"
    }


def test_no_import_inside_a_function_or_class():
    misplaced = []
    for name, tree in _trees().items():
        top_level = set(tree.body)
        for stmt in tree.body:
            if isinstance(stmt, ast.If) and _is_type_checking(stmt):
                top_level.update(stmt.body)
        for node in ast.walk(tree):
            if isinstance(node, (ast.Import, ast.ImportFrom)) and node not in top_level:
                misplaced.append(f"{name}:{node.lineno}")
    assert misplaced == []


def test_run_time_imports_go_down_the_layers_without_cycle():
    graph = {name: _local_imports(tree)[0] for name, tree in _trees().items()}
    upward = [
        f"{name} -> {target}"
        for name, targets in graph.items()
        if name in RANKS
        for target in targets
        if target in RANKS and RANKS[target] > RANKS[name]
    ]
    assert upward == []

    state: dict[str, str] = {}

    def visit(name: str, path: list[str]) -> None:
        state[name] = "open"
        for target in graph.get(name, ()):
            assert state.get(target) != "open", " -> ".join([*path, name, target])
            if target not in state:
                visit(target, [*path, name])
        state[name] = "done"

    for name in graph:
        if name not in state:
            visit(name, [])


def test_fields_see_models_for_type_checking_only():
    runtime, typing_only = _local_imports(_trees()["fields"])
    assert "models" not in runtime
    assert "models" in typing_only
