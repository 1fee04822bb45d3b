/*
 * Turns tag reports and events into single lines of text as a log line, a CSV record or a JSON
 * object. ReportLine and EventLine choose by format, and the CSV and JSON builders share the
 * trimming of fields and the ISO time. Nothing is kept between calls, so the caller supplies the
 * record number and the time.
 */
#include "cli/report_output.h"

#include "reading/csv.h"
#include "reading/read_log.h"

#include <cstdio>
#include <cstdlib>

namespace cli {

QByteArray IsoTime(const QDateTime& when) {
    const int offset = when.offsetFromUtc();
    // Hours and minutes come from the absolute offset, so the sign appears once: -12600 s gives
    // 210 minutes and "-03:30".
    const int minutes = std::abs(offset) / 60;
    char zone[16];
    std::snprintf(zone, sizeof zone, "%c%02d:%02d", offset < 0 ? '-' : '+', minutes / 60, minutes % 60);
    return when.toString(QStringLiteral("yyyy-MM-ddTHH:mm:ss.zzz")).toLatin1() + zone;
}

QByteArray CsvHeader() { return "record,uid,rssi,lqi,di,t1,t2,time,kind\r\n"; }

// The nine fields must stay in the order of CsvHeader, as must those of the CSV case in EventLine.
QByteArray CsvLine(int record, const reading::TTagReport& r, const QDateTime& when) {
    return reading::CsvRecord({QByteArray::number(record), reading::TrimField(r.UID), QByteArray::number(r.RSSI),
                               QByteArray::number(r.LQI), reading::TrimField(r.DI), reading::TrimField(r.T1),
                               reading::TrimField(r.T2), IsoTime(when), reading::LayoutName(r.Layout)});
}

QByteArray JsonString(const QByteArray& utf8) {
    QByteArray out = "\"";
    for (char c : utf8) {
        // Where char is signed, UTF-8 bytes from 0x80 up would be negative and pass for control
        // characters; as unsigned they are copied unchanged.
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

// Carries no record number, unlike the other two formats.
QByteArray JsonLine(const reading::TTagReport& r, const QDateTime& when, bool tamper) {
    QByteArray line = "{\"uid\":" + JsonString(reading::TrimField(r.UID));
    line += ",\"rssi\":" + QByteArray::number(r.RSSI);
    line += ",\"lqi\":" + QByteArray::number(r.LQI);
    line += ",\"di\":" + JsonString(reading::TrimField(r.DI));
    line += ",\"t1\":" + JsonString(reading::TrimField(r.T1));
    line += ",\"t2\":" + JsonString(reading::TrimField(r.T2));
    line += ",\"time\":" + JsonString(IsoTime(when));
    line += ",\"kind\":" + JsonString(reading::LayoutName(r.Layout));
    line += tamper ? ",\"tamper\":true}\n" : ",\"tamper\":false}\n";
    return line;
}

QByteArray ReportLine(Format format, int record, const reading::TTagReport& report, const QDateTime& when,
                      bool tamper) {
    switch (format) {
    case Format::Log: return reading::FormatReadLogLine(record, report, when);
    case Format::Csv: return CsvLine(record, report, when);
    case Format::Jsonl: return JsonLine(report, when, tamper);
    }
    // Reached just for a value outside the enumeration.
    return {};
}

QByteArray EventLine(Format format, Event event, const QByteArray& uidOrText, const QDateTime& when) {
    const bool tamper = event == Event::Tamper;
    const QByteArray text = reading::TrimField(uidOrText);
    switch (format) {
    case Format::Log: {
        const QByteArray stamp = when.toString(QStringLiteral("yyyyMMddHHmmsszzz")).toLatin1();
        // An empty text becomes "-", so the stamp keeps its place in the line.
        return (tamper ? "# tamper " : "# di ") + (text.isEmpty() ? QByteArray("-") : text) + ' ' + stamp + "\r\n";
    }
    case Format::Csv:
        // The text goes under uid for a tamper alarm and under di for a notice; the record number
        // and the measured values stay empty.
        return reading::CsvRecord({QByteArray(), tamper ? text : QByteArray(), QByteArray(), QByteArray(),
                                   tamper ? QByteArray() : text, QByteArray(), QByteArray(), IsoTime(when),
                                   tamper ? QByteArray("tamper") : QByteArray("di")});
    case Format::Jsonl:
        return QByteArray("{\"event\":") + (tamper ? "\"tamper\",\"uid\":" : "\"di\",\"notice\":") + JsonString(text) +
               ",\"time\":" + JsonString(IsoTime(when)) + "}\n";
    }
    return {};
}

} // namespace cli
