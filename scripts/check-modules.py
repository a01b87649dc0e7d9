#!/usr/bin/env python3
"""check-modules.py BUILD_DIR: holds the tree to src/modules.txt.

Fails (and says where) on a folder of src/ that is not in the list, a module
out of dependency order or without its two purpose lines, an `#include "x/..."`
in src/, tests/, bench/ or fuzz/ that the list does not allow, a module whose
CMake target links other modules than the list names (BUILD_DIR/module_links.txt,
written by CMake), and a table in docs/architecture.md that differs from the list.

What each place may include: a module, itself and the modules its line names;
tests/<folder> and bench/<folder>, their module, every module before it and the
test support ("support/..."); tests/support and fuzz/, every module of the
platform-free build; tests/driver, every module. A module's `*_internal.hpp` headers (what it
keeps to itself and its tests) only the module, its tests and benchmarks,
tests/driver and fuzz/ may include.
"""
import pathlib
import re
import sys

TOP = pathlib.Path(__file__).resolve().parent.parent
CODE = re.compile(r"\.(cpp|hpp|h|in)$")
INCLUDE = re.compile(r'^\s*#\s*include\s+"([^"]+/[^"]+)"', re.M)


def read_list():
    modules = {}
    for n, line in enumerate((TOP / "src/modules.txt").read_text().splitlines(), 1):
        if not line.strip() or line.startswith("#"):
            continue
        folder, _, deps = line.partition(":")
        modules[folder.strip()] = (n, deps.split())
    return modules


def owner(path, modules):
    """The module whose folder holds `path` (relative, with '/'), or None."""
    best = None
    for m in modules:
        if (path == m or path.startswith(m + "/")) and (best is None or len(m) > len(best)):
            best = m
    return best


def main(build):
    problems = []
    modules = read_list()
    order = list(modules)
    platform = set()
    for m in order:
        line, deps = modules[m]
        for d in deps:
            if d not in modules or order.index(d) >= order.index(m):
                problems.append(f"src/modules.txt:{line}: {m} may include {d}, which is not a module before it")
        if m.startswith("platform/") or platform.intersection(deps):
            platform.add(m)
        lists = TOP / "src" / m / "CMakeLists.txt"
        head = lists.read_text().splitlines()[:2] if lists.exists() else []
        if len(head) < 2 or not all(h.startswith("# ") for h in head):
            problems.append(f"src/{m}/CMakeLists.txt: missing, or not opening with two comment lines on its purpose")
    free = [m for m in order if m not in platform]

    for d in sorted(p for p in (TOP / "src").rglob("*") if p.is_dir()):
        rel = d.relative_to(TOP / "src").as_posix()
        if any(f.is_file() for f in d.iterdir()) and owner(rel, modules) is None:
            problems.append(f"src/{rel}: a folder that src/modules.txt does not list")

    def allowed(rel):
        top, _, rest = rel.partition("/")
        if top == "src":
            m = owner(rest, modules)
            return {m, *modules[m][1]} if m else set()
        if top == "fuzz" or rel.startswith("tests/support/"):
            return set(free) | {"support"}
        if rel.startswith("tests/driver/"):
            return set(order) | {"support"}
        m = owner(rest, modules)
        if top in ("tests", "bench") and m:
            return set(order[: order.index(m) + 1]) | {"support"}
        return None

    def internal_allowed(rel, target):
        top, _, rest = rel.partition("/")
        if top == "fuzz" or rel.startswith("tests/driver/"):
            return True
        return top in ("src", "tests", "bench") and owner(rest, modules) == target

    for top in ("src", "tests", "bench", "fuzz"):
        for f in sorted((TOP / top).rglob("*")):
            if not f.is_file() or not CODE.search(f.name) or "node_modules" in f.parts:
                continue
            rel = f.relative_to(TOP).as_posix()
            may = allowed(rel)
            text = f.read_text(errors="replace")
            for inc in INCLUDE.findall(text):
                target = "support" if inc.startswith("support/") else owner(inc, modules)
                if may is None:
                    problems.append(f"{rel}: C++ outside a module's folder, its tests or the test support")
                    break
                n = text[: text.index(inc)].count("\n") + 1
                if target not in may:
                    problems.append(f"{rel}:{n}: includes \"{inc}\", which src/modules.txt does not allow here")
                elif inc.endswith("_internal.hpp") and not internal_allowed(rel, target):
                    problems.append(f"{rel}:{n}: includes \"{inc}\", which is internal to {target}")

    links = {}
    for line in (pathlib.Path(build) / "module_links.txt").read_text().splitlines():
        head, _, linked = line.partition(":")
        folder, target = head.split()
        links[folder] = (target, set(linked.split()))
    platform_built = any(m in links for m in platform)
    for m in order:
        if m not in links:
            if m not in platform or platform_built:
                problems.append(f"src/{m}: no CMake target (plumora_module) in {build}")
        elif links[m][1] != set(modules[m][1]):
            problems.append(f"src/{m}: its CMake target links {sorted(links[m][1])}, the list names {sorted(modules[m][1])}")

    rows = []
    for line in (TOP / "docs/architecture.md").read_text().splitlines():
        cells = [c.strip() for c in line.strip().strip("|").split("|")]
        if line.startswith("|") and len(cells) == 5 and cells[0].isdigit():
            rows.append(cells)
    if [r[1].strip("`") for r in rows] != order:
        problems.append(f"docs/architecture.md: the table lists {[r[1].strip('`') for r in rows]}, src/modules.txt {order}")
    for r in rows:
        folder, target, may = r[1].strip("`"), r[2].strip("`"), set(re.findall(r"`([^`]+)`", r[4]))
        if folder in modules and may != set(modules[folder][1]):
            problems.append(f"docs/architecture.md: {folder} may include {sorted(may)} there, {sorted(modules[folder][1])} in the list")
        if folder in links and target != links[folder][0]:
            problems.append(f"docs/architecture.md: {folder}'s target is {target} there, {links[folder][0]} in CMake")

    for p in problems:
        print(p)
    print(f"modules: {len(order)} in src/modules.txt, {len(problems)} problems")
    return 1 if problems else 0


if __name__ == "__main__":
    if len(sys.argv) != 2:
        sys.exit(__doc__)
    sys.exit(main(sys.argv[1]))
