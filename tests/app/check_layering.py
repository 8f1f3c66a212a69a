#!/usr/bin/env python3
"""The README's library table is the dependency order: each library links only libraries listed
before it, and includes headers only of itself and of the libraries it links (directly or not).
Every library has a folder of its own: no library folder lies inside another's, and the folders
under src/ (and src/engine/, the engine stand-in's libraries) are exactly the table's. Only src/lua
includes the Lua headers and calls the Lua C API. Public headers include only public headers."""
import re
import sys
from pathlib import Path

root = Path(sys.argv[1] if len(sys.argv) > 1 else ".").resolve()
rows = re.findall(r"^\| `([^`]+)` \| (mp_\w+|moonport) \|", (root / "README.md").read_text(), re.M)
order = [lib for _, lib in rows]
folder_of = {lib: folder for folder, lib in rows}
problems = []

deps = {}
for folder, lib in rows:
    lists = (root / folder / "CMakeLists.txt").read_text()
    if lib == "moonport":
        found = re.findall(r"target_link_libraries\(moonport PRIVATE ([^)]*)\)", lists)
        deps[lib] = [d for line in found for d in line.split() if d.startswith("mp_")]
        continue
    m = re.search(r"moonport_library\(" + lib[3:] + r"\s+DEPS([^)]*)\)", lists)
    if not m:
        problems.append(f"{folder}/CMakeLists.txt does not define {lib}")
        deps[lib] = []
        continue
    deps[lib] = [d for d in m.group(1).split() if d.startswith("mp_")]

for lib in order:
    for d in deps[lib]:
        if d not in order:
            problems.append(f"{lib} links {d}, which the README does not list")
        elif order.index(d) >= order.index(lib):
            problems.append(f"{lib} links {d}, which the README lists after it")


def closure(lib, seen=None):
    seen = set() if seen is None else seen
    for d in deps.get(lib, []):
        if d not in seen:
            seen.add(d)
            closure(d, seen)
    return seen


# The library of an included header: the one whose folder is the longest prefix of its path.
include_roots = {lib: folder.split("/", 1)[1] if folder.startswith("src/") else folder
                 for lib, folder in folder_of.items()}


def owner(include):
    best = None
    for lib, prefix in include_roots.items():
        if include.startswith(prefix + "/") and (best is None or len(prefix) > len(include_roots[best])):
            best = lib
    return best


folders = [folder for folder, _ in rows]
for folder in folders:
    for other in folders:
        if other != folder and other.startswith(folder + "/"):
            problems.append(f"{other} lies inside {folder}, the folder of another library")
on_disk = {p.relative_to(root).as_posix() for p in (root / "src").iterdir() if p.is_dir()}
on_disk.discard("src/engine")
on_disk |= {p.relative_to(root).as_posix() for p in (root / "src" / "engine").iterdir() if p.is_dir()}
for folder in sorted(on_disk - set(folders)):
    problems.append(f"{folder} is not a library of the README's table")
for folder in sorted(set(folders) - on_disk):
    problems.append(f"the README lists {folder}, which does not exist")

for folder, lib in rows:
    base = root / folder
    allowed = closure(lib) | {lib}
    for path in sorted(base.rglob("*")):
        if path.suffix not in (".h", ".cpp", ".c"):
            continue
        rel = path.relative_to(root).as_posix()
        for include in re.findall(r'^#include "([^"]+)"', path.read_text(errors="replace"), re.M):
            other = owner(include)
            if other is not None and other not in allowed:
                problems.append(f"{rel} includes {include} of {other}, which {lib} does not link")

# The install ships each library's public headers (moonport_headers in its CMakeLists.txt), so a
# public header includes only public headers, and no library includes another's internal ones.
public = set()
for folder, lib in rows:
    lists = (root / folder / "CMakeLists.txt").read_text()
    m = re.search(r"moonport_headers\(" + lib[3:] + r"\s([^)]*)\)", lists)
    for name in (m.group(1).split() if m else []):
        if not (root / folder / name).is_file():
            problems.append(f"{folder}/CMakeLists.txt lists the public header {name}, which does not exist")
        public.add(f"{folder}/{name}"[len("src/"):])
for folder, lib in rows:
    for path in sorted((root / folder).rglob("*")):
        if path.suffix not in (".h", ".cpp", ".c"):
            continue
        rel = path.relative_to(root).as_posix()
        for include in re.findall(r'^#include "([^"]+)"', path.read_text(errors="replace"), re.M):
            other = owner(include)
            if other is None or include in public or not (root / "src" / include).is_file():
                continue
            if rel[len("src/"):] in public:
                problems.append(f"{rel} is public but includes the internal header {include}")
            elif other != lib:
                problems.append(f"{rel} includes {include}, a header internal to {other}")

# Only src/lua speaks the Lua C API: no other file includes a Lua header or calls lua_/luaL_
# functions (bench/ measures raw Lua against the bridge, and tests/lua tests the bridge itself).
lua_header = re.compile(r"^\s*#\s*include\s*[<\"](lua\.hpp|lua\.h|lauxlib\.h|lualib\.h|luaconf\.h)[>\"]", re.M)
lua_api = re.compile(r"\b(lua|luaL)_[a-z]\w*\s*\(|\bLUA_[A-Z]\w*")
for top, exempt in (("src", "src/lua"), ("tests", "tests/lua"), ("fuzz", None)):
    for path in sorted((root / top).rglob("*")):
        rel = path.relative_to(root).as_posix()
        if path.suffix not in (".h", ".hpp", ".cpp", ".c") or (exempt and rel.startswith(exempt + "/")):
            continue
        code = re.sub(r"//[^\n]*", "", path.read_text(errors="replace"))
        if lua_header.search(code):
            problems.append(f"{rel} includes a Lua header; only src/lua may")
        used = sorted({m.group(0).rstrip("( ") for m in lua_api.finditer(code)})
        if used:
            problems.append(f"{rel} uses the Lua C API ({', '.join(used)}); only src/lua may")

for p in problems:
    print("FAIL", p)
if not problems:
    print(f"ok   {len(order)} libraries in the README's order, includes within their links and "
          f"{len(public)} public headers, the Lua C API inside src/lua")
sys.exit(1 if problems else 0)
