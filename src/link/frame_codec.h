#pragma once

#include <QByteArray>

#include <cstdint>

// Frames on the serial line. A command goes out as SOH, the text, two upper-case hexadecimal
// BCC digits and CR; the BCC is 0x01 XOR every text byte. A reply comes back as STX, the
// payload (its first byte repeats the command's first byte), two BCC digits and CR; its BCC is
// the XOR of the STX and every payload byte.
namespace frame {
constexpr char kSoh = 0x01;
constexpr char kStx = 0x02;
constexpr char kCr = 0x0D;
constexpr int kMaxCommandLength = 255;
} // namespace frame

// 0x01 XOR the first count bytes.
std::uint8_t CalcBcc(const char* bytes, int count);
inline std::uint8_t CalcBcc(const QByteArray& bytes) { return CalcBcc(bytes.constData(), int(bytes.size())); }

// Two upper-case hexadecimal characters, high nibble first.
QByteArray ByteToHex(std::uint8_t value);

// True when the L-byte reply frame (ending in CR) carries the right BCC digits, compared byte
// for byte with the upper-case digits (lower-case digits fail).
bool CheckReplyBcc(const char* frame, int length);
inline bool CheckReplyBcc(const QByteArray& frame) { return CheckReplyBcc(frame.constData(), int(frame.size())); }

// The whole command frame for a command text of 1 to 255 bytes.
QByteArray BuildCommandFrame(const QByteArray& command);

// The whole reply frame for a payload (used by the simulated reader).
QByteArray BuildReplyFrame(const QByteArray& payload);

// True when a received run of bytes is a complete reply candidate for a command whose first
// byte is commandFirst: the last byte is CR, the first is STX and the second repeats commandFirst.
bool IsReplyCandidate(const char* run, int length, char commandFirst);

// The payload of a reply text: length - 4 characters from position 2.
QByteArray ReplyPayload(const QByteArray& reply, int length);

// Positions in a frame count from 1, position 1 being the STX (or SOH): count characters from
// position (fewer where the frame ends), and the character at position (0 beyond the end).
QByteArray FramePart(const QByteArray& frame, int position, int count);
char FrameChar(const QByteArray& frame, int position);
