"""Generates the source store that the vantorel module carries.

Each controller text is cut into runs of RUN_LENGTH characters, each run is escaped (a
backslash-quote becomes the placeholder, then every double quote becomes backslash-quote) and
emitted as a NUL-terminated C++ string constant. One C++ unit per controller holds its pieces;
one more unit holds the table of loader entries in registration order. The module's loader
joins the pieces and undoes the escaping.

    python sources/generate.py                       # the five controllers -> sources/generated/
    python sources/generate.py --output DIR TEXT...  # any texts, in registration order
"""

from __future__ import annotations

import argparse
import re
import sys
import unicodedata
from dataclasses import dataclass
from pathlib import Path

REPOSITORY = Path(__file__).resolve().parent.parent
CONTROLLERS_DIR = REPOSITORY / "controllers"
GENERATED_DIR = REPOSITORY / "sources" / "generated"
DEFAULT_NAMESPACE = "vantorel::store"

# The order in which the module registers its load functions; the number at the end of each
# function name is the place in this order.
REGISTRATION_ORDER = ("coupon", "tuk", "order", "user", "wx_api")

RUN_LENGTH = 2999
PLACEHOLDER = "origin_slash_quoate"
ESCAPED_QUOTE = '\\"'
TABLE_UNIT = "controller_entries.cpp"

_STEM = re.compile(r"(?P<short>[a-z][a-z0-9]*(?:_[a-z0-9]+)*)_controller")
_NAMESPACE = re.compile(r"[A-Za-z_]\w*(?:::[A-Za-z_]\w*)*")


class StoreError(ValueError):
    """A controller text that the store cannot carry."""


@dataclass(frozen=True)
class Controller:
    """One controller text and the loader entry that carries it."""

    path: Path
    text: str
    index: int

    @property
    def stem(self) -> str:
        return self.path.stem

    @property
    def short_name(self) -> str:
        return self.stem.removesuffix("_controller")

    @property
    def class_name(self) -> str:
        return "".join(word.capitalize() for word in self.short_name.split("_")) + "Controller"

    @property
    def function_name(self) -> str:
        return f"load_{self.short_name}_controller_{self.index}"

    @property
    def runs(self) -> list[str]:
        return cut(self.text)

    @property
    def pieces(self) -> list[str]:
        return [escape(run) for run in self.runs]


def default_controller_paths() -> list[Path]:
    return [CONTROLLERS_DIR / f"{short}_controller.py" for short in REGISTRATION_ORDER]


def cut(text: str) -> list[str]:
    """Consecutive runs of RUN_LENGTH characters; the last holds the remainder.

    Cutting by characters before escaping keeps every piece valid UTF-8 and every escaped
    quote that escaping inserts inside one piece. A run that would end with a backslash ends
    before it instead, so that no piece ends with one (nor splits a backslash-quote).
    """
    runs = []
    start = 0
    while start < len(text):
        end = min(start + RUN_LENGTH, len(text))
        if end < len(text):
            while end > start and text[end - 1] == "\\":
                end -= 1
            if end == start:
                raise StoreError(f"{RUN_LENGTH} backslashes in a row cannot be cut into pieces")
        runs.append(text[start:end])
        start = end
    return runs


def escape(run: str) -> str:
    """The stored form of a run; the placeholder step must come first so it can be undone."""
    return run.replace(ESCAPED_QUOTE, PLACEHOLDER).replace('"', ESCAPED_QUOTE)


def piece_count(text: str) -> int:
    return len(cut(text))


def check_text(text: str, origin: str) -> None:
    """Refuses what the store cannot carry: NUL ends a stored piece early, and a placeholder
    already in the text would come back as backslash-quote."""
    if "\0" in text:
        raise StoreError(f"{origin}: holds a NUL character at offset {text.index(chr(0))}")
    if PLACEHOLDER in text:
        raise StoreError(
            f"{origin}: holds the placeholder {PLACEHOLDER!r} at offset {text.index(PLACEHOLDER)}"
            ", which the store uses for backslash-quote; rewrite that text"
        )


def read_controller(path: Path, index: int) -> Controller:
    origin = _display_path(path)
    match = _STEM.fullmatch(path.stem)
    if match is None:
        raise StoreError(f"{origin}: the file name must be <short_name>_controller.<ext>")
    try:
        text = path.read_bytes().decode("utf-8")
    except UnicodeDecodeError as error:
        raise StoreError(f"{origin}: not valid UTF-8 ({error})") from None
    check_text(text, origin)
    return Controller(path=path, text=text, index=index)


def read_controllers(paths: list[Path]) -> list[Controller]:
    controllers = [read_controller(path, index) for index, path in enumerate(paths)]
    stems = [controller.stem for controller in controllers]
    duplicates = sorted({stem for stem in stems if stems.count(stem) > 1})
    if duplicates:
        raise StoreError(f"controller given more than once: {', '.join(duplicates)}")
    return controllers


def render_store(
    paths: list[Path] | None = None, namespace: str = DEFAULT_NAMESPACE
) -> dict[str, str]:
    """The generated units by file name: one per controller, then the table of entries."""
    if not _NAMESPACE.fullmatch(namespace):
        raise StoreError(f"not a C++ namespace: {namespace!r}")
    controllers = read_controllers(default_controller_paths() if paths is None else paths)
    units = {f"{c.stem}.cpp": render_controller_unit(c, namespace) for c in controllers}
    units[TABLE_UNIT] = render_table_unit(controllers, namespace)
    return units


def render_controller_unit(controller: Controller, namespace: str) -> str:
    pieces = controller.pieces
    lines = [
        *_header(f"the pieces of {_display_path(controller.path)}"),
        f"// {len(controller.text)} characters, {len(controller.text.encode())} UTF-8 bytes,"
        f" {len(pieces)} pieces.",
        "",
        "#include <array>",
        "#include <span>",
        "",
        f"namespace {namespace} {{",
        "namespace {",
        "",
    ]
    for number, piece in enumerate(pieces):
        lines.append(f"constexpr char kPiece{number}[] =")
        lines.extend(f"    {literal}" for literal in _literal_lines(piece))
        lines[-1] += ";"
        lines.append("")
    listed = ", ".join(f"kPiece{number}" for number in range(len(pieces)))
    lines += [
        f"constexpr std::array<const char*, {len(pieces)}> kPieces{{{{{listed}}}}};",
        "",
        "}  // namespace",
        "",
        f"std::span<const char* const> {controller.stem}_pieces() {{ return kPieces; }}",
        "",
        f"}}  // namespace {namespace}",
    ]
    return "\n".join(lines) + "\n"


def render_table_unit(controllers: list[Controller], namespace: str) -> str:
    lines = [
        *_header("the table of loader entries, in registration order"),
        "",
        "#include <array>",
        "#include <span>",
        "",
        '#include "controller_entry.hpp"',
        "",
        f"namespace {namespace} {{",
        "",
    ]
    lines += [f"std::span<const char* const> {c.stem}_pieces();" for c in controllers]
    lines += [
        "std::span<const ControllerEntry> controller_entries();",
        "",
        "std::span<const ControllerEntry> controller_entries() {",
        f"    static const std::array<ControllerEntry, {len(controllers)}> kEntries{{{{",
    ]
    lines += [
        f'        {{"{c.function_name}", "{c.class_name}", {c.stem}_pieces()}},'
        for c in controllers
    ]
    lines += [
        "    }};",
        "    return kEntries;",
        "}",
        "",
        f"}}  // namespace {namespace}",
    ]
    return "\n".join(lines) + "\n"


def _header(what: str) -> list[str]:
    return [
        f"// Generated by sources/generate.py: {what}.",
        "// Do not edit; change the controller texts and run `make sources`.",
        "// clang-format off",
    ]


def _display_path(path: Path) -> str:
    resolved = path.resolve()
    if resolved.is_relative_to(REPOSITORY):
        return resolved.relative_to(REPOSITORY).as_posix()
    return path.name


def _literal_lines(piece: str) -> list[str]:
    """C++ string literals, one per line of the piece, that concatenate to its UTF-8 bytes."""
    if not piece:
        return ['""']
    return ['"' + _escape_cpp(line) + '"' for line in piece.splitlines(keepends=True)]


_CPP_ESCAPES = {"\\": "\\\\", '"': '\\"', "\n": "\\n", "\t": "\\t", "\r": "\\r"}


def _escape_cpp(line: str) -> str:
    out: list[str] = []
    for char in line:
        if char in _CPP_ESCAPES:
            out.append(_CPP_ESCAPES[char])
        elif char == "?" and out and out[-1].endswith("?"):
            out.append("\\?")  # never let a trigraph form
        elif _needs_octal(char):
            out.append("".join(f"\\{byte:03o}" for byte in char.encode()))
        else:
            out.append(char)
    return "".join(out)


def _needs_octal(char: str) -> bool:
    # Control, format and separator characters would be invisible or unsafe in the source.
    if char.isascii():
        return not char.isprintable()
    return unicodedata.category(char) in {"Cc", "Cf", "Cs", "Co", "Cn", "Zl", "Zp"}


def write_store(units: dict[str, str], output: Path) -> list[Path]:
    output.mkdir(parents=True, exist_ok=True)
    written = []
    for name, content in units.items():
        target = output / name
        if not target.exists() or target.read_text(encoding="utf-8") != content:
            target.write_text(content, encoding="utf-8", newline="\n")
        written.append(target)
    return written


def main(argv: list[str] | None = None) -> int:
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("texts", nargs="*", type=Path, help="controller texts, in order")
    parser.add_argument("--output", type=Path, default=GENERATED_DIR)
    parser.add_argument("--namespace", default=DEFAULT_NAMESPACE)
    args = parser.parse_args(argv)
    try:
        units = render_store(args.texts or None, args.namespace)
    except (StoreError, OSError) as error:
        print(f"generate: {error}", file=sys.stderr)
        return 1
    for path in write_store(units, args.output):
        print(f"generate: {_display_path(path)}")
    return 0


if __name__ == "__main__":
    sys.exit(main())
