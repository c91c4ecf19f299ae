#!/usr/bin/env python3
"""The include direction of the C++ sources.

Folders are stacked: shell/ on top, the subsystems (context/, updater/, cache/, files/,
capture/) as peers in the middle, platform/ at the bottom. A product source may include
its own layer and the layers below it, never above. A unit is a file name without its
extension (message_cache.hpp and message_cache.cpp are one unit); no units include each
other in a circle, however long. Tests, fixtures and test helpers stand outside the rule.

Run as a program on the source tree: prints each fault and exits 1 if there is one.
"""

from __future__ import annotations

import re
import sys
from pathlib import Path

LAYERS = {
    "shell": 2,
    "context": 1,
    "updater": 1,
    "cache": 1,
    "files": 1,
    "capture": 1,
    "platform": 0,
}
SOURCE_SUFFIXES = (".cpp", ".hpp")
INCLUDE = re.compile(r'^\s*#\s*include\s+"([^"]+)"', re.MULTILINE)


def is_product(relative: str) -> bool:
    """Tests, fixtures and test-only helpers are not product sources."""
    parts = relative.split("/")
    name = parts[-1]
    stem = name.rsplit(".", 1)[0]
    if "testing" in parts[:-1]:
        return False
    return not (stem.endswith("_test") or stem.endswith("_fixture") or "test_support" in stem)


def layer_of(relative: str) -> int | None:
    return LAYERS.get(relative.split("/", 1)[0])


def unit_of(relative: str) -> str:
    return relative.rsplit(".", 1)[0]


def read_sources(root: Path) -> dict[str, str]:
    """Relative path -> text of every product source under the layered folders."""
    sources = {}
    for top in LAYERS:
        folder = root / top
        if not folder.is_dir():
            continue
        for path in sorted(folder.rglob("*")):
            if path.suffix not in SOURCE_SUFFIXES or not path.is_file():
                continue
            relative = path.relative_to(root).as_posix()
            if is_product(relative):
                sources[relative] = path.read_text(encoding="utf-8", errors="replace")
    return sources


def resolve(including: str, target: str, known: set[str]) -> str | None:
    """The product source an include names: beside the including file first, then from the root."""
    beside = Path(including).parent / target
    for candidate in (beside.as_posix(), target):
        normal = Path(candidate).as_posix()
        if normal in known:
            return normal
    return None


def include_edges(sources: dict[str, str]) -> list[tuple[str, str]]:
    known = set(sources)
    edges = []
    for relative, text in sources.items():
        for target in INCLUDE.findall(text):
            resolved = resolve(relative, target, known)
            if resolved is None:
                # A test header or a file outside the layered folders: only its own layer counts.
                if layer_of(target) is not None:
                    resolved = target
                else:
                    continue
            edges.append((relative, resolved))
    return edges


def upward_includes(edges: list[tuple[str, str]]) -> list[str]:
    faults = []
    for source, target in edges:
        below, above = layer_of(source), layer_of(target)
        if below is not None and above is not None and above > below:
            faults.append(f"{source} includes {target}: {target.split('/')[0]}/ is a layer above {source.split('/')[0]}/")
    return faults


def unit_cycles(edges: list[tuple[str, str]]) -> list[list[str]]:
    """The strongly connected groups of two or more units (Tarjan), each sorted."""
    graph: dict[str, set[str]] = {}
    for source, target in edges:
        a, b = unit_of(source), unit_of(target)
        graph.setdefault(a, set())
        graph.setdefault(b, set())
        if a != b:
            graph[a].add(b)

    index: dict[str, int] = {}
    low: dict[str, int] = {}
    stack: list[str] = []
    on_stack: set[str] = set()
    groups: list[list[str]] = []
    counter = 0

    def visit(start: str) -> None:
        nonlocal counter
        # Iterative, so a long chain of units does not reach Python's recursion limit.
        work = [(start, iter(sorted(graph[start])))]
        index[start] = low[start] = counter
        counter += 1
        stack.append(start)
        on_stack.add(start)
        while work:
            node, successors = work[-1]
            advanced = False
            for successor in successors:
                if successor not in index:
                    index[successor] = low[successor] = counter
                    counter += 1
                    stack.append(successor)
                    on_stack.add(successor)
                    work.append((successor, iter(sorted(graph[successor]))))
                    advanced = True
                    break
                if successor in on_stack:
                    low[node] = min(low[node], index[successor])
            if advanced:
                continue
            work.pop()
            if work:
                parent = work[-1][0]
                low[parent] = min(low[parent], low[node])
            if low[node] == index[node]:
                group = []
                while True:
                    member = stack.pop()
                    on_stack.discard(member)
                    group.append(member)
                    if member == node:
                        break
                if len(group) > 1:
                    groups.append(sorted(group))

    for node in sorted(graph):
        if node not in index:
            visit(node)
    return sorted(groups)


def check_sources(sources: dict[str, str]) -> list[str]:
    """Every fault of the given sources, as lines of text."""
    edges = include_edges(sources)
    faults = upward_includes(edges)
    faults += ["units that include each other in a circle: " + " ↔ ".join(group) for group in unit_cycles(edges)]
    return faults


def main(argv: list[str]) -> int:
    root = Path(argv[1]) if len(argv) > 1 else Path(__file__).resolve().parents[2]
    faults = check_sources(read_sources(root))
    for fault in faults:
        print(fault)
    return 1 if faults else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
