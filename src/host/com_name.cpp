/*
 * Converts between port numbers and names; ComPortName checks no range, so 101 gives "COM101",
 * which ComPortNumber turns into 0.
 */
#include "host/com_name.h"

#include <QRegularExpression>

namespace host {

QString ComPortName(int n) { return QStringLiteral("COM%1").arg(n); }

int ComPortNumber(const QString& name) {
    static const QRegularExpression exact(QStringLiteral("^COM([1-9][0-9]?|100)$"));
    const QRegularExpressionMatch m = exact.match(name);
    return m.hasMatch() ? m.captured(1).toInt() : 0;
}

} // namespace host
