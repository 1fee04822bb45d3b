#pragma once

#include "link/tag_registers.h"

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <cstdint>
#include <optional>

// Tag command texts, the tag acknowledgement, the display formulas and the tables the tag pages
// show. Positions in an acknowledgement count from 1, the STX being position 1.
namespace tags {
// A register operation for one tag and the acknowledgement it expects: the tag answers with
// the operation's letter and register.
struct Operation {
    QByteArray text; // "w" RR VV or "r" RR "00"
    char letter = 'w';
    Register reg = Register::Pa;
};

QByteArray registerText(Register reg);      // two hexadecimal digits, "30"
Operation write(Register reg, int value);   // "w" RR VV, VV the low byte of value
Operation read(Register reg);               // "r" RR "00"
Operation setOnOff(bool on);                // "w4200" on, "w4201" off
Operation setLedMode(bool led1, bool led2); // "w4600" .. "w4603"

QByteArray commandText(const QByteArray& tagId, const QByteArray& operation); // "E" + ID + operation
QByteArray releaseOp();                                                       // "X0000"
QByteArray beepOp(int tenths);                                                // "B00" TT
// "L" F D TT: flash digit 8 or 0; LED digit 3 both, 1 LED1, 2 LED2, 0 none.
QByteArray ledOp(bool flash, bool led1, bool led2, int tenths);

// A reply to the poll that has the shape of an acknowledgement: 27 bytes with "R" at position 3.
bool isAcknowledgement(const QByteArray& reply, int length);
// An acknowledgement from the tag for this operation: the tag ID at positions 4 to 19, the
// letter at 20 and the register at 21 and 22, compared exactly.
bool acknowledges(const QByteArray& reply, const QByteArray& tagId, const Operation& op);
// The two value characters at positions 23 and 24 read as hexadecimal, or nothing.
std::optional<int> acknowledgedValue(const QByteArray& reply);
// What the acknowledgement shows in the received-data field: its payload.
QByteArray acknowledgementText(const QByteArray& reply);
// The tag version of an acknowledgement: "TAG Version " + first digit + "." + second digit.
QString versionText(const QByteArray& reply);

// Display formulas of the pages.
int paRegister(int position);                          // PA bar 1 to 100 is register value 156 to 255
int paPosition(int registerValue);                     // and back; the bar is clamped, the panel is not
int belowStandard(int position);                       // low and bottom levels: the bar runs the other way, 101 - x
double tenths(int value);                              // a temperature step of 0.1 degree
double aboveStandardLevel(int standard, int position); // top and high: standard + x / 10
double belowStandardLevel(int standard, int position); // low and bottom: standard - (101 - x) / 10

// Captions of the time units, by position: 16 on the TAG page, 21 on the TM and HT pages and
// on the IR detect interval of the alarm page.
const QStringList& shortIntervalTable();
const QStringList& intervalTable();
} // namespace tags
