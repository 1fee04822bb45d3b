/*
 * Builds a record by passing each field through the quoting step and joining the results with
 * commas.
 */
#include "reading/csv.h"

namespace reading {

QByteArray CsvField(const QByteArray& field) {
    const bool quoted = field.contains(',') || field.contains('"') || field.contains('\r') || field.contains('\n');
    if (!quoted) return field;
    QByteArray out;
    out.reserve(field.size() + 2);
    out += '"';
    for (char c : field) {
        // A quote goes out twice, so a"b becomes "a""b", two bytes beyond the reserved size.
        if (c == '"') out += '"';
        out += c;
    }
    out += '"';
    return out;
}

QByteArray CsvRecord(const QList<QByteArray>& fields) {
    QByteArray out;
    for (qsizetype i = 0; i < fields.size(); ++i) {
        if (i) out += ',';
        out += CsvField(fields[i]);
    }
    out += "\r\n";
    return out;
}

} // namespace reading
