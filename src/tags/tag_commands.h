#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <optional>

// Tag command texts, the tag acknowledgement, and the tables the tag pages show.
namespace tags {
// "%02X"
QByteArray hex2(int value);

QByteArray commandText(const QByteArray& tagId, const QByteArray& operation); // "E" + ID + operation
QByteArray writeOp(const QByteArray& reg, int value);                         // "w" RR VV
QByteArray readOp(const QByteArray& reg);                                     // "r" RR "00"
QByteArray releaseOp();                                                       // "X0000"
QByteArray beepOp(int tenths);                                                // "B00" TT
// "L" F D TT: flash digit 8 or 0; LED digit 3 both, 1 LED1, 2 LED2, 0 none.
QByteArray ledOp(bool flash, bool led1, bool led2, int tenths);
// "w4600".."w4603": bit 0 set when LED1 is not chosen, bit 1 when LED2 is not.
QByteArray ledModeOp(bool led1, bool led2);

// A reply to the poll that has the shape of an acknowledgement: 27 bytes with "R" at position 3.
bool isAcknowledgement(const QByteArray& reply, int length);
// An acknowledgement from the tag for this operation letter and register, compared exactly.
bool acknowledges(const QByteArray& reply, const QByteArray& tagId, char letter, const QByteArray& reg);
// The two value characters at positions 23 and 24 read as hexadecimal, or nothing.
std::optional<int> acknowledgedValue(const QByteArray& reply);

// Captions of the time units, by position: 16 on the TAG page, 21 on the TM and HT pages and
// on the IR detect interval of the alarm page.
const QStringList& shortIntervalTable();
const QStringList& intervalTable();
} // namespace tags
