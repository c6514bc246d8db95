#!/usr/bin/env python3
"""Checks the module graph of the sources.

A module is a folder with a CMakeLists.txt that builds one project library or
program (tracker_module, add_library or add_executable). For every module the
project headers that its sources (not its tests) include must name exactly the
tracker_* libraries that its CMakeLists.txt links, and no module may reach
itself through the modules it links.

Usage: check_modules.py [REPOSITORY_ROOT]
"""
import pathlib
import re
import sys

ROOT = pathlib.Path(sys.argv[1] if len(sys.argv) > 1 else __file__).resolve()
if ROOT.is_file():
    ROOT = ROOT.parents[2]
# Where modules live; tests/support is the one library of the tests that others link.
PLACES = ["internal", "cmd", "web", "tests/support"]
KEYWORDS = {"LIBS", "TEST_LIBS", "TEST_PROPERTIES", "PUBLIC", "PRIVATE", "INTERFACE"}
INCLUDE = re.compile(r'^\s*#\s*include\s+"([^"]+)"', re.M)


def commands(text):
    """The (name, arguments) of each command of a CMake file, comments dropped."""
    text = re.sub(r"#[^\n]*", "", text)
    for match in re.finditer(r"(\w+)\s*\(([^)]*)\)", text):
        yield match.group(1), match.group(2).split()


def module_of(cmake_file):
    """The library or program that the folder builds, and the tracker_* libraries it links."""
    calls = list(commands(cmake_file.read_text()))
    for name, args in calls:
        if name == "tracker_module":
            libs = args[args.index("LIBS") + 1:] if "LIBS" in args else []
            ends = [i for i, arg in enumerate(libs) if arg in KEYWORDS]
            libs = libs[: ends[0]] if ends else libs
            return "tracker_" + args[0], {lib for lib in libs if lib.startswith("tracker_")}
    for name, args in calls:
        if name in ("add_library", "add_executable"):
            target = args[0]
            links = set()
            for other, link_args in calls:
                if other == "target_link_libraries" and link_args[0] == target:
                    links |= {lib for lib in link_args[1:] if lib.startswith("tracker_")}
            return target, links
    return None


def included_folders(folder):
    """The folders of the project headers that the folder's non-test sources include."""
    folders = set()
    for source in sorted(folder.iterdir()):
        if source.suffix not in (".h", ".cc") or source.name.endswith("_test.cc"):
            continue
        for header in INCLUDE.findall(source.read_text()):
            if (ROOT / header).is_file():
                folders.add(str(pathlib.PurePosixPath(header).parent))
    return folders


def find_cycle(graph):
    """One cycle of the graph as a list of its nodes, or None."""
    state = {}  # node -> "open" while on the path, "done" once all of it was seen

    def visit(node, path):
        state[node] = "open"
        for next_node in sorted(graph.get(node, ())):
            if state.get(next_node) == "open":
                return path[path.index(next_node):] + [next_node]
            if next_node not in state:
                cycle = visit(next_node, path + [next_node])
                if cycle:
                    return cycle
        state[node] = "done"
        return None

    for node in sorted(graph):
        if node not in state:
            cycle = visit(node, [node])
            if cycle:
                return cycle
    return None


def main():
    modules = {}  # folder -> (target, links)
    for place in PLACES:
        for cmake_file in sorted((ROOT / place).rglob("CMakeLists.txt")):
            if "node_modules" in cmake_file.parts:
                continue
            found = module_of(cmake_file)
            if found:
                modules[str(cmake_file.parent.relative_to(ROOT))] = found
    targets = {target for target, _ in modules.values()}

    problems = []
    graph = {}
    for folder, (target, links) in sorted(modules.items()):
        needed = set()
        for header_folder in included_folders(ROOT / folder):
            if header_folder == folder:
                continue
            if header_folder not in modules:
                problems.append(f"{folder}: includes a header of {header_folder}, which is no module")
                continue
            needed.add(modules[header_folder][0])
        for lib in sorted(needed - links):
            problems.append(f"{folder}: includes headers of {lib} but does not link it")
        for lib in sorted(links - needed):
            known = "" if lib in targets else " (no module builds it)"
            problems.append(f"{folder}: links {lib}{known} but includes none of its headers")
        graph[target] = needed

    cycle = find_cycle(graph)
    if cycle:
        problems.append("module cycle: " + " -> ".join(cycle))
    for problem in problems:
        print(problem)
    if problems:
        return 1
    print(f"{len(modules)} modules, each links what it includes; no cycle")
    return 0


if __name__ == "__main__":
    sys.exit(main())
