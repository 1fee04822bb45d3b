#pragma once

#include <QByteArray>

#include <optional>

namespace host {

// Hexadecimal digits as the protocol writes them: upper case, zero-padded to at least
// minDigits ("%02X" is HexDigits(v, 2)).
QByteArray HexDigits(unsigned value, int minDigits);
// A byte's two digits and a word's four (of the low 8 and 16 bits).
inline QByteArray HexByte(unsigned value) { return HexDigits(value & 0xFFu, 2); }
inline QByteArray HexWord(unsigned value) { return HexDigits(value & 0xFFFFu, 4); }

// Value of a text of 1 to 8 hexadecimal digits (0-9, A-F, a-f); empty, longer or other
// characters: no value.
std::optional<unsigned> HexValue(const QByteArray& text);

} // namespace host
