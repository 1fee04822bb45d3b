/*
 * Builds the texts sent to a tag, takes its acknowledgement apart by fixed positions, and converts
 * between stored values and what the pages show. Everything here is free of session state: an
 * Operation made by write() or read() carries its text together with the letter and register that
 * acknowledges() later compares.
 */
#include "session/tag_commands.h"

#include "host/hex.h"
#include "link/frame_codec.h"

namespace tags {

QByteArray registerText(Register reg) { return host::HexByte(unsigned(reg)); }

Operation write(Register reg, int value) {
    return {"w" + registerText(reg) + host::HexByte(unsigned(value)), 'w', reg};
}
Operation read(Register reg) { return {"r" + registerText(reg) + "00", 'r', reg}; }
Operation setOnOff(bool on) { return write(Register::OnOff, on ? 0 : 1); }
// A set bit turns an LED off: LED1 is worth 1 and LED2 is worth 2. LED1 alone gives 0 | 2 = 2,
// both give 0, and neither gives 3.
Operation setLedMode(bool led1, bool led2) { return write(Register::LedMode, (led1 ? 0 : 1) | (led2 ? 0 : 2)); }

QByteArray commandText(const QByteArray& tagId, const QByteArray& operation) { return "E" + tagId + operation; }
QByteArray releaseOp() { return "X0000"; }
QByteArray beepOp(int tenths) { return "B00" + host::HexByte(unsigned(tenths)); }

QByteArray ledOp(bool flash, bool led1, bool led2, int tenths) {
    const char led = led1 && led2 ? '3' : led1 ? '1' : led2 ? '2' : '0';
    // Starting from a QByteArray matters: adding a char to a plain literal would move a pointer
    // instead of appending. Flash with LED1 alone begins "L81".
    return QByteArray("L") + (flash ? '8' : '0') + led + host::HexByte(unsigned(tenths));
}

bool isAcknowledgement(const QByteArray& reply, int length) {
    return length == 27 && reply.size() >= 27 && FrameChar(reply, 3) == 'R';
}

bool acknowledges(const QByteArray& reply, const QByteArray& tagId, const Operation& op) {
    // The "R" at position 3 is not tested here, so callers run isAcknowledgement() first. The size
    // test comes before any position is read.
    return reply.size() >= 27 && FramePart(reply, 4, 16) == tagId && FrameChar(reply, 20) == op.letter &&
           FramePart(reply, 21, 2) == registerText(op.reg);
}

std::optional<int> acknowledgedValue(const QByteArray& reply) {
    const QByteArray digits = FramePart(reply, 23, 2);
    const std::optional<unsigned> v = host::HexValue(digits);
    // The size is tested too, so a reply cut off after one digit is not taken for a small value.
    // "3C" gives 60.
    if (!v || digits.size() != 2) return std::nullopt;
    return int(*v);
}

QByteArray acknowledgementText(const QByteArray& reply) { return ReplyPayload(reply, 27); }

QString versionText(const QByteArray& reply) {
    // The characters are used as they stand, not as a number: "12" shows as 1.2.
    const QString v = QString::fromLatin1(FramePart(reply, 23, 2));
    return QStringLiteral("TAG Version ") + v.left(1) + QStringLiteral(".") + v.mid(1, 1);
}

int paRegister(int position) { return position + 155; }
// Nothing is clamped: 156 gives 1 and 255 gives 100, but 100 gives -55.
int paPosition(int registerValue) { return registerValue - 155; }
int belowStandard(int position) { return 101 - position; }
double tenths(int value) { return value / 10.0; }
double aboveStandardLevel(int standard, int position) { return standard + tenths(position); }
// With standard 5, position 1 gives 5 - 10.0 = -5.0 and position 100 gives 5 - 0.1 = 4.9, so
// moving the bar up raises the level.
double belowStandardLevel(int standard, int position) { return standard - tenths(belowStandard(position)); }

// Go by position, not by caption: "2.5 Sec" and "5 Sec" each occur twice.
const QStringList& shortIntervalTable() {
    static const QStringList t = {"0.005 Sec", "0.01 Sec", "0.02 Sec", "0.04 Sec", "0.06 Sec", "0.08 Sec",
                                  "0.15 Sec",  "0.3 Sec",  "0.6 Sec",  "1.2 Sec",  "2.5 Sec",  "5 Sec",
                                  "2.5 Sec",   "5 Sec",    "10 Sec",   "20 Sec"};
    return t;
}

// Matches the short table only up to index 10. Index 11 is "3 Sec" here and "5 Sec" there, so an
// index must stay with its own table.
const QStringList& intervalTable() {
    static const QStringList t = {"0.005 Sec", "0.01 Sec", "0.02 Sec", "0.04 Sec", "0.06 Sec", "0.08 Sec", "0.15 Sec",
                                  "0.3 Sec",   "0.6 Sec",  "1.2 Sec",  "2.5 Sec",  "3 Sec",    "4 Sec",    "5 Sec",
                                  "10 Sec",    "20 Sec",   "40 Sec",   "60 Sec",   "120 Sec",  "300 Sec",  "600 Sec"};
    return t;
}
} // namespace tags
