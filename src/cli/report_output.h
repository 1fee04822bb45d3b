#pragma once

#include "reading/tag_reply_decoder.h"

#include <QByteArray>
#include <QDateTime>

// What the companion prints per report entered.
namespace cli {

enum class Format { Log, Csv, Jsonl };

// ISO 8601 local time with milliseconds and the offset: "2026-12-13T09:41:05.123+01:00".
QByteArray IsoTime(const QDateTime& when);

// "record,uid,rssi,lqi,di,t1,t2,time,kind" and CR LF.
QByteArray CsvHeader();
// One RFC 4180 record: the log's record number, the texts the table shows, the ISO time, the kind.
QByteArray CsvLine(int record, const reading::TTagReport& report, const QDateTime& when);
// One JSON object and LF: uid, rssi, lqi, di, t1, t2, time, kind, tamper (the report carried the
// tamper alarm).
QByteArray JsonLine(const reading::TTagReport& report, const QDateTime& when, bool tamper = false);
// The line of a format: the log's line exactly (CR LF), the CSV record or the JSON line.
QByteArray ReportLine(Format format, int record, const reading::TTagReport& report, const QDateTime& when,
                      bool tamper = false);

// What the window shows beside the reports: the tamper alarm (with the tag whose report carried
// it, where the reply held one) and the reader's DI change notice (with its text).
enum class Event { Tamper, DiChange };
// The event's line in a format: in the log format a line starting with "#" ("# tamper <uid>
// <stamp>", "# di <text> <stamp>") that no report line can be; in CSV a record of kind "tamper"
// or "di" (the uid, or the notice in the di column); in JSON lines {"event":"tamper"|"di",...}.
QByteArray EventLine(Format format, Event event, const QByteArray& uidOrText, const QDateTime& when);

// A JSON string literal with its quotes.
QByteArray JsonString(const QByteArray& utf8);

} // namespace cli
