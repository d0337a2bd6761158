"""The generator of the source store and the controller texts it reads.

The compiled store itself (restored pieces equal to each text, piece counts, pieces that stand
alone, stored sizes) is checked by the C++ tests, which read the module's own constants.
"""

from __future__ import annotations

import ast
import math
from pathlib import Path

import pytest

from sources import generate
from tests.module.hosting import CONTROLLERS_DIR, ENTRIES

GENERATED_DIR = Path(generate.__file__).parent / "generated"


def test_committed_store_is_up_to_date() -> None:
    expected = generate.render_store()
    committed = {path.name: path.read_text(encoding="utf-8") for path in GENERATED_DIR.iterdir()}
    stale = sorted(
        name
        for name in expected.keys() | committed.keys()
        if expected.get(name) != committed.get(name)
    )
    assert not stale, f"run `make sources`: {', '.join(stale)} out of date"


@pytest.mark.parametrize(("function_name", "class_name", "file_name"), ENTRIES)
def test_controller_text_has_the_stored_shape(
    function_name: str, class_name: str, file_name: str
) -> None:
    text = (CONTROLLERS_DIR / file_name).read_text(encoding="utf-8")
    # Compiled as the loader runs it, behind the coding line.
    tree = compile("# -*- coding: utf-8 -*-\n" + text, file_name, "exec", ast.PyCF_ONLY_AST)
    assert [type(node) for node in tree.body] == [ast.ClassDef]
    statement = tree.body[0]
    assert statement.name == class_name
    assert [ast.unparse(base) for base in statement.bases] == ["http.Controller"]
    assert statement.col_offset == 0 and text.lstrip("\n").startswith(f"class {class_name}(")
    assert not [node for node in ast.walk(tree) if isinstance(node, ast.Import | ast.ImportFrom)]
    assert "\t" not in text and "\r" not in text
    assert all(line == line.rstrip(" ") for line in text.split("\n"))


def test_entries_follow_registration_order() -> None:
    controllers = generate.read_controllers(generate.default_controller_paths())
    assert [(c.function_name, c.class_name, c.path.name) for c in controllers] == ENTRIES


@pytest.mark.parametrize(
    "text",
    [
        "",
        "x",
        "a" * 2999,
        "a" * 3000,
        "中" * 5998,
        "饭🍜" * 4500 + "!",
        '\n\n\nclass A(http.Controller):\n    x = "\\"q\\"" + \'"\'\n' * 200,
    ],
    ids=["empty", "one", "one run", "run and one", "two runs multi-byte", "mixed widths", "quotes"],
)
def test_runs_cover_the_text_in_whole_characters(text: str) -> None:
    runs = generate.cut(text)
    assert "".join(runs) == text
    assert len(runs) == generate.piece_count(text) == math.ceil(len(text) / generate.RUN_LENGTH)
    assert all(len(run) == generate.RUN_LENGTH for run in runs[:-1])
    for run in runs:
        run.encode("utf-8").decode("utf-8")  # a run never ends inside a character


@pytest.mark.parametrize(
    "text",
    [
        "a" * 2998 + '\\"' + "b" * 10,  # a backslash-quote across the cut
        "a" * 2996 + "\\" * 4 + "b",  # backslashes up to the cut
        "a" * 2998 + "\\" + "b" * 2998 + "\\" + "c",  # a backslash ending two runs in a row
    ],
    ids=["backslash-quote", "backslashes", "two cuts"],
)
def test_no_run_but_the_last_ends_with_a_backslash(text: str) -> None:
    runs = generate.cut(text)
    assert "".join(runs) == text
    assert not any(run.endswith("\\") for run in runs[:-1])
    assert all(0 < len(run) <= generate.RUN_LENGTH for run in runs)
    assert generate.piece_count(text) == len(runs)


@pytest.mark.parametrize(
    ("run", "stored"),
    [
        ("plain", "plain"),
        ('say "hi"', 'say \\"hi\\"'),
        ('a\\"b', "aorigin_slash_quoateb"),
        ('\\""', 'origin_slash_quoate\\"'),
        ('\\\\"', "\\origin_slash_quoate"),
        ("back\\slash", "back\\slash"),
    ],
)
def test_escape_stores_backslash_quote_before_quotes(run: str, stored: str) -> None:
    assert generate.escape(run) == stored


@pytest.mark.parametrize(
    ("content", "message"),
    [
        (b"x = 'origin_slash_quoate'\n", "holds the placeholder"),
        (b"x = 1\0\n", "holds a NUL character"),
        (b"x = '\xff'\n", "not valid UTF-8"),
    ],
    ids=["placeholder", "nul", "not utf-8"],
)
def test_generator_refuses_texts_it_cannot_store(
    tmp_path: Path, capsys: pytest.CaptureFixture[str], content: bytes, message: str
) -> None:
    text_path = tmp_path / "bad_controller.py"
    text_path.write_bytes(content)
    output = tmp_path / "out"
    assert generate.main([str(text_path), "--output", str(output)]) == 1
    assert message in capsys.readouterr().err
    assert not output.exists()


def test_generator_names_entries_after_their_files(tmp_path: Path) -> None:
    texts = []
    for stem in ("menu_sync_controller", "a_controller"):
        texts.append(tmp_path / f"{stem}.txt")
        texts[-1].write_text("\nclass X(http.Controller):\n    pass\n", encoding="utf-8")
    units = generate.render_store(texts, namespace="demo::store")
    table = units[generate.TABLE_UNIT]
    assert (
        '{"load_menu_sync_controller_0", "MenuSyncController", menu_sync_controller_pieces()}'
        in table
    )
    assert '{"load_a_controller_1", "AController", a_controller_pieces()}' in table
    assert sorted(units) == [
        "a_controller.cpp",
        "controller_entries.cpp",
        "menu_sync_controller.cpp",
    ]
