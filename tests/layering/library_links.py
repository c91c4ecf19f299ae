#!/usr/bin/env python3
"""Each library lists what it links.

The program's libraries are read from the CMakeLists.txt files of the layered folders:
`quorvin_library(name SOURCES ... LIBS ...)`, `add_library(name ...)`, and the
`target_sources` and `target_link_libraries` calls that add to them. A unit (a file name
without its extension) belongs to the library that compiles its source; a header goes with
its source. When a unit of one library includes a unit of another, the first lists the second
among its own link libraries, not through a third. Headers without a source carry no code to
link and stand outside the rule, as do tests, fixtures and test helpers.

Run as a program on the source tree: prints each fault and exits 1 if there is one.
"""

from __future__ import annotations

import re
import sys
from pathlib import Path

import include_layers

COMMAND = re.compile(r"\b(quorvin_library|add_library|target_sources|target_link_libraries)\s*\(([^()]*)\)", re.S)
COMMENT = re.compile(r"#[^\n]*")
KEYWORDS = {"STATIC", "SHARED", "MODULE", "OBJECT", "PUBLIC", "PRIVATE", "INTERFACE"}


class Library:
    def __init__(self, name: str) -> None:
        self.name = name
        self.sources: set[str] = set()
        self.links: set[str] = set()


def read_libraries(cmake_files: dict[str, str]) -> dict[str, Library]:
    """CMakeLists.txt path (relative) -> text, read into libraries with their sources and links."""
    libraries: dict[str, Library] = {}
    pending: list[tuple[str, str, list[str]]] = []
    for relative, text in sorted(cmake_files.items()):
        folder = Path(relative).parent
        for command, body in COMMAND.findall(COMMENT.sub("", text)):
            # A source named from the top of the tree, as a library compiling another folder's file does.
            words = [w.replace("${PROJECT_SOURCE_DIR}/", "//") for w in body.split()]
            if not words or "$" in words[0]:
                continue  # a target named by a variable: a loop's, not a product library
            name, rest = words[0], words[1:]
            if command in ("quorvin_library", "add_library"):
                library = libraries.setdefault(name, Library(name))
                section = "SOURCES" if command == "add_library" else None
                for word in rest:
                    if word in ("SOURCES", "LIBS"):
                        section = word
                    elif word in KEYWORDS or word.startswith("$"):
                        continue
                    elif section == "SOURCES":
                        library.sources.add(located(folder, word))
                    elif section == "LIBS":
                        library.links.add(word)
            else:
                pending.append((command, name, [located(folder, w) if command == "target_sources" else w
                                                for w in rest if w not in KEYWORDS and not w.startswith("$")]))
    for command, name, words in pending:
        if name not in libraries:
            continue
        if command == "target_sources":
            libraries[name].sources.update(words)
        else:
            libraries[name].links.update(words)
    for library in libraries.values():
        library.sources = {normalise(path) for path in library.sources}
    return libraries


def located(folder: Path, word: str) -> str:
    """A source as the CMakeLists.txt in `folder` names it, relative to the top of the tree."""
    return word[2:] if word.startswith("//") else (folder / word).as_posix()


def normalise(path: str) -> str:
    parts: list[str] = []
    for part in path.split("/"):
        if part == "..":
            if parts:
                parts.pop()
        elif part not in ("", "."):
            parts.append(part)
    return "/".join(parts)


def unit_owners(libraries: dict[str, Library]) -> dict[str, set[str]]:
    """Unit -> the libraries that compile its source."""
    owners: dict[str, set[str]] = {}
    for library in libraries.values():
        for source in library.sources:
            owners.setdefault(include_layers.unit_of(source), set()).add(library.name)
    return owners


def check_links(sources: dict[str, str], libraries: dict[str, Library]) -> list[str]:
    owners = unit_owners(libraries)
    faults = set()
    for source, target in include_layers.include_edges(sources):
        used = owners.get(include_layers.unit_of(target), set())
        for user in owners.get(include_layers.unit_of(source), set()):
            if used and user not in used and not used & libraries[user].links:
                faults.add(f"{user} does not list {' or '.join(sorted(used))}, whose {target} {source} includes")
    return sorted(faults)


def read_cmake_files(root: Path) -> dict[str, str]:
    files = {}
    for top in include_layers.LAYERS:
        folder = root / top
        if folder.is_dir():
            for path in sorted(folder.rglob("CMakeLists.txt")):
                files[path.relative_to(root).as_posix()] = path.read_text(encoding="utf-8", errors="replace")
    return files


def check_tree(root: Path) -> list[str]:
    return check_links(include_layers.read_sources(root), read_libraries(read_cmake_files(root)))


def main(argv: list[str]) -> int:
    root = Path(argv[1]) if len(argv) > 1 else Path(__file__).resolve().parents[2]
    faults = check_tree(root)
    for fault in faults:
        print(fault)
    return 1 if faults else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
