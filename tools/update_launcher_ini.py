#!/usr/bin/env python3
"""Brings the module sections of a launcher's ini file up to date with the
module libraries in its folder.

    update_launcher_ini.py INI SECTION:FILE [SECTION:FILE ...]

For each SECTION (several sections may name the same FILE) only the keys
INSTALLED (1 when FILE is in the ini file's folder, else 0) and FILENAME
(FILE) are written; a missing section or key is added. Every other section,
key, comment and blank line stays as it was, in its place and with its line
ending. Section and key names match without regard to case, and the first
section of a name is the one read, as the launcher reads them. An absent
ini file is created readable by its owner only (it comes to hold the
scrambled connection passwords); an existing one keeps its mode.
"""
import os
import sys
import tempfile


def section_name(line):
    text = line.strip()
    if not text.startswith("["):
        return None
    close = text.find("]")
    return (text[1:close] if close >= 0 else text[1:]).strip()


def key_name(line):
    text = line.strip()
    if not text or text.startswith(";") or text.startswith("["):
        return None
    eq = text.find("=")
    return text[:eq].strip() if eq > 0 else None


def update(lines, values, newline):
    """lines: the file's lines with their endings; values: a list of
    (section, {key: value}) in order. Returns the new lines."""
    out = list(lines)
    if out and not out[-1].endswith("\n"):
        out[-1] += newline
    for section, keys in values:
        header = next((i for i, l in enumerate(out)
                       if (section_name(l) or "").lower() == section.lower()), None)
        if header is None:
            if out and out[-1].strip():
                out.append(newline)
            out.append("[%s]%s" % (section, newline))
            out.extend("%s=%s%s" % (k, v, newline) for k, v in keys.items())
            continue
        end = next((i for i in range(header + 1, len(out)) if section_name(out[i]) is not None), len(out))
        missing = dict(keys)
        for i in range(header + 1, end):
            name = key_name(out[i])
            match = next((k for k in missing if name is not None and name.lower() == k.lower()), None)
            if match is None:
                continue
            ending = out[i][len(out[i].rstrip("\r\n")):] or newline
            out[i] = "%s=%s%s" % (name, missing.pop(match), ending)
        # New keys go after the section's last non-blank line.
        at = end
        while at > header + 1 and not out[at - 1].strip():
            at -= 1
        out[at:at] = ["%s=%s%s" % (k, v, newline) for k, v in missing.items()]
    return out


def main(argv):
    if len(argv) < 3:
        sys.stderr.write("usage: update_launcher_ini.py INI SECTION:FILE [SECTION:FILE ...]\n")
        return 2
    ini = os.path.abspath(argv[1])
    folder = os.path.dirname(ini)
    values = []
    for entry in argv[2:]:
        section, sep, name = entry.partition(":")
        if not sep or not section or not name or "/" in name:
            sys.stderr.write("update_launcher_ini.py: bad module entry '%s' (SECTION:FILE)\n" % entry)
            return 2
        installed = "1" if os.path.isfile(os.path.join(folder, name)) else "0"
        values.append((section, {"INSTALLED": installed, "FILENAME": name}))

    lines = []
    mode = 0o600
    if os.path.exists(ini):
        with open(ini, "rb") as f:
            # Latin-1 keeps every byte of values written in another code page.
            lines = f.read().decode("latin-1").splitlines(keepends=True)
        mode = os.stat(ini).st_mode & 0o7777
    newline = "\r\n" if any(l.endswith("\r\n") for l in lines) else "\n"
    text = "".join(update(lines, values, newline)).encode("latin-1")

    # A sibling file renamed over the old one: a failure leaves the old file whole.
    handle, temporary = tempfile.mkstemp(dir=folder, prefix=".kestrune-ini-")
    try:
        os.fchmod(handle, mode)
        with os.fdopen(handle, "wb") as f:
            f.write(text)
        os.replace(temporary, ini)
    except BaseException:
        if os.path.exists(temporary):
            os.unlink(temporary)
        raise
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
