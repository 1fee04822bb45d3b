/*
 * Composes tag commands as short ASCII texts and picks apart the acknowledgement a tag sends back.
 * An operation from one of the *Op functions is joined to a tag ID by commandText; a reply is
 * matched with acknowledges before acknowledgedValue is read from it. The functions keep no state
 * beyond the two constant caption tables.
 */
#include "tags/tag_commands.h"

#include "reading/tag_reply_decoder.h"

namespace tags {
// Only the low byte survives: 5 gives "05", 300 gives "2C".
QByteArray hex2(int value) { return QByteArray::number(value & 0xFF, 16).toUpper().rightJustified(2, '0'); }

QByteArray commandText(const QByteArray& tagId, const QByteArray& operation) { return "E" + tagId + operation; }
QByteArray writeOp(const QByteArray& reg, int value) { return "w" + reg + hex2(value); }
QByteArray readOp(const QByteArray& reg) { return "r" + reg + "00"; }
QByteArray releaseOp() { return "X0000"; }
QByteArray beepOp(int tenths) { return "B00" + hex2(tenths); }

QByteArray ledOp(bool flash, bool led1, bool led2, int tenths) {
    const char led = led1 && led2 ? '3' : led1 ? '1' : led2 ? '2' : '0';
    return QByteArray("L") + (flash ? '8' : '0') + led + hex2(tenths);
}

// A chosen LED clears its bit, so LED1 alone gives "w4602".
QByteArray ledModeOp(bool led1, bool led2) { return "w460" + QByteArray::number((led1 ? 0 : 1) | (led2 ? 0 : 2)); }

bool isAcknowledgement(const QByteArray& reply, int length) {
    return length == 27 && reply.size() >= 27 && reply[2] == 'R';
}

bool acknowledges(const QByteArray& reply, const QByteArray& tagId, char letter, const QByteArray& reg) {
    return reply.size() >= 27 && reply.mid(3, 16) == tagId && reply[19] == letter && reply.mid(20, 2) == reg;
}

std::optional<int> acknowledgedValue(const QByteArray& reply) {
    // mid() gives fewer than two characters when the reply ends early, hence the size check beside
    // the parse.
    const std::optional<unsigned> v = HexValue(reply.mid(22, 2));
    if (!v || reply.mid(22, 2).size() != 2) return std::nullopt;
    return int(*v);
}

const QStringList& shortIntervalTable() {
    // "2.5 Sec" and "5 Sec" each stand at two positions, so a unit is identified by its position,
    // not its caption.
    static const QStringList t = {"0.005 Sec", "0.01 Sec", "0.02 Sec", "0.04 Sec", "0.06 Sec", "0.08 Sec",
                                  "0.15 Sec",  "0.3 Sec",  "0.6 Sec",  "1.2 Sec",  "2.5 Sec",  "5 Sec",
                                  "2.5 Sec",   "5 Sec",    "10 Sec",   "20 Sec"};
    return t;
}

const QStringList& intervalTable() {
    static const QStringList t = {"0.005 Sec", "0.01 Sec", "0.02 Sec", "0.04 Sec", "0.06 Sec", "0.08 Sec", "0.15 Sec",
                                  "0.3 Sec",   "0.6 Sec",  "1.2 Sec",  "2.5 Sec",  "3 Sec",    "4 Sec",    "5 Sec",
                                  "10 Sec",    "20 Sec",   "40 Sec",   "60 Sec",   "120 Sec",  "300 Sec",  "600 Sec"};
    return t;
}
} // namespace tags
