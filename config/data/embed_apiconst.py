#!/usr/bin/env python3
"""Writes the built-in copy of the variable table text as a C++ include:
the text deflated with zlib, then base64-encoded, as one string constant."""
import base64
import sys
import zlib

src, dst = sys.argv[1], sys.argv[2]
data = open(src, "rb").read()
packed = base64.b64encode(zlib.compress(data, 9)).decode("ascii")
lines = [packed[i:i + 100] for i in range(0, len(packed), 100)]
with open(dst, "w", encoding="ascii", newline="\n") as f:
    f.write("// Generated from config/data/apiconst.txt; do not edit.\n")
    f.write(f"constexpr std::size_t kBuiltInAPIConstantsTextSize = {len(data)};\n")
    f.write("constexpr char kBuiltInAPIConstants[] =\n")
    for line in lines:
        f.write(f'    "{line}"\n')
    f.write("    ;\n")
