# SPDX-License-Identifier: GPL-3.0-or-later
# Decodes a desktop entry's one-argument Exec value the way a desktop environment does:
# first the string escapes of the entry, then the quoting rules of the Exec key.
import re
import sys

value = re.sub(r"\\([\\sntr])", lambda m: {"\\": "\\", "s": " ", "n": "\n", "t": "\t", "r": "\r"}[m.group(1)],
               sys.argv[1])
if value.startswith('"'):
    assert value.endswith('"') and len(value) >= 2, value
    value = re.sub(r'\\(["`$\\])', r"\1", value[1:-1])
print(value)
