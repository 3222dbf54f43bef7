#!/usr/bin/env python3
"""Tests of scripts/check_layers.py. Usage: check_layers_test.py PATH_TO_CHECK_LAYERS_PY"""

import os
import shutil
import subprocess
import sys
import tempfile
import unittest

CHECK = None
FIXTURE = os.path.join(os.path.dirname(os.path.abspath(__file__)), "fixture")


def run_check(layers, src):
    done = subprocess.run(
        [sys.executable, CHECK, "--layers", layers, "--src", src],
        capture_output=True, text=True)
    return done.returncode, done.stdout.splitlines()


class Tree:
    """A source tree of its own: a copy of the fixture, changed by the test."""

    def __init__(self):
        self.root = tempfile.mkdtemp(prefix="layers_")
        shutil.copytree(FIXTURE, self.root, dirs_exist_ok=True)
        self.src = os.path.join(self.root, "src")
        self.layers = os.path.join(self.root, "layers.txt")

    def write(self, rel, text):
        path = os.path.join(self.root, rel)
        os.makedirs(os.path.dirname(path), exist_ok=True)
        with open(path, "w", encoding="utf-8") as f:
            f.write(text)

    def remove(self, rel):
        os.remove(os.path.join(self.root, rel))

    def check(self):
        return run_check(self.layers, self.src)

    def close(self):
        shutil.rmtree(self.root)


class LayerCheckTest(unittest.TestCase):
    def setUp(self):
        self.tree = Tree()

    def tearDown(self):
        self.tree.close()

    def test_an_upward_include_fails_naming_file_line_header_and_both_layers(self):
        status, lines = run_check(os.path.join(FIXTURE, "layers.txt"), os.path.join(FIXTURE, "src"))
        self.assertEqual(status, 1)
        self.assertEqual(
            lines[0],
            'src/mid.cpp:5: includes "high.hpp" of layer high, above its own layer mid; '
            "it may include only low, mid")
        self.assertEqual(len(lines), 2)
        self.assertTrue(lines[1].startswith("layer check failed (1 problem(s)). Layers, lowest first: "
                                            "low < mid < high."), lines[1])

    def test_downward_and_same_layer_includes_pass(self):
        self.tree.write("src/mid.cpp", '#include "mid.hpp"\n#include "low/util.hpp"\n')
        status, lines = self.tree.check()
        self.assertEqual((status, lines), (0, ["layers hold: low < mid < high"]))

    def test_includes_resolve_beside_the_file_and_from_the_source_root(self):
        self.tree.write("src/mid.cpp", '#include "mid.hpp"\n')
        # Beside the including file, as the preprocessor looks first for quoted names.
        self.tree.write("src/low/other.hpp", '#pragma once\n#include "util.hpp"\n#include "../high.hpp"\n')
        status, lines = self.tree.check()
        self.assertEqual(status, 1)
        self.assertEqual(lines[0], 'src/low/other.hpp:3: includes "../high.hpp" of layer high, '
                                   "above its own layer low; it may include only low")

    def test_a_source_in_no_layer_fails(self):
        self.tree.write("src/mid.cpp", '#include "mid.hpp"\n')
        self.tree.write("src/stray.cpp", "int stray() { return 0; }\n")
        status, lines = self.tree.check()
        self.assertEqual(status, 1)
        self.assertEqual(lines[0], 'src/stray.cpp: in no layer; add "stray" to the list of its '
                                   "layer (INSTALLER_LAYER_<layer>) in src/CMakeLists.txt")

    def test_an_entry_without_files_and_an_entry_in_two_layers_fail(self):
        self.tree.write("src/mid.cpp", '#include "mid.hpp"\n')
        self.tree.write("layers.txt", "low: low/ gone\nmid: mid\nhigh: high mid\n")
        status, lines = self.tree.check()
        self.assertEqual(status, 1)
        self.assertIn('src/CMakeLists.txt: "mid" is listed in layer mid and in layer high; '
                      "keep it in one list", lines)
        self.assertIn('src/CMakeLists.txt: "gone" (layer low) names no file below src/; '
                      "remove it from its list", lines)

    def test_a_module_entry_places_its_file_above_its_folder(self):
        # low/top.hpp sits in the low folder but is listed in the high layer itself.
        self.tree.write("src/mid.cpp", '#include "mid.hpp"\n#include "low/top.hpp"\n')
        self.tree.write("src/low/top.hpp", "#pragma once\n")
        self.tree.write("layers.txt", "low: low/\nmid: mid\nhigh: high low/top\n")
        status, lines = self.tree.check()
        self.assertEqual(status, 1)
        self.assertEqual(lines[0], 'src/mid.cpp:2: includes "low/top.hpp" of layer high, above '
                                   "its own layer mid; it may include only low, mid")

    def test_system_and_unknown_headers_are_not_checked(self):
        self.tree.write("src/mid.cpp", '#include "mid.hpp"\n#include <vector>\n#include "generated.inc"\n')
        status, _ = self.tree.check()
        self.assertEqual(status, 0)


if __name__ == "__main__":
    CHECK = sys.argv.pop(1)
    unittest.main()
