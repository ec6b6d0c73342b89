#!/usr/bin/env python3
"""Turns the translations in ui/po/ into the compiled-in i18n_data tables.

    gen_i18n.py --languages ui/po/languages.tsv --po-dir ui/po --out-dir DIR
        writes DIR/i18n_data.h and DIR/i18n_data.cpp
    gen_i18n.py --languages ui/po/languages.tsv --po-dir ui/po --check
        only checks the files (for translators)

languages.tsv lists the languages in the order of the settings list: code,
the language's own name and "ltr" or "rtl", separated by tabs. Every code
needs <code>.po in the po folder; en.po defines the keys and the English
texts. Each .po file holds one entry per key, msgid the key and msgstr the
text. Anything wrong fails with file:line messages and exit status 1: a
missing file, a missing, extra, duplicate, fuzzy or empty entry, a text whose
placeholders ("%s", "%d", in fact every "%" sequence) differ from the English
ones, a file that is not UTF-8 or names another language in its header.
"""

import argparse
import os
import re
import sys

ESCAPES = {"n": "\n", "t": "\t", '"': '"', "\\": "\\"}


class Errors:
    def __init__(self):
        self.list = []

    def add(self, where, msg):
        self.list.append(f"{where}: error: {msg}")


def unquote(text, where, errors):
    """The contents of one PO string literal, or None."""
    if len(text) < 2 or text[0] != '"' or text[-1] != '"':
        errors.add(where, "expected a string in double quotes")
        return None
    out = []
    body = text[1:-1]
    i = 0
    while i < len(body):
        ch = body[i]
        if ch == "\\":
            if i + 1 >= len(body) or body[i + 1] not in ESCAPES:
                errors.add(where, f"unsupported escape {body[i:i + 2]!r} (use \\\" \\\\ \\n \\t)")
                return None
            out.append(ESCAPES[body[i + 1]])
            i += 2
            continue
        if ch == '"':
            errors.add(where, 'unescaped " inside a string (write \\")')
            return None
        out.append(ch)
        i += 1
    return "".join(out)


def parse_po(path, errors):
    """(header dict, {msgid: (msgstr, line)}) of one .po file, or None."""
    try:
        with open(path, "rb") as f:
            raw = f.read()
    except OSError as e:
        errors.add(path, f"cannot read: {e.strerror}")
        return None
    try:
        text = raw.decode("utf-8")
    except UnicodeDecodeError as e:
        line = raw[: e.start].count(b"\n") + 1
        errors.add(f"{path}:{line}", "not valid UTF-8")
        return None
    if text.startswith("\ufeff"):
        text = text[1:]

    entries = {}
    header = None
    cur = None  # {"id": str|None, "str": str|None, "line": n, "fuzzy": bool, "field": name}
    flags = []
    bad = False

    def finish():
        nonlocal cur, header, bad
        if cur is None:
            return
        where = f"{path}:{cur['line']}"
        if cur["id"] is None or cur["str"] is None:
            errors.add(where, "entry needs both msgid and msgstr")
            bad = True
        elif cur["id"] == "":
            if header is not None:
                errors.add(where, "second header entry")
                bad = True
            header = cur["str"]
        elif cur["id"] in entries:
            errors.add(where, f"duplicate entry for {cur['id']!r} (first at line "
                              f"{entries[cur['id']][1]})")
            bad = True
        elif cur["fuzzy"]:
            errors.add(where, f"{cur['id']!r} is marked fuzzy: review it and drop the flag")
            bad = True
        else:
            entries[cur["id"]] = (cur["str"], cur["line"])
        cur = None

    for n, line in enumerate(text.split("\n"), 1):
        line = line.rstrip("\r").strip()
        where = f"{path}:{n}"
        if not line:
            finish()
            flags = []
            continue
        if line.startswith("#~"):
            continue  # obsolete entry
        if line.startswith("#,"):
            flags += [f.strip() for f in line[2:].split(",")]
            continue
        if line.startswith("#"):
            continue
        m = re.match(r'^(msgid|msgstr|msgctxt|msgid_plural|msgstr\[\d+\])\s+(".*)$', line)
        if m:
            kw, rest = m.group(1), m.group(2)
            if kw not in ("msgid", "msgstr"):
                errors.add(where, f"{kw} is not used by this program")
                bad = True
                continue
            value = unquote(rest, where, errors)
            if value is None:
                bad = True
                continue
            if kw == "msgid":
                finish()
                cur = {"id": value, "str": None, "line": n, "fuzzy": "fuzzy" in flags,
                       "field": "id"}
                flags = []
            else:
                if cur is None or cur["str"] is not None:
                    errors.add(where, "msgstr without its msgid")
                    bad = True
                    continue
                cur["str"] = value
                cur["field"] = "str"
            continue
        if line.startswith('"'):
            value = unquote(line, where, errors)
            if value is None:
                bad = True
                continue
            if cur is None:
                errors.add(where, "continuation line outside an entry")
                bad = True
                continue
            cur[cur["field"]] += value
            continue
        errors.add(where, f"cannot read this line: {line[:40]!r}")
        bad = True
    finish()
    if bad:
        return None

    fields = {}
    for item in (header or "").split("\n"):
        if ":" in item:
            k, v = item.split(":", 1)
            fields[k.strip()] = v.strip()
    return fields, entries


def placeholders(s):
    """Every "%" sequence in order: "%s", "%d", "%%", or whatever follows a %."""
    out = []
    i = 0
    while i < len(s):
        if s[i] == "%":
            out.append(s[i:i + 2])
            i += 2
        else:
            i += 1
    return out


def read_languages(path, errors):
    langs = []
    try:
        with open(path, encoding="utf-8") as f:
            lines = f.read().split("\n")
    except (OSError, UnicodeDecodeError) as e:
        errors.add(path, f"cannot read: {e}")
        return []
    seen = set()
    for n, line in enumerate(lines, 1):
        if not line.strip() or line.startswith("#"):
            continue
        parts = line.split("\t")
        where = f"{path}:{n}"
        if len(parts) != 3 or parts[2] not in ("ltr", "rtl") or not parts[1].strip():
            errors.add(where, "expected: code <TAB> own name <TAB> ltr|rtl")
            continue
        code = parts[0]
        if not re.fullmatch(r"[a-z]{2,3}(_[A-Z]{2})?", code):
            errors.add(where, f"{code!r} is not a language code like de or zh_TW")
            continue
        if code in seen:
            errors.add(where, f"{code} is listed twice")
            continue
        seen.add(code)
        langs.append((code, parts[1], parts[2] == "rtl"))
    if "en" not in seen:
        errors.add(path, "English (en) must be listed: it defines the keys")
    return langs


def c_string(s):
    """A C++ string literal; UTF-8 stays readable, only what must be is escaped."""
    out = ['"']
    prev = ""
    for ch in s:
        if ch == "\\":
            out.append("\\\\")
        elif ch == '"':
            out.append('\\"')
        elif ch == "\n":
            out.append("\\n")
        elif ch == "\t":
            out.append("\\t")
        elif ord(ch) < 0x20 or ord(ch) == 0x7F:
            out.append("\\%03o" % ord(ch))
        elif ch == "?" and prev == "?":
            out.append("\\?")  # never a trigraph
        else:
            out.append(ch)
        prev = ch
    out.append('"')
    return "".join(out)


def ident(code):
    return "VALUES_" + code


def generate(langs, keys, tables):
    nk, nl = len(keys), len(langs)
    h = [
        "// Generated by ui/gen_i18n.py from ui/po/*.po: edit those, not this.",
        "#pragma once",
        "",
        "namespace i18n_data {",
        "",
        f"constexpr int kKeyCount = {nk};",
        f"constexpr int kLangCount = {nl};",
        "",
        "struct Lang {",
        "    const char* code;           // \"de\", \"zh_TW\"",
        "    const char* name;           // the language's own name",
        "    bool rtl;                   // written right to left",
        "    const char* const* values;  // kKeyCount texts, in the order of KEYS",
        "};",
        "",
        "extern const char* const KEYS[kKeyCount];  // ascending, as strcmp orders",
    ]
    h += [f"extern const char* const {ident(c)}[kKeyCount];" for c, _, _ in langs]
    h += ["extern const Lang LANGS[kLangCount];  // in the order of the settings list",
          "", "}  // namespace i18n_data", ""]

    c = ["// Generated by ui/gen_i18n.py from ui/po/*.po: edit those, not this.",
         '#include "i18n_data.h"', "", "namespace i18n_data {", "",
         "const char* const KEYS[kKeyCount] = {"]
    c += [f"    {c_string(k)}," for k in keys]
    c += ["};", ""]
    for code, _, _ in langs:
        c.append(f"const char* const {ident(code)}[kKeyCount] = {{")
        for k in keys:
            c.append(f"    /* {k} */ {c_string(tables[code][k])},")
        c += ["};", ""]
    c.append("const Lang LANGS[kLangCount] = {")
    for code, name, rtl in langs:
        c.append(f"    {{{c_string(code)}, {c_string(name)}, {'true' if rtl else 'false'}, "
                 f"{ident(code)}}},")
    c += ["};", "", "}  // namespace i18n_data", ""]
    return "\n".join(h), "\n".join(c)


def main():
    ap = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    ap.add_argument("--languages", required=True, help="languages.tsv")
    ap.add_argument("--po-dir", required=True, help="folder with <code>.po files")
    ap.add_argument("--out-dir", help="where i18n_data.h and i18n_data.cpp go")
    ap.add_argument("--check", action="store_true", help="only check, write nothing")
    args = ap.parse_args()
    if not args.check and not args.out_dir:
        ap.error("--out-dir or --check is needed")

    errors = Errors()
    langs = read_languages(args.languages, errors)
    codes = {c for c, _, _ in langs}

    parsed = {}
    for code in [c for c, _, _ in langs]:
        path = os.path.join(args.po_dir, code + ".po")
        if not os.path.exists(path):
            errors.add(path, f"missing: every language in {args.languages} needs its file")
            continue
        got = parse_po(path, errors)
        if got is None:
            continue
        fields, entries = got
        lang = fields.get("Language")
        if lang != code:
            errors.add(path, f"header says Language: {lang}, expected {code}")
        ctype = fields.get("Content-Type", "")
        if not re.search(r"charset=utf-8\b", ctype, re.I):
            errors.add(path, "header needs Content-Type: text/plain; charset=UTF-8")
        parsed[code] = (path, entries)
    try:
        present = sorted(os.listdir(args.po_dir))
    except OSError:
        present = []
    for name in present:
        if name.endswith(".po") and name[:-3] not in codes:
            errors.add(os.path.join(args.po_dir, name),
                       f"{name[:-3]} is not in {args.languages}; add it there or remove the file")

    tables = {}
    if "en" in parsed:
        en_path, en = parsed["en"]
        keys = sorted(en, key=lambda k: k.encode("utf-8"))
        for k in keys:
            if not re.fullmatch(r"[a-z][a-z0-9_]*", k):
                errors.add(f"{en_path}:{en[k][1]}", f"bad key {k!r}: use a-z, 0-9 and _")
        for code, (path, entries) in parsed.items():
            table = {}
            for k in keys:
                if k not in entries:
                    errors.add(path, f"missing entry for {k!r}")
                    continue
                text, line = entries[k]
                where = f"{path}:{line}"
                if not text.strip():
                    errors.add(where, f"empty text for {k!r}")
                    continue
                want, got = placeholders(en[k][0]), placeholders(text)
                if got != want:
                    errors.add(where, f"placeholders of {k!r} are {got}, English has {want}")
                    continue
                table[k] = text
            for k in entries:
                if k not in en:
                    errors.add(f"{path}:{entries[k][1]}", f"{k!r} is not a key of en.po")
            tables[code] = table

    if errors.list:
        for e in errors.list:
            print(e, file=sys.stderr)
        print(f"gen_i18n: {len(errors.list)} error(s); no tables written", file=sys.stderr)
        return 1
    if args.check:
        print(f"gen_i18n: {len(langs)} languages, {len(keys)} keys: all complete")
        return 0

    header, source = generate(langs, keys, tables)
    os.makedirs(args.out_dir, exist_ok=True)
    for name, body in (("i18n_data.h", header), ("i18n_data.cpp", source)):
        path = os.path.join(args.out_dir, name)
        tmp = path + ".tmp"
        with open(tmp, "w", encoding="utf-8") as f:
            f.write(body)
        os.replace(tmp, path)
    return 0


if __name__ == "__main__":
    sys.exit(main())
