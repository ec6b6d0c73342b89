#!/usr/bin/env python3
"""Fills the interface's translations into a desktop entry or AppStream file.

    gen_desktop.py --languages ui/po/languages.tsv --po-dir ui/po --in T --out F

A template line holding "{{key}}" (a key of en.po, optionally "{{key|nodot}}"
to drop a final full stop) becomes the English line followed by one line per
language whose text differs from the English one:
    desktop entry   Comment={{about_tagline}}  ->  Comment=...  Comment[de]=...
    XML             <summary>{{k}}</summary>   ->  <summary xml:lang="de">...
The format follows the output's name (.desktop or not). Other lines are
copied. The po files are read with the same rules as gen_i18n.py, so a build
that passed there passes here.
"""

import argparse
import os
import re
import sys
from xml.sax.saxutils import escape

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "ui"))
import gen_i18n  # noqa: E402

MARK = re.compile(r"\{\{([a-z][a-z0-9_]*)(\|nodot)?\}\}")


def desktop_value(s):
    # localestring escapes of the desktop entry format
    return (s.replace("\\", "\\\\").replace("\n", "\\n").replace("\t", "\\t")
             .replace("\r", "\\r"))


def nodot(s):
    return re.sub(r"[.。۔।]\s*$", "", s.strip())


def expand(line, texts, codes, desktop, where):
    m = MARK.search(line)
    if not m:
        return [line]
    key, flag = m.group(1), m.group(2)
    if key not in texts["en"]:
        raise SystemExit(f"{where}: {key!r} is not a key of en.po")

    def text(code):
        t = texts[code][key]
        return nodot(t) if flag else t

    def subst(code, value):
        out = line[: m.start()] + value + line[m.end():]
        if code == "en":
            return out
        if desktop:
            name, sep, rest = out.partition("=")
            return f"{name}[{code}]{sep}{rest}"
        # the first tag on the line gets the language
        return re.sub(r"^(\s*<[A-Za-z_]+)", rf'\1 xml:lang="{code}"', out, count=1)

    enc = desktop_value if desktop else escape
    out = [subst("en", enc(text("en")))]
    for code in codes:
        if code != "en" and text(code) != text("en"):
            out.append(subst(code, enc(text(code))))
    return out


def main():
    ap = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    ap.add_argument("--languages", required=True)
    ap.add_argument("--po-dir", required=True)
    ap.add_argument("--in", dest="src", required=True)
    ap.add_argument("--out", required=True)
    args = ap.parse_args()

    errors = gen_i18n.Errors()
    langs = gen_i18n.read_languages(args.languages, errors)
    texts = {}
    for code, _, _ in langs:
        got = gen_i18n.parse_po(os.path.join(args.po_dir, code + ".po"), errors)
        if got is not None:
            texts[code] = {k: v[0] for k, v in got[1].items()}
    if errors.list:
        print("\n".join(errors.list), file=sys.stderr)
        return 1

    desktop = args.out.endswith(".desktop")
    with open(args.src, encoding="utf-8") as f:
        lines = f.read().split("\n")
    out = []
    for n, line in enumerate(lines, 1):
        out += expand(line, texts, [c for c, _, _ in langs], desktop, f"{args.src}:{n}")
    tmp = args.out + ".tmp"
    with open(tmp, "w", encoding="utf-8") as f:
        f.write("\n".join(out))
    os.replace(tmp, args.out)
    return 0


if __name__ == "__main__":
    sys.exit(main())
