#pragma once

#include <QByteArray>
#include <QList>

namespace reading {

// Comma-separated values as RFC 4180 writes them: a field with a comma, a quote, CR or LF is
// quoted, its quotes doubled; each record ends with CR LF. Text goes in as UTF-8.
QByteArray CsvField(const QByteArray& field);
QByteArray CsvRecord(const QList<QByteArray>& fields);

} // namespace reading
