#!/usr/bin/env python3
"""Turns a UTF-8 text file into a compiled-in C++ constant.

Usage: gen_text_constant.py <input.txt> <output.inc> <name>

The output defines `constexpr std::string_view <name>`. Line ends become CR LF
whatever the file holds, and every byte outside printable ASCII is written as
an octal escape, so the generated file is plain ASCII.
"""

import sys


def main():
    if len(sys.argv) != 4:
        sys.stderr.write(__doc__)
        sys.exit(2)
    source, output, name = sys.argv[1:]
    with open(source, "rb") as f:
        data = f.read()
    try:
        data.decode("utf-8")
    except UnicodeDecodeError as e:
        sys.stderr.write(f"gen_text_constant.py: {source} is not UTF-8: {e}\n")
        sys.exit(1)
    data = data.replace(b"\r\n", b"\n").replace(b"\n", b"\r\n")
    lines = []
    chunk = []
    for i, b in enumerate(data):
        if 0x20 <= b < 0x7F and b not in (0x22, 0x5C, 0x3F):
            chunk.append(chr(b))
        else:
            chunk.append(f"\\{b:03o}")
        if b == 0x0A or i == len(data) - 1:
            lines.append('    "' + "".join(chunk) + '"')
            chunk = []
    body = "\n".join(lines) if lines else '    ""'
    with open(output, "w", encoding="ascii") as f:
        f.write(f"// Generated from {source.split('/')[-1]} by gen_text_constant.py. Do not edit.\n")
        f.write(f"constexpr std::string_view {name}{{\n{body},\n    {len(data)}}};\n")


if __name__ == "__main__":
    main()
