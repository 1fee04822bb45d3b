#!/bin/sh
# Writes the gateway guide's table (docs/guide/gateway.md) of the gateway's configuration keys anew from the program's own table
# (the test keysAreOneTable prints the rows when they differ). Run after changing a key.
set -e
cd "$(dirname "$0")/.."
rows=$(QUAVI_SOURCE_DIR="$PWD" build/tests/tst_gateway keysAreOneTable 2>&1 |
  sed -n 's/^QINFO  : TestGateway::keysAreOneTable() //p')
[ -n "$rows" ] || { echo "the test printed no rows (is build/tests/tst_gateway built?)" >&2; exit 1; }
python3 - "$rows" <<'PY'
import sys
rows = sys.argv[1].rstrip('\n') + '\n'
text = open('docs/guide/gateway.md').read().split('\n')
out, done = [], False
for line in text:
    if line.startswith('| `['):
        if not done:
            out.append(rows.rstrip('\n'))
            done = True
        continue
    out.append(line)
open('docs/guide/gateway.md', 'w').write('\n'.join(out))
PY
