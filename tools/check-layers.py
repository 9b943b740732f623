#!/usr/bin/env python3
"""Checks that each module of src/ includes only modules of a lower layer.

    tools/check-layers.py [SRC]

A module is a folder of src/. The table below gives each its layer: a file
of a module may include its own module's headers and those of any module of
a lower layer, never one of the same or a higher layer, so that the modules
form a stack without cycles (docs/ARCHITECTURE.md draws it). Tests, test
helpers and benchmark drivers may reach across (they wire real parts
together) and are not checked. A module missing from the table is an error:
a new module takes its place in the stack when it is made.

Exits 1 and names each include that breaks the order.
"""
import pathlib
import re
import sys

LAYERS = {
    # the ground: errors, results, JSON, contexts
    "base": 0,
    # the operating system: paths, files, processes, descriptors
    "platform": 1,
    "testsupport": 1,
    # what to look for, where removed files go, what the update server says,
    # what a pattern or an exclusion matches
    "rules": 2,
    "match": 2,
    "trash": 2,
    "updater": 2,
    "bridge": 2,
    # finding: the walk and what a match is, installed apps, guarded apps;
    # the settings; removing: plans, the engine, its logs (none of these
    # reaches into another of its layer: the clean never into the scan)
    "scanner": 3,
    "detector": 3,
    "guard": 3,
    "notify": 3,
    "shell": 3,
    "usage": 3,
    "config": 3,
    "cleaner": 3,
    # bringing back and timing
    "restore": 4,
    "schedule": 4,
    # the one door: every user action is a service method
    "services": 5,
    # the faces: the page's window and the command line
    "app": 6,
}

INCLUDE = re.compile(r'^\s*#\s*include\s+"([a-z_]+)/[^"]+"')


def exempt(path: pathlib.Path) -> bool:
    name = path.name
    return (
        "bench" in path.parts
        or re.search(r"_test(_[a-z]+)?\.(cc|h)$", name) is not None
        or name in ("testenv.h", "test_support.h", "test_support.cc")
    )


def main() -> int:
    src = pathlib.Path(sys.argv[1] if len(sys.argv) > 1 else "src")
    problems = []
    for module_dir in sorted(p for p in src.iterdir() if p.is_dir()):
        module = module_dir.name
        if module not in LAYERS:
            problems.append(f"{module_dir}: a module without a layer: add it to tools/check-layers.py")
            continue
        for path in sorted(module_dir.rglob("*")):
            if path.suffix not in (".h", ".cc") or exempt(path):
                continue
            for number, line in enumerate(path.read_text(errors="replace").splitlines(), 1):
                m = INCLUDE.match(line)
                if not m:
                    continue
                other = m.group(1)
                if other == module or other not in LAYERS and not (src / other).is_dir():
                    continue  # its own headers, or not a module of src (a generated or outside header)
                if other not in LAYERS or LAYERS[other] >= LAYERS[module]:
                    problems.append(
                        f"{path}:{number}: {module} (layer {LAYERS[module]}) includes {other} "
                        f"(layer {LAYERS.get(other, '?')}): a module includes only lower layers"
                    )
    for p in problems:
        print(p)
    if problems:
        print(f"layers: {len(problems)} include(s) out of order")
        return 1
    print("layers: every module includes only lower layers")
    return 0


if __name__ == "__main__":
    sys.exit(main())
