#!/usr/bin/env python3
"""Checks the include graph between the source folders.

A folder is `common`, `platform`, `ui`, any other top folder under src/, each `core/<area>` and each
`edition/<name>` (the same folders that become libraries in cmake/FolderLibraries.cmake). The check
fails when
  - the folders include each other in a cycle (the include lines that close it are printed);
  - `common` includes another folder, or `platform` includes anything but `common`;
  - the shared code (`common`, `platform`, `core/*`) includes `ui/`, `edition/` or any other folder
    above it;
  - a file of the shared code or of `ui/` names an edition (the name of a folder under src/edition/),
    except the files listed in scripts/edition_names_allowed.txt.

Usage: check_folder_dependencies.py [source root, default: src beside this script]
"""
import os
import re
import sys
from collections import defaultdict

INCLUDE = re.compile(r'^\s*#\s*include\s+"([^"]+)"')
SHARED = ("common", "platform", "core/")


def folder_of(path):
    parts = path.split("/")
    if len(parts) > 2 and parts[0] in ("core", "edition"):
        return parts[0] + "/" + parts[1]
    return parts[0] if len(parts) > 1 else None


def is_shared(folder):
    return folder in ("common", "platform") or folder.startswith("core/")


def allowed_edges(folder, target):
    """Layer rules, independent of cycles."""
    if folder == "common":
        return False
    if folder == "platform":
        return target == "common"
    if is_shared(folder):
        return is_shared(target)
    return True


def read_includes(root):
    edges = defaultdict(lambda: defaultdict(list))  # folder -> folder -> ["file:line -> include"]
    files = []
    for directory, _, names in os.walk(root):
        for name in sorted(names):
            if not name.endswith((".h", ".hpp", ".cpp")):
                continue
            path = os.path.join(directory, name)
            relative = os.path.relpath(path, root).replace(os.sep, "/")
            files.append((relative, path))
            source = folder_of(relative)
            if source is None:
                continue
            with open(path, encoding="utf-8", errors="replace") as handle:
                for number, line in enumerate(handle, 1):
                    match = INCLUDE.match(line)
                    if not match or not os.path.exists(os.path.join(root, match.group(1))):
                        continue
                    target = folder_of(match.group(1))
                    if target and target != source:
                        edges[source][target].append(f"{relative}:{number} -> {match.group(1)}")
    return edges, files


def cycles(edges):
    """Strongly connected groups of more than one folder (Tarjan)."""
    index, low, stack, on_stack, groups = {}, {}, [], set(), []
    counter = [0]

    def visit(node):
        index[node] = low[node] = counter[0]
        counter[0] += 1
        stack.append(node)
        on_stack.add(node)
        for target in edges.get(node, {}):
            if target not in index:
                visit(target)
                low[node] = min(low[node], low[target])
            elif target in on_stack:
                low[node] = min(low[node], index[target])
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

    for node in sorted(edges):
        if node not in index:
            visit(node)
    return groups


def shortest_cycle(edges, group):
    """The shortest cycle through the group's first folder, found breadth first inside the group."""
    start, members = group[0], set(group)
    previous = {start: None}
    queue = [start]
    while queue:
        node = queue.pop(0)
        for target in sorted(edges.get(node, {})):
            if target not in members:
                continue
            if target == start:
                path = [node]
                while previous[path[-1]] is not None:
                    path.append(previous[path[-1]])
                return list(reversed(path))
            if target not in previous:
                previous[target] = node
                queue.append(target)
    return [start]


def edition_names(root):
    editions = os.path.join(root, "edition")
    if not os.path.isdir(editions):
        return []
    return sorted(name for name in os.listdir(editions) if os.path.isdir(os.path.join(editions, name)))


def allowed_name_files(script_dir):
    path = os.path.join(script_dir, "edition_names_allowed.txt")
    if not os.path.exists(path):
        return set()
    with open(path, encoding="utf-8") as handle:
        return {line.split("#")[0].strip() for line in handle if line.split("#")[0].strip()}


def main():
    script_dir = os.path.dirname(os.path.abspath(__file__))
    root = sys.argv[1] if len(sys.argv) > 1 else os.path.join(script_dir, "..", "src")
    edges, files = read_includes(root)
    problems = []

    for group in cycles(edges):
        path = shortest_cycle(edges, group)
        lines = [f"folders include each other in a cycle: {' -> '.join(path + [path[0]])}"]
        for source, target in zip(path, path[1:] + [path[0]]):
            lines.append(f"    {edges[source][target][0]}")
        problems.append("\n".join(lines))

    for source in sorted(edges):
        for target in sorted(edges[source]):
            if not allowed_edges(source, target):
                lines = [f"{source} must not include {target}:"]
                lines += [f"    {include}" for include in edges[source][target]]
                problems.append("\n".join(lines))

    names = edition_names(root)
    allowed = allowed_name_files(script_dir)
    for relative, path in files:
        folder = folder_of(relative)
        if folder is None or not (is_shared(folder) or folder == "ui") or relative in allowed:
            continue
        with open(path, encoding="utf-8", errors="replace") as handle:
            for number, line in enumerate(handle, 1):
                for name in names:
                    if name.lower() in line.lower():
                        problems.append(f"the shared code names the edition '{name}': {relative}:{number}")

    if problems:
        print("\n".join(problems))
        return 1
    print(f"folder dependencies: {len(edges)} folders, no cycle, no shared code naming an edition")
    return 0


if __name__ == "__main__":
    sys.exit(main())
