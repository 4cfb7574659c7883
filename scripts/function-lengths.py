#!/usr/bin/env python3
"""List C++ function bodies longer than a given number of lines.

Functions are found by brace matching after comments and literals are
blanked out: a brace whose header (the text since the previous ';', '{'
or '}') ends in a parameter list opens a function; namespaces, classes,
enums and initialisers are walked through. A function's length counts
the lines from its name to its closing brace.

usage: function-lengths.py [--over N] [paths...]   (default: modules, 80)
"""

import argparse
import os
import re
import sys

SOURCE_SUFFIXES = (".cpp", ".h")


def blank_comments_and_literals(text):
    """Comments, strings and character literals become spaces; newlines stay."""
    out = []
    i, n = 0, len(text)
    while i < n:
        c = text[i]
        nxt = text[i + 1] if i + 1 < n else ""
        if c == "/" and nxt == "/":
            j = text.find("\n", i)
            j = n if j < 0 else j
            out.append(" " * (j - i))
            i = j
        elif c == "/" and nxt == "*":
            j = text.find("*/", i + 2)
            j = n if j < 0 else j + 2
            out.append(re.sub(r"[^\n]", " ", text[i:j]))
            i = j
        elif c == "R" and nxt == '"' and (i == 0 or not (text[i - 1].isalnum() or text[i - 1] == "_")):
            m = re.match(r'R"([^(\s]*)\(', text[i:])
            if m:
                end = text.find(")" + m.group(1) + '"', i)
                end = n if end < 0 else end + len(m.group(1)) + 2
                out.append(re.sub(r"[^\n]", " ", text[i:end]))
                i = end
            else:
                out.append(c)
                i += 1
        elif c in "\"'":
            if c == "'" and i > 0 and text[i - 1].isalnum() and text[i - 1 : i + 1] != "'":
                # digit separator such as 1'000
                if text[i - 1].isdigit():
                    out.append(" ")
                    i += 1
                    continue
            j = i + 1
            while j < n and text[j] != c and text[j] != "\n":
                j += 2 if text[j] == "\\" else 1
            j = min(j + 1, n)
            out.append(re.sub(r"[^\n]", " ", text[i:j]))
            i = j
        else:
            out.append(c)
            i += 1
    return "".join(out)


def blank_preprocessor(text):
    lines = text.split("\n")
    result = []
    continued = False
    for line in lines:
        if continued or line.lstrip().startswith("#"):
            continued = line.rstrip().endswith("\\")
            result.append(" " * len(line))
        else:
            result.append(line)
    return "\n".join(result)


IDENT = re.compile(r"[A-Za-z_~][A-Za-z_0-9:~]*(?:\s*operator\s*[^\s(]+)?$")


def function_name(header):
    """Name before the parameter list of a function header, or None."""
    depth = 0
    close = None
    # find the parameter list: the first top-level (...) group after the name
    for idx, ch in enumerate(header):
        if ch == "(":
            if depth == 0:
                before = header[:idx].rstrip()
                m = re.search(r"((?:[A-Za-z_~][A-Za-z_0-9]*\s*::\s*)*~?[A-Za-z_][A-Za-z_0-9]*(?:\s*operator\s*(?:\(\)|[^\s(A-Za-z_]+))?)$", before)
                if m and m.group(1).split("::")[-1].strip() not in ("if", "for", "while", "switch", "catch", "return", "sizeof", "decltype", "alignof", "static_assert"):
                    close = idx
                    return re.sub(r"\s+", "", m.group(1))
                return None
            depth += 1
        elif ch == ")":
            depth -= 1
    return None


def classify(header):
    h = " ".join(header.split())
    if not h:
        return "block", None
    if re.search(r"\bnamespace\b", h) or h.startswith('extern "C"') or h == "extern":
        return "scope", None
    if "(" not in h:
        if re.search(r"\b(class|struct|union)\b", h):
            return "scope", None
        return "block", None
    # a class/struct header may hold parentheses in attributes or base macros
    pre = h.split("(", 1)[0]
    if re.search(r"\b(class|struct|union)\b", pre) and "=" not in pre:
        return "scope", None
    if re.search(r"\benum\b", pre):
        return "block", None
    # an initialiser or lambda at namespace/class level
    top = re.sub(r"\([^()]*\)", "", h)
    while re.search(r"\([^()]*\)", top):
        top = re.sub(r"\([^()]*\)", "", top)
    if re.search(r"(?<![=!<>+\-*/%&|^])=(?!=)", top) and "operator" not in h:
        return "block", None
    name = function_name(h)
    if name is None:
        return "block", None
    return "function", name


def functions_in(path):
    with open(path, encoding="utf-8", errors="replace") as f:
        raw = f.read()
    text = blank_preprocessor(blank_comments_and_literals(raw))
    results = []
    stack = []  # entries: (kind, name, start_line)
    header_start = 0
    line = 1
    header_line = None
    i = 0
    n = len(text)
    while i < n:
        c = text[i]
        if c == "\n":
            line += 1
        in_function = any(k == "function" for k, _, _ in stack)
        if c == "{":
            if in_function:
                stack.append(("block", None, line))
            else:
                header = text[header_start:i]
                kind, name = classify(header)
                # brace initialisers inside a constructor's member list: name{...}
                if kind == "function" and re.search(r"\)\s*(?:noexcept\s*)?:\s*", " ".join(header.split())) \
                        and re.search(r"[A-Za-z_0-9>]\s*$", header) and not re.search(r"\b(const|override|final|noexcept|mutable)\s*$", header):
                    stack.append(("init", None, line))
                    i += 1
                    continue
                if kind == "function":
                    offset = header.find(name.split("::")[0]) if name else -1
                    start = text.count("\n", 0, header_start + max(offset, 0)) + 1
                    # skip leading whitespace lines of the header
                    lead = header[: max(offset, 0)]
                    start = line - header[lead.__len__():].count("\n") if offset >= 0 else line
                    stack.append(("function", name, start))
                else:
                    stack.append((kind, None, line))
            header_start = i + 1
        elif c == "}":
            if stack:
                kind, name, start = stack.pop()
                if kind == "function":
                    results.append((name, start, line, line - start + 1))
                if kind == "init":
                    i += 1
                    continue
            header_start = i + 1
        elif c == ";" and not in_function:
            header_start = i + 1
        elif c == ":" and not in_function:
            # access specifiers end a header
            h = text[header_start:i].strip()
            if h in ("public", "private", "protected") and text[i + 1 : i + 2] != ":":
                header_start = i + 1
        i += 1
    return results


def walk(paths):
    for p in paths:
        if os.path.isfile(p):
            yield p
            continue
        for root, _, files in os.walk(p):
            for name in sorted(files):
                if name.endswith(SOURCE_SUFFIXES):
                    yield os.path.join(root, name)


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    parser.add_argument("--over", type=int, default=80, help="list functions longer than this many lines")
    parser.add_argument("paths", nargs="*", default=["modules"])
    args = parser.parse_args()
    rows = []
    for path in walk(args.paths):
        for name, start, end, length in functions_in(path):
            if length > args.over:
                rows.append((length, path, start, name))
    for length, path, start, name in sorted(rows, key=lambda r: (-r[0], r[1], r[2])):
        print(f"{length:5d}  {path}:{start}  {name}")
    return 0


if __name__ == "__main__":
    sys.exit(main())
