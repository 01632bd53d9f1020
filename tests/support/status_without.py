# SPDX-License-Identifier: GPL-3.0-or-later
# Prints a dpkg status file of this system as it would be without the given packages: they are
# left out, and so is every installed package that needs one of them (and so on), so that the
# rest is a consistent system on which apt-get can simulate an install.
#   status_without.py STATUS PACKAGE...
import re
import sys

stanzas = [s for s in open(sys.argv[1], encoding="utf-8").read().split("\n\n") if s.strip()]


def field(stanza, name):
    m = re.search(r"^%s: (.*(?:\n .*)*)" % re.escape(name), stanza, re.M)
    return m.group(1).replace("\n", " ") if m else ""


def needs(stanza):
    # Each group of alternatives ("a | b"), as a set of package names.
    for kind in ("Depends", "Pre-Depends"):
        for group in filter(None, (g.strip() for g in field(stanza, kind).split(","))):
            yield {re.split(r"[\s(:]", alt.strip())[0] for alt in group.split("|")}


def installed(stanza):
    return field(stanza, "Status").endswith(" installed")


def names(stanza):
    # The package's own name and the virtual ones it provides.
    provides = (re.split(r"[\s(:]", p.strip())[0] for p in field(stanza, "Provides").split(","))
    return {field(stanza, "Package")} | {p for p in provides if p}


gone = set(sys.argv[2:])
kept = [s for s in stanzas if field(s, "Package") not in gone]
changed = True
while changed:
    there = set().union(*(names(s) for s in kept if installed(s)))
    still = [s for s in kept if not installed(s) or all(group & there for group in needs(s))]
    changed = len(still) != len(kept)
    kept = still
print("\n\n".join(kept) + "\n")
