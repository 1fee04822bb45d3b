#pragma once

#include "host/key_file.h"

#include <QList>
#include <QString>

// A guide's table of configuration keys reads as the program's table makes it: one row per key
// ("| `[section]` | `key` | takes | default | what |"). On a mismatch the rows as they should stand
// are printed (scripts/key_table.sh pastes them into the guide).
bool KeyTableMatches(const QString& guide, const QList<host::KeyDoc>& keys);
