"""The link rule, on small planted trees and on the program's own sources and CMake files."""

import os
import tempfile
import unittest
from pathlib import Path

import library_links
from include_layers_test import write_tree

PLATFORM = ("platform/CMakeLists.txt",
            "quorvin_library(quorvin_platform\n  SOURCES json.cpp runtime.cpp  # the base\n  LIBS Threads::Threads)\n"
            "add_subdirectory(libsecret)\n")
SOURCES = {
    "platform/json.hpp": "",
    "platform/json.cpp": '#include "platform/json.hpp"\n',
    "platform/runtime.hpp": "",
    "platform/runtime.cpp": "",
    "platform/unique_fd.hpp": "",
}

# Each row: CMake files and sources added to the platform above, and the faults they must give,
# each as a piece of its line.
FIXTURES = [
    ("a library listing what it includes, in its call and in a later target_link_libraries", {
        "cache/CMakeLists.txt": "quorvin_library(quorvin_cache SOURCES db.cpp LIBS quorvin_platform)\n"
                                "target_sources(quorvin_cache PRIVATE store.cpp)\n",
        "cache/db.cpp": '#include "platform/json.hpp"\n',
        "cache/store.cpp": '#include "platform/runtime.hpp"\n',
        "files/CMakeLists.txt": "quorvin_library(quorvin_files\n  SOURCES save.cpp)\n"
                                "target_link_libraries(quorvin_files PUBLIC quorvin_platform)\n",
        "files/save.cpp": '#include "platform/json.hpp"\n',
    }, []),
    ("a library using another's units without listing it", {
        "cache/CMakeLists.txt": "quorvin_library(quorvin_cache SOURCES db.cpp store.cpp LIBS PkgConfig::SQLITE)\n",
        "cache/db.cpp": '#include "platform/json.hpp"\n',
        "cache/store.hpp": '#include "platform/runtime.hpp"\n',
        "cache/store.cpp": "",
    }, ["quorvin_cache does not list quorvin_platform, whose platform/json.hpp cache/db.cpp",
        "quorvin_cache does not list quorvin_platform, whose platform/runtime.hpp cache/store.hpp"]),
    ("reached only through a library it lists", {
        "platform/libsecret/CMakeLists.txt": "quorvin_library(quorvin_platform_secrets SOURCES ../secrets.cpp "
                                             "LIBS quorvin_platform)\n"
                                             "quorvin_library(quorvin_platform_libsecret SOURCES store.cpp "
                                             "LIBS quorvin_platform_secrets)\n",
        "platform/secrets.hpp": "",
        "platform/secrets.cpp": "",
        "platform/libsecret/store.cpp": "",
        "context/CMakeLists.txt": "quorvin_library(quorvin_context SOURCES keys.cpp "
                                  "LIBS quorvin_platform quorvin_platform_libsecret)\n",
        "context/keys.cpp": '#include "platform/secrets.hpp"\n',
    }, ["quorvin_context does not list quorvin_platform_secrets, whose platform/secrets.hpp context/keys.cpp"]),
    ("a header without a source, a source compiled in again, a test and a loop's target", {
        "capture/CMakeLists.txt": "quorvin_library(quorvin_capture SOURCES png.cpp ${PROJECT_SOURCE_DIR}/platform/json.cpp)\n"
                                  "quorvin_test(capture_test SOURCES png_test.cpp LIBS quorvin_capture)\n"
                                  "target_link_libraries(${target} PRIVATE quorvin_capture)\n",
        "capture/png.cpp": '#include "platform/unique_fd.hpp"\n#include "platform/json.hpp"\n',
        "capture/png_test.cpp": '#include "platform/runtime.hpp"\n',
    }, []),
]


class LibraryLinks(unittest.TestCase):
    def test_planted_trees(self):
        for name, files, expected in FIXTURES:
            with self.subTest(name), tempfile.TemporaryDirectory() as folder:
                write_tree(Path(folder), {PLATFORM[0]: PLATFORM[1], **SOURCES, **files})
                faults = library_links.check_tree(Path(folder))
                self.assertEqual(len(faults), len(expected), faults)
                for piece in expected:
                    self.assertTrue(any(piece in fault for fault in faults), (piece, faults))

    def test_program_libraries(self):
        root = Path(os.environ.get("QUORVIN_SOURCE_DIR", Path(__file__).resolve().parents[2]))
        libraries = library_links.read_libraries(library_links.read_cmake_files(root))
        # The walk found the program's libraries and their sources, not an empty folder.
        self.assertIn("platform/secrets.cpp", libraries["quorvin_platform_secrets"].sources)
        self.assertIn("quorvin_platform", libraries["quorvin_cache"].links)
        self.assertEqual(library_links.check_tree(root), [])


if __name__ == "__main__":
    unittest.main()
