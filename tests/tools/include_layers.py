#!/usr/bin/env python3
"""The include rules of the app's and the server's folders (docs/architecture.md).

Fails on an include that points up the layers, on one between folders that no rule allows,
and on any circle of files that include each other.

    include_layers.py SOURCE_DIR       the tree's own check
    include_layers.py --self-test      the check finds the faults it is for
"""
import os
import re
import sys

INCLUDE = re.compile(r'^\s*#\s*include\s+"([^"]+)"', re.M)

# The app (app/), bottom first. A folder may include its own files and those of the folders
# listed for it; "" is app/ itself (main.cpp and the screen table: the top, which may include
# anything).
SCREENS = ["accounts", "activity", "assessments", "certificate", "dashboard", "education"]
APP_RULES = {
    "platform": [],
    "net": ["platform"],
    "media": ["platform"],
    "shell": ["platform", "net", "media"],
    **{s: ["platform", "net", "media", "shell"] for s in SCREENS},
    # The post-assessment's result leads into the personalised education's result screen.
    "assessments": ["platform", "net", "media", "shell", "education"],
    "": None,
}
# The server (server/src/): the database below the API below the front and the rest.
# "" is server/src itself; a folder the rules do not name may include any folder but api/.
SERVER_RULES = {
    "db": ["=metrics.h"],
    "api": ["db", ""],
    "": None,
}


def folder_of(rel):
    parts = rel.split("/")
    return parts[0] if len(parts) > 1 else ""


def scan(root, exts=(".h", ".cpp")):
    """Every source file under root, with the files it includes that exist under root."""
    files = {}
    for dirpath, _, names in os.walk(root):
        for name in names:
            if name.endswith(exts):
                path = os.path.join(dirpath, name)
                rel = os.path.relpath(path, root).replace(os.sep, "/")
                with open(path, encoding="utf-8", errors="replace") as f:
                    files[rel] = INCLUDE.findall(f.read())
    graph = {}
    for rel, includes in files.items():
        here = os.path.dirname(rel)
        targets = []
        for inc in includes:
            # As the compiler finds it: beside the file first, then from the tree's root.
            beside = os.path.normpath(os.path.join(here, inc)).replace(os.sep, "/")
            if beside in files:
                targets.append(beside)
            elif inc in files:
                targets.append(inc)
        graph[rel] = targets
    return graph


def allowed(rules, source, target, unnamed_may_not):
    src, dst = folder_of(source), folder_of(target)
    if src == dst:
        return True
    if src not in rules:
        return dst not in unnamed_may_not
    allow = rules[src]
    if allow is None:
        return True
    if "=" + target in allow:
        return True
    return dst in allow


def cycles(graph):
    """Each circle of includes once, as a list of files."""
    found, state, stack = [], {}, []

    def visit(node):
        state[node] = 1
        stack.append(node)
        for nxt in graph.get(node, []):
            if state.get(nxt) == 1:
                found.append(stack[stack.index(nxt):] + [nxt])
            elif nxt not in state:
                visit(nxt)
        stack.pop()
        state[node] = 2

    sys.setrecursionlimit(10000)
    for node in sorted(graph):
        if node not in state:
            visit(node)
    return found


def check(name, graph, rules, unnamed_may_not):
    faults = []
    for source in sorted(graph):
        for target in graph[source]:
            if not allowed(rules, source, target, unnamed_may_not):
                faults.append(f"{name}/{source} includes {target}: {folder_of(source) or 'the top'} may not "
                              f"include {folder_of(target) or 'the top'}")
    for circle in cycles(graph):
        faults.append(f"{name}: a circle of includes: " + " -> ".join(circle))
    return faults


def check_tree(source_dir):
    faults = []
    faults += check("app", scan(os.path.join(source_dir, "app")), APP_RULES, set())
    faults += check("server/src", scan(os.path.join(source_dir, "server", "src")), SERVER_RULES, {"api"})
    return faults


def self_test():
    # Small trees, each with one fault of the kind the check is for, and one without.
    cases = [
        ("the layers as they should be", {"platform/a.h": [], "net/b.cpp": ["platform/a.h"],
                                         "shell/c.cpp": ["net/b.h", "platform/a.h"], "net/b.h": []}, 0),
        ("net includes the shell", {"net/b.cpp": ["shell/RemoteLogger.h"], "shell/RemoteLogger.h": []}, 1),
        ("media includes the activity", {"media/m.h": ["activity/VideoStream.h"], "activity/VideoStream.h": []}, 1),
        ("a screen includes another", {"dashboard/d.cpp": ["accounts/l.h"], "accounts/l.h": []}, 1),
        ("two files include each other", {"shell/a.h": ["shell/b.h"], "shell/b.h": ["shell/a.h"]}, 1),
    ]
    bad = 0
    for what, graph, want in cases:
        got = len(check("app", graph, APP_RULES, set()))
        if got != want:
            print(f"self-test: {what}: {got} faults, expected {want}")
            bad += 1
    server = {"db/s.cpp": ["api/shared.h"], "api/shared.h": [], "db/w.h": ["metrics.h"], "metrics.h": []}
    if len(check("server/src", server, SERVER_RULES, {"api"})) != 1:
        print("self-test: the database including the API is not found")
        bad += 1
    return bad


def main():
    if sys.argv[1:] == ["--self-test"]:
        return 1 if self_test() else 0
    if len(sys.argv) != 2:
        print(__doc__)
        return 2
    faults = check_tree(sys.argv[1])
    for f in faults:
        print(f)
    if faults:
        print(f"{len(faults)} include(s) against the layers (docs/architecture.md)")
        return 1
    print("includes follow the layers")
    return 0


if __name__ == "__main__":
    sys.exit(main())
