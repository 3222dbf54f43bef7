#!/usr/bin/env python3
"""Checks the layers of the installer's sources.

The layers are written down once, in src/CMakeLists.txt; CMake writes them to a
layer file (build/src/layers.txt), one layer a line, lowest first:

    base: base/
    model: product error config

An entry "name" stands for src/name.hpp and src/name.cpp (and any other source
file of that name); "dir/" stands for every source below src/dir/. Where
entries overlap, a module entry wins over a folder, and a deeper folder over a
shallower one.

The check fails (exit status 1) when
  - a source file below src/ is in no layer,
  - an entry names no file, or one entry stands in two layers,
  - a file includes a header of a layer above its own.
Each problem is one line naming the file, and for includes the line, the
header and both layers.

Usage: check_layers.py --layers LAYER_FILE --src SRC_DIR [--cmake-lists PATH]
"""

import argparse
import os
import re
import sys

SOURCE_EXTENSIONS = {".hpp", ".cpp", ".h", ".inc", ".ipp"}
INCLUDE = re.compile(r'^\s*#\s*include\s*([<"])([^>"]+)[>"]')


def read_layers(path):
    layers = []  # (name, [entries])
    with open(path, encoding="utf-8") as f:
        for number, line in enumerate(f, 1):
            line = line.strip()
            if not line or line.startswith("#"):
                continue
            name, sep, rest = line.partition(":")
            if not sep or not name.strip():
                raise SystemExit(f"{path}:{number}: expected 'layer: entry entry ...'")
            layers.append((name.strip(), rest.split()))
    return layers


def source_files(src):
    found = []
    for root, dirs, files in os.walk(src):
        dirs.sort()
        for name in sorted(files):
            if os.path.splitext(name)[1] in SOURCE_EXTENSIONS:
                found.append(os.path.relpath(os.path.join(root, name), src).replace(os.sep, "/"))
    return found


class Layers:
    def __init__(self, layers):
        self.order = [name for name, _ in layers]
        self.rank = {name: i for i, name in enumerate(self.order)}
        self.modules = {}  # "name" -> layer
        self.folders = {}  # "dir/" -> layer
        self.twice = []  # (entry, first layer, second layer)
        for layer, entries in layers:
            for entry in entries:
                table = self.folders if entry.endswith("/") else self.modules
                if entry in table:
                    self.twice.append((entry, table[entry], layer))
                else:
                    table[entry] = layer

    def entry_of(self, rel):
        """The entry that places a file (relative to src/), or None."""
        module = os.path.splitext(rel)[0]
        if module in self.modules:
            return module
        best = None
        for folder in self.folders:
            if rel.startswith(folder) and (best is None or len(folder) > len(best)):
                best = folder
        return best

    def layer_of_entry(self, entry):
        return self.folders[entry] if entry.endswith("/") else self.modules[entry]


def resolve(include, quoted, including_rel, src, files):
    """The included file relative to src/, when it is one of the sources."""
    candidates = []
    if quoted:
        here = os.path.dirname(including_rel)
        candidates.append(os.path.normpath(os.path.join(here, include)).replace(os.sep, "/"))
    candidates.append(os.path.normpath(include).replace(os.sep, "/"))
    for candidate in candidates:
        if candidate in files:
            return candidate
    return None


def check(layer_file, src, cmake_lists):
    layers = Layers(read_layers(layer_file))
    files = source_files(src)
    file_set = set(files)
    shown_src = os.path.basename(os.path.normpath(src))
    problems = []

    def shown(rel):
        return os.path.join(shown_src, rel)

    for entry, first, second in layers.twice:
        problems.append(
            f"{cmake_lists}: \"{entry}\" is listed in layer {first} and in layer {second}; "
            f"keep it in one list")

    used = set()
    placed = {}
    for rel in files:
        entry = layers.entry_of(rel)
        if entry is None:
            module = os.path.splitext(rel)[0]
            problems.append(
                f"{shown(rel)}: in no layer; add \"{module}\" to the list of its layer "
                f"(INSTALLER_LAYER_<layer>) in {cmake_lists}")
            continue
        used.add(entry)
        placed[rel] = layers.layer_of_entry(entry)

    for entry in sorted(set(layers.modules) | set(layers.folders)):
        if entry not in used:
            problems.append(
                f"{cmake_lists}: \"{entry}\" (layer {layers.layer_of_entry(entry)}) names no "
                f"file below {shown_src}/; remove it from its list")

    for rel in files:
        if rel not in placed:
            continue
        own = placed[rel]
        with open(os.path.join(src, rel), encoding="utf-8", errors="replace") as f:
            for number, line in enumerate(f, 1):
                m = INCLUDE.match(line)
                if not m:
                    continue
                target = resolve(m.group(2), m.group(1) == '"', rel, src, file_set)
                if target is None or target not in placed:
                    continue
                theirs = placed[target]
                if layers.rank[theirs] > layers.rank[own]:
                    allowed = ", ".join(layers.order[: layers.rank[own] + 1])
                    problems.append(
                        f"{shown(rel)}:{number}: includes \"{m.group(2)}\" of layer {theirs}, "
                        f"above its own layer {own}; it may include only {allowed}")
    return layers, problems


def main(argv):
    parser = argparse.ArgumentParser(description="Checks the layers of the sources.")
    parser.add_argument("--layers", required=True, help="the layer file that CMake writes")
    parser.add_argument("--src", required=True, help="the source folder")
    parser.add_argument("--cmake-lists", default="src/CMakeLists.txt",
                        help="where the layer lists are written down (for the messages)")
    args = parser.parse_args(argv)
    layers, problems = check(args.layers, args.src, args.cmake_lists)
    if not problems:
        print(f"layers hold: {' < '.join(layers.order)}")
        return 0
    for problem in problems:
        print(problem)
    print(f"layer check failed ({len(problems)} problem(s)). Layers, lowest first: "
          f"{' < '.join(layers.order)}. A file includes only headers of its own layer and those "
          f"below it: move what it needs into a lower layer, or put the file into a higher "
          f"layer's list in {args.cmake_lists}.")
    return 1


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
