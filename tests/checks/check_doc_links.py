#!/usr/bin/env python3
"""Every relative link of README.md, CONTRIBUTING.md and docs/*.md points to
a file of the checkout and, with a "#part", to a heading of that file (the
anchor as the repository's web pages make it). Links inside code are not
links. Usage: check_doc_links.py SOURCE_DIR"""

import re
import sys
from pathlib import Path

LINK = re.compile(r"(?<!!)\[[^\]]*\]\(([^)\s]+)(?:\s+\"[^\"]*\")?\)")
HEADING = re.compile(r"^(#{1,6})\s+(.*?)\s*#*\s*$")


def prose_lines(text):
    """The lines outside fenced code blocks, with inline code removed."""
    fenced = False
    for number, line in enumerate(text.splitlines(), 1):
        if line.lstrip().startswith("```"):
            fenced = not fenced
            continue
        if not fenced:
            yield number, re.sub(r"`[^`]*`", "", line)


def anchor(heading):
    # Lower case; markup, punctuation and symbols dropped; spaces become
    # hyphens (letters with accents stay).
    text = re.sub(r"\[([^\]]*)\]\([^)]*\)", r"\1", heading)
    text = text.replace("`", "").strip().lower()
    text = re.sub(r"[^\w\- ]", "", text)
    return text.replace(" ", "-")


def anchors(path):
    seen = {}
    found = set()
    for _, line in prose_lines(path.read_text(encoding="utf-8")):
        match = HEADING.match(line)
        if not match:
            continue
        base = anchor(match.group(2))
        count = seen.get(base, 0)
        seen[base] = count + 1
        found.add(base if count == 0 else f"{base}-{count}")
    return found


def main():
    root = Path(sys.argv[1]).resolve()
    pages = [root / "README.md", root / "CONTRIBUTING.md", *sorted((root / "docs").glob("*.md"))]
    problems = []
    checked = 0
    for page in pages:
        if not page.is_file():
            problems.append(f"{page.relative_to(root)} is missing")
            continue
        for number, line in prose_lines(page.read_text(encoding="utf-8")):
            for target in LINK.findall(line):
                if re.match(r"^[a-z][a-z0-9+.-]*:", target, re.IGNORECASE):
                    continue  # https:, mailto: ...
                checked += 1
                where = f"{page.relative_to(root)}:{number}: {target}"
                file_part, _, part = target.partition("#")
                linked = (page.parent / file_part).resolve() if file_part else page
                if not linked.exists():
                    problems.append(f"{where}: no such file")
                elif part and linked.suffix == ".md" and part not in anchors(linked):
                    problems.append(f"{where}: no heading with that anchor in {linked.relative_to(root)}")
                elif root not in linked.parents and linked != root:
                    problems.append(f"{where}: outside the checkout")
    for problem in problems:
        print(f"FAIL: {problem}", file=sys.stderr)
    if not problems:
        print(f"{checked} relative links in {len(pages)} pages resolve")
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main())
