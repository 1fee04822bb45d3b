/*
 * Builds command and reply frames and takes replies apart. Both checksums cover the leading
 * control byte: 0x01, where CalcBcc starts, is also the SOH, and the reply's sum starts from the
 * STX. IsReplyCandidate looks at the shape alone, so a reply is proved only once CheckReplyBcc has
 * passed as well.
 */
#include "link/frame_codec.h"

#include "host/hex.h"

std::uint8_t CalcBcc(const char* bytes, int count) {
    std::uint8_t b = 0x01;
    for (int i = 0; i < count; ++i) b ^= static_cast<std::uint8_t>(bytes[i]);
    return b;
}

QByteArray ByteToHex(std::uint8_t value) { return host::HexDigits(value, 2); }

bool CheckReplyBcc(const char* frame, int length) {
    if (length < 3) return false;
    std::uint8_t x = 0;
    // The last three bytes are the two digits and the CR, so the sum stops at length - 4. For STX,
    // "A", "43", CR the length is 5 and 0x02 XOR 0x41 is 0x43, which matches.
    for (int i = 0; i <= length - 4; ++i) x ^= static_cast<std::uint8_t>(frame[i]);
    const QByteArray digits = ByteToHex(x);
    return digits[0] == frame[length - 3] && digits[1] == frame[length - 2];
}

QByteArray BuildCommandFrame(const QByteArray& command) {
    // The length counts modulo 256: texts up to 255 bytes go out whole, and one of 256 would give
    // a frame with no text.
    const int n = int(command.size()) % 256;
    QByteArray out;
    out.reserve(n + 4);
    out.append(frame::kSoh);
    out.append(command.constData(), n);
    out.append(ByteToHex(CalcBcc(command.constData(), n)));
    out.append(frame::kCr);
    return out;
}

QByteArray BuildReplyFrame(const QByteArray& payload) {
    std::uint8_t x = frame::kStx;
    for (char c : payload) x ^= static_cast<std::uint8_t>(c);
    QByteArray out;
    out.reserve(payload.size() + 4);
    out.append(frame::kStx);
    out.append(payload);
    out.append(ByteToHex(x));
    out.append(frame::kCr);
    return out;
}

bool IsReplyCandidate(const char* run, int length, char commandFirst) {
    // The length is tested first, which keeps run[1] inside the run.
    return length >= 2 && run[length - 1] == frame::kCr && run[0] == frame::kStx && run[1] == commandFirst;
}

QByteArray ReplyPayload(const QByteArray& reply, int length) {
    // Four bytes are a frame with no payload (STX, two digits, CR); it gives an empty result, as
    // anything shorter does.
    if (length < 4) return {};
    return reply.mid(1, length - 4);
}

QByteArray FramePart(const QByteArray& frame, int position, int count) {
    if (position < 1 || count <= 0) return {};
    return frame.mid(position - 1, count);
}

char FrameChar(const QByteArray& frame, int position) {
    return position >= 1 && position <= frame.size() ? frame[position - 1] : '\0';
}
