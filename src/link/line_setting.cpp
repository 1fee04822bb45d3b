/*
 * Turns a "baud,parity,data,stop" text into a LineSetting and builds the list of texts on offer.
 * Both work from kRates, so each listed text also parses.
 */
#include "link/line_setting.h"

namespace {
constexpr int kRates[] = {4800, 9600, 19200, 38400, 57600, 115200, 230400};
} // namespace

// Fields collect in a local, so *out keeps its old value when any of them fails.
bool ParseLineSetting(const QString& text, LineSetting* out) {
    const QStringList parts = text.trimmed().split(u',');
    if (parts.size() != 4) return false;
    bool ok = false;
    LineSetting s;
    s.baud = parts[0].trimmed().toInt(&ok);
    if (!ok || std::find(std::begin(kRates), std::end(kRates), s.baud) == std::end(kRates)) return false;
    const QString parity = parts[1].trimmed().toLower();
    if (parity != u"n" && parity != u"e") return false;
    s.parity = parity == u"n" ? 'n' : 'e';
    s.dataBits = parts[2].trimmed().toInt(&ok);
    if (!ok || s.dataBits != 8) return false;
    s.stopBits = parts[3].trimmed().toInt(&ok);
    if (!ok || s.stopBits != 1) return false;
    *out = s;
    return true;
}

// Parity varies fastest, so 115200, at index 5 of kRates, gives entry 5 * 2 = 10.
const QStringList& LineSettings() {
    static const QStringList list = [] {
        QStringList l;
        for (int rate : kRates)
            for (const char* parity : {"n", "e"}) l << QStringLiteral("%1,%2,8,1").arg(rate).arg(QLatin1String(parity));
        return l;
    }();
    return list;
}
