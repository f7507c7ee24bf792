#!/usr/bin/env python3
"""Writes the course-server(8) man page from the program's own --help texts.

make-manpage.py BINARY VERSION OUT  (OUT is gzipped when it ends in .gz)
"""
import gzip
import re
import subprocess
import sys
import time


def roff(text):
    text = text.replace("\\", "\\e").replace("-", "\\-")
    return "\n".join(("\\&" + l if l[:1] in (".", "'") else l) for l in text.split("\n"))


def help_of(binary, *args):
    out = subprocess.run([binary, *args, "--help"], capture_output=True, text=True, check=True).stdout
    return out.rstrip("\n").split("\n")


def paragraphs(lines):
    out, para = [], []
    for l in lines:
        if l.strip():
            para.append(l.strip())
        elif para:
            out.append(" ".join(para))
            para = []
    if para:
        out.append(" ".join(para))
    return out


def options(lines):
    """Lines of "  --flag ARG     text" with continuation lines indented deeper."""
    items = []
    for l in lines:
        m = re.match(r"^  (-\S.*?)(?:\s{2,}(.*))?$", l)
        if m and not l.startswith("   "):
            items.append([m.group(1).strip(), [m.group(2)] if m.group(2) else []])
        elif items and l.strip():
            items[-1][1].append(l.strip())
    page = []
    for flag, text in items:
        body = " ".join(text)
        # The environment variable of a setting goes on a line of its own under the text.
        env = re.search(r"\s*\[(COURSE_SERVER_[A-Z_]+)\]$", body)
        if env:
            body = body[:env.start()]
        page.append(".TP\n" + tag(flag) + "\n" + roff(body) + (
            "\n.br\nEnvironment: \\fB" + roff(env.group(1)) + "\\fR" if env else ""))
    return page


def tag(flag):
    """ "--name ARG, -x" as the option in bold and each argument in italics, apart."""
    words = []
    for w in flag.split(" "):
        w = w.rstrip(",")
        if w.startswith("-"):
            words.append("\\fB" + roff(w) + "\\fR")
        elif w:
            words.append("\\fI" + roff(w) + "\\fR")
    return " ".join(words)


def main():
    binary, version, out = sys.argv[1:4]
    main_help = help_of(binary)
    usage = [l for l in main_help if l.startswith("Usage:") or l.startswith("       course-server")]
    rest = main_help[len(usage):]
    first_opt = next(i for i, l in enumerate(rest) if l.startswith("  --"))
    last_opt = max(i for i, l in enumerate(rest) if l.startswith("  ") and l.strip())
    intro = paragraphs(rest[:first_opt])
    tail = paragraphs(rest[last_opt + 1:])

    date = time.strftime("%Y-%m-%d", time.gmtime(int(__import__("os").environ.get("SOURCE_DATE_EPOCH", time.time()))))
    page = [
        '.TH COURSE\\-SERVER 8 "%s" "course\\-server %s" "System Administration"' % (date, version),
        ".SH NAME",
        "course\\-server \\- the Solvane course server: the HTTPS API, case videos and plan downloads",
        ".SH SYNOPSIS",
    ]
    for u in usage:
        page.append(".nf\n" + roff(re.sub(r"^(Usage:)?\s*", "", u)) + "\n.fi")
    page.append(".SH DESCRIPTION")
    for p in intro:
        page.append(".PP\n" + roff(p))
    page.append(".SH OPTIONS")
    page += options(rest[first_opt:last_opt + 1])
    for p in tail:
        page.append(".PP\n" + roff(p))
    for sub in ("check-config", "backup", "restore", "report"):
        try:
            lines = help_of(binary, sub)
        except subprocess.CalledProcessError:
            continue
        page.append(".SH " + roff(sub.upper()))
        body = [l for l in lines if not l.startswith("Usage:")]
        for l in lines:
            if l.startswith("Usage:"):
                page.append(".nf\n" + roff(l[len("Usage:"):].strip()) + "\n.fi")
        opts = [l for l in body if l.startswith("  -")]
        for p in paragraphs([l for l in body if not l.startswith("  ")]):
            page.append(".PP\n" + roff(p))
        if opts:
            page += options([l for l in body if l.startswith("  ")])
    page += [
        ".SH FILES",
        ".TP\n/etc/course\\-server/course\\-server.conf\nthe settings of the packaged service",
        ".TP\n/var/lib/course\\-server\nthe data folder: database, outbox, local CA",
        ".SH SEE ALSO",
        "systemctl(1), journalctl(1)",
    ]
    text = "\n".join(page) + "\n"
    if out.endswith(".gz"):
        with open(out, "wb") as f:
            with gzip.GzipFile(fileobj=f, mode="wb", mtime=0, filename="") as g:
                g.write(text.encode())
    else:
        open(out, "w").write(text)


main()
