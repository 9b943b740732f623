#!/usr/bin/env python3
"""Writes a C++ source holding files as byte arrays.

embed.py OUT.cc FUNCTION BASE_DIR PREFIX FILE... (PREFIX NONE for no prefix)
Defines `std::span<const tidyhawk::EmbeddedFile> FUNCTION()` whose entries are
named PREFIX + path relative to BASE_DIR, in the order given; a folder
stands for every file below it, in name order.
"""
import os
import sys


def main():
    out, func, base, prefix, files = sys.argv[1], sys.argv[2], sys.argv[3], sys.argv[4], sys.argv[5:]
    if prefix == "NONE":
        prefix = ""
    expanded = []
    for f in files:
        if os.path.isdir(f):
            for root, dirs, names in os.walk(f):
                dirs.sort()
                expanded.extend(os.path.join(root, n) for n in sorted(names))
        else:
            expanded.append(f)
    files = expanded
    lines = ['#include "base/embedded.h"', "", "namespace {"]
    entries = []
    for i, f in enumerate(files):
        data = open(f, "rb").read()
        rel = prefix + os.path.relpath(f, base).replace(os.sep, "/")
        body = ",".join(str(b) for b in data)
        lines.append(f"const unsigned char kData{i}[] = {{{body}{',' if data else ''}0}};")
        entries.append(f'  {{"{rel}", std::string_view(reinterpret_cast<const char*>(kData{i}), {len(data)})}},')
    lines.append("const tidyhawk::EmbeddedFile kFiles[] = {")
    lines.extend(entries or ['  {"", ""},'])
    lines.append("};")
    lines.append("}  // namespace")
    lines.append("")
    ns, _, name = func.rpartition("::")
    if ns:
        lines.append(f"namespace {ns} {{")
    lines.append(f"std::span<const tidyhawk::EmbeddedFile> {name}() {{")
    lines.append(f"  return std::span<const tidyhawk::EmbeddedFile>(kFiles, {len(files)});")
    lines.append("}")
    if ns:
        lines.append("}")
    tmp = out + ".tmp"
    with open(tmp, "w") as fh:
        fh.write("\n".join(lines) + "\n")
    os.replace(tmp, out)


if __name__ == "__main__":
    main()
