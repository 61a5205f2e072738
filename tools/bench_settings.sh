#!/usr/bin/env bash
# Benchmark of the settings file: TABRUN loads the dump options from settings
# files of SIZE bytes (default 2,500,000) shaped three ways (many values in
# the program's key, many keys, one long text) and prints the time each load
# takes. Loading is linear in the file's size: doubling SIZE should about
# double the times.
#   TABULON_BUILD_DIR  build folder (default: build); SIZE  file size in bytes
set -euo pipefail
ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
BUILD="${TABULON_BUILD_DIR:-$ROOT/build}"
SIZE="${SIZE:-2500000}"
cmake --build "$BUILD" --target TABRUN >/dev/null

WORK="$(mktemp -d /tmp/tabulon_bench_XXXXXX)"
trap 'rm -rf "$WORK"' EXIT
KEY='[HKEY_CURRENT_USER\Software\Quillmarch\Tabulon]'

{ printf 'REGEDIT4\n\n%s\n' "$KEY"
  awk -v size="$SIZE" 'BEGIN { for (i = 0; n < size; i++) { l = sprintf("\"value%07d\"=\"text %d\"", i, i); print l; n += length(l) + 1 } }'
} >"$WORK/values.reg"
{ printf 'REGEDIT4\n\n'
  awk -v size="$SIZE" 'BEGIN { for (i = 0; n < size; i++) { l = sprintf("[HKEY_CURRENT_USER\\Software\\Other%07d]\n\"v\"=\"x\"", i); print l; n += length(l) + 1 } }'
  printf '%s\n"dmp_ins_db"=dword:00000001\n' "$KEY"
} >"$WORK/keys.reg"
{ printf 'REGEDIT4\n\n%s\n"src"="' "$KEY"
  head -c "$SIZE" /dev/zero | tr '\0' 'x'
  printf '"\n'
} >"$WORK/text.reg"

for shape in values keys text; do
  cp "$WORK/$shape.reg" "$WORK/hkcu.reg"
  start="$(date +%s.%N)"
  TABULON_HKCU="$WORK/hkcu.reg" "$BUILD/agent/TABRUN" --src=db >/dev/null 2>&1 || true
  end="$(date +%s.%N)"
  awk -v s="$start" -v e="$end" -v shape="$shape" -v b="$(stat -c %s "$WORK/$shape.reg")" \
    'BEGIN { printf "%-7s %9d bytes: %.2f s\n", shape, b, e - s }'
done
