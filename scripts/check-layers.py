#!/usr/bin/env python3
"""Checks the floors of the module folders.

Reads the floors and the known exceptions from a floors file (scripts/layers.txt),
parses every include line under modules/, and fails on:
  - an include that climbs to a higher floor, unless that very line is a known exception;
  - two folders that include each other, unless the pair is a known exception;
  - a quoted include that is not rooted at a module ("zyv_common/..." or "zyv_loudness/..."),
    which would reach past the include path the build gives each module.
Folders are the top-level folders of zyv_common, named "zyv_common/<folder>", and the product's
top-level folders under zyv_loudness, named by themselves.

Usage: check-layers.py [--root DIR] [--floors FILE]
"""

import argparse
import collections
import os
import re
import sys

INCLUDE = re.compile(r'^\s*#\s*include\s*([<"])([^>"]+)[>"]')
SOURCE_SUFFIXES = ('.h', '.hpp', '.cpp', '.c')


def folder_of(path):
    """The layered folder of a path relative to modules/, or None for a file outside both modules."""
    parts = path.split('/')
    if parts[0] == 'zyv_common':
        return 'zyv_common/' + parts[1] if len(parts) > 2 else 'zyv_common'
    if parts[0] == 'zyv_loudness':
        return parts[1] if len(parts) > 2 else 'zyv_loudness'
    return None


def read_floors(path):
    floors, allowed_lines, allowed_pairs, errors = {}, set(), set(), []
    level = 0
    with open(path, encoding='utf-8') as f:
        for number, raw in enumerate(f, 1):
            line = raw.split('#', 1)[0].strip()
            if not line:
                continue
            words = line.split()
            if words[0] == 'floor' and len(words) > 1:
                for name in words[1:]:
                    floors[name] = level
                level += 1
            elif words[0] == 'climb' and len(words) == 4 and words[2] == '->':
                allowed_lines.add((words[1], words[3]))
            elif words[0] == 'pair' and len(words) == 3:
                allowed_pairs.add(frozenset(words[1:]))
            else:
                errors.append(f'{path}:{number}: cannot read "{raw.rstrip()}"')
    return floors, allowed_lines, allowed_pairs, errors


def scan(modules_dir):
    """Yields (file, line number, text, included path) for every include of a module file."""
    for root, dirs, files in os.walk(modules_dir):
        dirs.sort()
        for name in sorted(files):
            if not name.endswith(SOURCE_SUFFIXES):
                continue
            full = os.path.join(root, name)
            rel = os.path.relpath(full, modules_dir).replace(os.sep, '/')
            with open(full, encoding='utf-8', errors='replace') as f:
                for number, text in enumerate(f, 1):
                    m = INCLUDE.match(text)
                    if m:
                        yield rel, number, text.strip(), m.group(1), m.group(2), full


def main():
    here = os.path.dirname(os.path.abspath(__file__))
    parser = argparse.ArgumentParser()
    parser.add_argument('--root', default=os.path.dirname(here))
    parser.add_argument('--floors', default=os.path.join(here, 'layers.txt'))
    args = parser.parse_args()

    floors, allowed_lines, allowed_pairs, problems = read_floors(args.floors)
    modules_dir = os.path.join(args.root, 'modules')

    crossing = 0
    edges = collections.defaultdict(list)
    climbs, unknown_climbs, stray = [], [], []
    used_exceptions = set()

    for rel, number, text, bracket, target, full in scan(modules_dir):
        source = folder_of(rel)
        if source is None:
            continue
        if bracket == '"' and not target.startswith(('zyv_common/', 'zyv_loudness/')):
            # A quoted path that exists beside the file bypasses the include path.
            if os.path.exists(os.path.join(os.path.dirname(full), target)):
                stray.append(f'{rel}:{number}: {text}')
            continue
        destination = folder_of(target)
        if destination is None or destination == source:
            continue
        crossing += 1
        where = f'{rel}:{number}: {text}'
        edges[(source, destination)].append(where)
        for name in (source, destination):
            if name not in floors:
                problems.append(f'{where}  (folder "{name}" has no floor in {os.path.basename(args.floors)})')
        if source in floors and destination in floors and floors[destination] > floors[source]:
            climbs.append(where)
            key = (rel, target)
            if key in allowed_lines:
                used_exceptions.add(key)
            else:
                unknown_climbs.append(where)

    pairs = sorted({tuple(sorted(p)) for p in edges if (p[1], p[0]) in edges})
    unknown_pairs = [p for p in pairs if frozenset(p) not in allowed_pairs]
    climbing_pairs = {(a, b) for (a, b) in edges if a in floors and b in floors and floors[b] > floors[a]}

    print(f'include lines crossing folders: {crossing}')
    print(f'climbing includes: {len(climbs)} in {len(climbing_pairs)} folder pairs '
          f'({len(climbs) - len(unknown_climbs)} known exceptions)')
    print(f'folder pairs that include each other: {len(pairs)} '
          f'({len(pairs) - len(unknown_pairs)} known exceptions)')

    failed = False
    if problems:
        failed = True
        print('\nfloors file or folders not layered:')
        for p in problems:
            print('  ' + p)
    if stray:
        failed = True
        print('\nincludes not rooted at a module (they bypass the include path):')
        for s in stray:
            print('  ' + s)
    if unknown_climbs:
        failed = True
        print('\nincludes that climb to a higher floor:')
        for c in unknown_climbs:
            print('  ' + c)
    if unknown_pairs:
        failed = True
        print('\nfolders that include each other:')
        for a, b in unknown_pairs:
            print(f'  {a} <-> {b}')
            for where in edges[(a, b)] + edges[(b, a)]:
                print('    ' + where)
    stale = sorted(allowed_lines - used_exceptions)
    if stale:
        failed = True
        print('\nknown exceptions that no longer climb (remove them from the floors file):')
        for rel, target in stale:
            print(f'  climb {rel} -> {target}')

    stale_pairs = sorted(tuple(sorted(p)) for p in allowed_pairs if tuple(sorted(p)) not in pairs)
    if stale_pairs:
        failed = True
        print('\nknown pairs that no longer include each other (remove them from the floors file):')
        for a, b in stale_pairs:
            print(f'  pair {a} {b}')

    return 1 if failed else 0


if __name__ == '__main__':
    sys.exit(main())
