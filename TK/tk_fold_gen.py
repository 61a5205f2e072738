#!/usr/bin/env python3
# Writes the simple case-folding runs of TK/tk_fold.cpp (k_fold_runs) to stdout.
# Simple folding: the one-character full folding, else the one-character
# lower-case mapping, else none (the C + S entries of the folding data).
import sys
def simple_fold(c):
    ch = chr(c)
    f = ch.casefold()
    if len(f) == 1: return ord(f)
    l = ch.lower()
    if len(l) == 1: return ord(l)
    return c
pairs = []
for c in range(0x110000):
    if 0xD800 <= c <= 0xDFFF: continue
    f = simple_fold(c)
    if f != c: pairs.append((c, f))
# runs: constant delta, stride 1 or 2
runs = []
i = 0
while i < len(pairs):
    c, f = pairs[i]; d = f - c
    best = (c, c, d, 1); j = i + 1
    for stride in (1, 2):
        k = i + 1; last = c
        while k < len(pairs) and pairs[k][0] == last + stride and pairs[k][1] - pairs[k][0] == d:
            last = pairs[k][0]; k += 1
        if k - i > (best[1] - best[0]) // best[3] + 1:
            best = (c, last, d, stride); j = k
    runs.append(best); i = j
print(len(pairs), len(runs), file=sys.stderr)
for a,b,d,s in runs:
    print("    {0x%05X, 0x%05X, %d, %d}," % (a,b,d,s))
