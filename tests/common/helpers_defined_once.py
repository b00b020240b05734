#!/usr/bin/env python3
"""Fails when a helper function of common/ is defined again outside common/.

The names are the free functions that common/'s headers declare at namespace
scope (a declaration that starts a line, as the headers lay them out); a
definition is such a name after a return type, with its parameters and a
body, in any C or C++ source of the tree outside common/ (the build folders
excepted). A helper that common/ offers is used from there, not copied; a
different rule under a name of common's is given a name of its own.

usage: helpers_defined_once.py SOURCE_DIR
"""
import os
import re
import sys

SOURCE_SUFFIXES = ('.c', '.cc', '.cpp', '.h', '.hh')
SKIPPED_FOLDERS = {'.git', 'build', 'common'}

DECLARATION = re.compile(
    r'^(?:(?:inline|constexpr|static|extern)\s+)*'
    r'(?:[A-Za-z_][\w:]*(?:<[^;{}()]*>)?[\s\*&]+)+'
    r'([A-Za-z_]\w*)\s*\(', re.M)


def strip_comments(text):
    text = re.sub(r'/\*.*?\*/', ' ', text, flags=re.S)
    return re.sub(r'//[^\n]*', '', text)


def helper_names(common):
    """The free functions declared in common/'s headers: name -> header."""
    names = {}
    for entry in sorted(os.listdir(common)):
        if not entry.endswith('.h'):
            continue
        with open(os.path.join(common, entry), encoding='utf-8') as f:
            text = strip_comments(f.read())
        for match in DECLARATION.finditer(text):
            name = match.group(1)
            if name.startswith('_') or name in ('operator', 'defined'):
                continue
            names.setdefault(name, 'common/' + entry)
    return names


def definitions(text, names):
    """(name, line) of each definition in text of a name in names."""
    pattern = re.compile(
        r'^[ \t]*(?:(?:static|inline|constexpr|extern)\s+)*'
        r'(?:[A-Za-z_][\w:]*(?:<[^;{}()]*>)?[\s\*&]+)+'
        r'(' + '|'.join(sorted(names)) + r')\s*'
        r'\((?:[^;{}()]|\([^;{}()]*\))*\)\s*(?:const\s*)?(?:noexcept\s*)?\{',
        re.M)
    for match in pattern.finditer(text):
        yield match.group(1), text.count('\n', 0, match.start(1)) + 1


def main():
    if len(sys.argv) != 2:
        sys.exit(__doc__)
    root = sys.argv[1]
    names = helper_names(os.path.join(root, 'common'))
    if not names:
        sys.exit('no helper names found in ' + os.path.join(root, 'common'))
    found = []
    for folder, subfolders, files in os.walk(root):
        if os.path.relpath(folder, root) == '.':
            subfolders[:] = [d for d in subfolders
                             if d not in SKIPPED_FOLDERS
                             and not d.startswith('build')]
        subfolders.sort()
        for entry in sorted(files):
            if not entry.endswith(SOURCE_SUFFIXES):
                continue
            path = os.path.join(folder, entry)
            with open(path, encoding='utf-8', errors='replace') as f:
                text = strip_comments(f.read())
            for name, line in definitions(text, names):
                found.append('%s:%d: %s is defined again; it is %s\'s' %
                             (os.path.relpath(path, root), line, name,
                              names[name]))
    for line in found:
        print(line)
    if found:
        sys.exit(1)
    print('%d helpers of common/, none defined again' % len(names))


if __name__ == '__main__':
    main()
