"""The include rule, on small planted trees and on the program's own sources."""

import os
import tempfile
import unittest
from pathlib import Path

import include_layers

# Each row: a small tree (path -> text) and the faults it must give, each as a piece of its line.
FIXTURES = [
    ("each layer including its own and the ones below", {
        "shell/app.cpp": '#include "shell/app.hpp"\n#include "files/save.hpp"\n#include "platform/json.hpp"\n',
        "shell/app.hpp": "",
        "files/save.cpp": '#include "files/save.hpp"\n#include "cache/db.hpp"\n',
        "files/save.hpp": '#include "platform/json.hpp"\n',
        "cache/db.hpp": "",
        "platform/json.hpp": "",
    }, []),
    ("a subsystem including the shell", {
        "files/save.cpp": '#include "shell/tray.hpp"\n',
        "shell/tray.hpp": "",
    }, ["files/save.cpp includes shell/tray.hpp"]),
    ("the platform including a subsystem, spaced and indented", {
        "platform/gtk/window.cpp": '  #  include   "capture/route.hpp"\n',
        "capture/route.hpp": "",
    }, ["platform/gtk/window.cpp includes capture/route.hpp"]),
    ("a product header including a test header of a layer above", {
        "cache/db.hpp": '#include "shell/dispatch_fixture.hpp"\n',
    }, ["cache/db.hpp includes shell/dispatch_fixture.hpp"]),
    ("two units in a circle through a header and a source", {
        "updater/state.hpp": "",
        "updater/state.cpp": '#include "updater/state.hpp"\n#include "updater/updates.hpp"\n',
        "updater/updates.hpp": '#include "updater/state.hpp"\n',
    }, ["updater/state ↔ updater/updates"]),
    ("three units in a circle, one named beside its includer", {
        "shell/notifications.cpp": '#include "tray.hpp"\n',
        "shell/tray.cpp": '#include "shell/main_window.hpp"\n',
        "shell/tray.hpp": "",
        "shell/main_window.hpp": "",
        "shell/main_window.cpp": '#include "shell/notifications.hpp"\n',
        "shell/notifications.hpp": "",
    }, ["shell/main_window ↔ shell/notifications ↔ shell/tray"]),
    ("tests and test helpers outside the rule", {
        "files/save_test.cpp": '#include "shell/dispatch_fixture.hpp"\n',
        "capture/testing/fixture.hpp": '#include "shell/command_list.hpp"\n',
        "cache/cache_test_support.hpp": '#include "shell/command_list.hpp"\n',
        "shell/command_list.hpp": "",
    }, []),
    ("system headers and files outside the layers", {
        "platform/json.cpp": '#include <gtk/gtk.h>\n#include "blake3.h"\n#include "web/gen.hpp"\n',
    }, []),
]


def write_tree(root: Path, files: dict) -> None:
    for relative, text in files.items():
        path = root / relative
        path.parent.mkdir(parents=True, exist_ok=True)
        path.write_text(text, encoding="utf-8")


class IncludeLayers(unittest.TestCase):
    def test_planted_trees(self):
        for name, files, expected in FIXTURES:
            with self.subTest(name), tempfile.TemporaryDirectory() as folder:
                write_tree(Path(folder), files)
                faults = include_layers.check_sources(include_layers.read_sources(Path(folder)))
                self.assertEqual(len(faults), len(expected), faults)
                for piece in expected:
                    self.assertTrue(any(piece in fault for fault in faults), (piece, faults))

    def test_program_sources(self):
        root = Path(os.environ.get("QUORVIN_SOURCE_DIR", Path(__file__).resolve().parents[2]))
        sources = include_layers.read_sources(root)
        # The walk found the program, not an empty folder.
        self.assertIn("shell/run_app.cpp", sources)
        self.assertEqual(include_layers.check_sources(sources), [])


if __name__ == "__main__":
    unittest.main()
