#include "cli/report_output.h"

#include "reading/csv.h"
#include "reading/read_log.h"

#include <cstdio>
#include <cstdlib>

namespace cli {

QByteArray IsoTime(const QDateTime& when) {
    const int offset = when.offsetFromUtc();
    const int minutes = std::abs(offset) / 60;
    char zone[16];
    std::snprintf(zone, sizeof zone, "%c%02d:%02d", offset < 0 ? '-' : '+', minutes / 60, minutes % 60);
    return when.toString(QStringLiteral("yyyy-MM-ddTHH:mm:ss.zzz")).toLatin1() + zone;
}

QByteArray CsvHeader() { return "record,uid,rssi,lqi,di,t1,t2,time,kind\r\n"; }

QByteArray CsvLine(int record, const TTagReport& r, const QDateTime& when) {
    return CsvRecord({QByteArray::number(record), TrimField(r.UID), QByteArray::number(r.RSSI),
                      QByteArray::number(r.LQI), TrimField(r.DI), TrimField(r.T1), TrimField(r.T2), IsoTime(when),
                      LayoutName(r.Layout)});
}

QByteArray JsonString(const QByteArray& utf8) {
    QByteArray out = "\"";
    for (char c : utf8) {
        const auto u = static_cast<unsigned char>(c);
        if (c == '"' || c == '\\') {
            out += '\\';
            out += c;
        } else if (u < 0x20 || u == 0x7F) {
            char escaped[8];
            std::snprintf(escaped, sizeof escaped, "\\u%04x", u);
            out += escaped;
        } else {
            out += c;
        }
    }
    out += '"';
    return out;
}

QByteArray JsonLine(const TTagReport& r, const QDateTime& when) {
    QByteArray line = "{\"uid\":" + JsonString(TrimField(r.UID));
    line += ",\"rssi\":" + QByteArray::number(r.RSSI);
    line += ",\"lqi\":" + QByteArray::number(r.LQI);
    line += ",\"di\":" + JsonString(TrimField(r.DI));
    line += ",\"t1\":" + JsonString(TrimField(r.T1));
    line += ",\"t2\":" + JsonString(TrimField(r.T2));
    line += ",\"time\":" + JsonString(IsoTime(when));
    line += ",\"kind\":" + JsonString(LayoutName(r.Layout));
    line += "}\n";
    return line;
}

QByteArray ReportLine(Format format, int record, const TTagReport& report, const QDateTime& when) {
    switch (format) {
    case Format::Log: return FormatReadLogLine(record, report, when);
    case Format::Csv: return CsvLine(record, report, when);
    case Format::Jsonl: return JsonLine(report, when);
    }
    return {};
}

} // namespace cli
