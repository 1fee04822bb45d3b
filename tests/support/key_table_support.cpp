/*
 * Builds the rows a guide's table should have from the key list and compares them as text with the
 * rows found in the guide.
 */
#include "support/key_table_support.h"

#include <QFile>
#include <QStringList>
#include <QtDebug>

bool KeyTableMatches(const QString& guide, const QList<host::KeyDoc>& keys) {
    QFile f(guide);
    const QString text = f.open(QIODevice::ReadOnly) ? QString::fromUtf8(f.readAll()) : QString();
    QStringList rows;
    for (const QString& line : text.split(u'\n'))
        if (line.startsWith(QStringLiteral("| `["))) rows << line;
    QStringList expected;
    for (const host::KeyDoc& k : keys)
        expected << QStringLiteral("| `[%1]` | `%2` | %3 | %4 | %5 |")
                        .arg(k.section, k.key, k.takes, k.fallback.isEmpty() ? QStringLiteral("—") : k.fallback,
                             k.what);
    // Order and spacing count too; a guide that cannot be opened gives no rows.
    if (rows == expected) return true;
    for (const QString& row : expected) qInfo().noquote() << row;
    return false;
}
