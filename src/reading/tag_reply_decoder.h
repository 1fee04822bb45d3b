#pragma once

#include "host/hex.h"

#include <QByteArray>

#include <optional>

namespace reading {

// Replies to the poll "C": classification, the tamper marker, and the texts of a tag report.
// Pure functions on reply texts; positions in comments are 1-based, position 1 being the STX.

enum class ReplyKind { None, Other, DiNotice, TagCommandReply, TagReport };

// The four switches of the kind filter.
struct KindFilter {
    bool standard = true;       // reports of length 27
    bool oneTemperature = true; // reports of length 31
    bool twoTemperature = true; // two-word reports of sensor kinds 0 and 3
    bool humidity = true;       // two-word reports of sensor kind 2
};

// Which layout a report came in: length 27, length 31, or a two-word report of sensor kind 0 to 3.
enum class ReportLayout { Standard, OneTemperature, Kind0, Kind1, Kind2, Kind3 };

// "standard", "one", "kind0" .. "kind3".
const char* LayoutName(ReportLayout layout);

struct TReplyInfo {
    ReplyKind Kind = ReplyKind::None;
    bool Marked = false;     // the reply carried the tamper marker (STX, C, J, two status characters)
    bool RaiseAlarm = false; // the marker asks for the tamper alarm
    bool Announced = false;  // a report of an admitted length: the status line shows "Tag ID"
    bool Shown = false;      // passed the kind filter and the ID test
    bool Failed = false;     // a conversion error ended the decoding
    QByteArray ShownText;    // what the received-data field shows
    // Valid when Shown:
    QByteArray UID;
    QByteArray RssiDigits;
    QByteArray LqiDigits;
    QByteArray StatusDigits;
    QByteArray T1;
    QByteArray T2;
    ReportLayout Layout = ReportLayout::Standard;
};

// A report as the tag table and the read log show it.
struct TTagReport {
    QByteArray UID;
    int RSSI = 0;
    int LQI = 0;
    QByteArray DI;
    QByteArray T1;
    QByteArray T2;
    ReportLayout Layout = ReportLayout::Standard;
};

// Battery and flag text of a status byte: "[BAT=nn]" unless the high nibble is 15, then
// "[SW]", "[SENSOR]", "[MO]", "[START]" for each of bits 0 to 3 that is 0.
QByteArray DiText(unsigned status);

// Classifies one reply R of length L (the reply frame, STX through CR).
TReplyInfo DecodeTagReply(const QByteArray& R, int L, const KindFilter& filter);

// The decimal reading that the ID test uses: blanks, sign, digits with a fraction and an
// exponent; a text that does not read completely gives 0.
double DecimalValue(const QByteArray& text);

} // namespace reading
