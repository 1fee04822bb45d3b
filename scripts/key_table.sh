#!/bin/sh
# Writes a guide's table of configuration keys anew from the program's own table (the tests
# keysAreOneTable print the rows when they differ). Run after changing a key.
#   scripts/key_table.sh gateway|site
set -e
cd "$(dirname "$0")/.."
case "$1" in
  gateway) test=tst_gateway class=TestGateway guide=docs/guide/gateway.md ;;
  site) test=tst_site class=TestSite guide=docs/guide/site.md ;;
  *) echo "usage: scripts/key_table.sh gateway|site" >&2; exit 2 ;;
esac
rows=$(QUAVI_SOURCE_DIR="$PWD" "build/tests/$test" keysAreOneTable 2>&1 |
  sed -n "s/^QINFO  : $class::keysAreOneTable() //p")
[ -n "$rows" ] || { echo "the test printed no rows (is build/tests/$test built, the table already right?)" >&2; exit 1; }
python3 - "$rows" "$guide" <<'PY'
import sys
rows, guide = sys.argv[1].rstrip('\n'), sys.argv[2]
out, done = [], False
for line in open(guide).read().split('\n'):
    if line.startswith('| `['):
        if not done:
            out.append(rows)
            done = True
        continue
    out.append(line)
open(guide, 'w').write('\n'.join(out))
PY
