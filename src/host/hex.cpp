/*
 * Converts between unsigned values and hexadecimal text by shifting four bits a digit, with no
 * state kept.
 */
#include "host/hex.h"

namespace host {

QByteArray HexDigits(unsigned value, int minDigits) {
    static const char kDigits[] = "0123456789ABCDEF";
    char buf[8];
    int n = 0;
    // The loop runs once even for 0, giving "0". Digits come lowest first: 0x1A3 fills buf with 3,
    // A, 1, read back from its end below.
    do {
        buf[n++] = kDigits[value & 0x0F];
        value >>= 4;
    } while (value != 0);
    QByteArray out;
    out.reserve(std::max(n, minDigits));
    for (int i = n; i < minDigits; ++i) out.append('0');
    while (n > 0) out.append(buf[--n]);
    return out;
}

std::optional<unsigned> HexValue(const QByteArray& text) {
    // Eight digits fill 32 bits, so v cannot overflow.
    if (text.isEmpty() || text.size() > 8) return std::nullopt;
    unsigned v = 0;
    for (char ch : text) {
        unsigned d;
        if (ch >= '0' && ch <= '9')
            d = unsigned(ch - '0');
        else if (ch >= 'A' && ch <= 'F')
            d = unsigned(ch - 'A' + 10);
        else if (ch >= 'a' && ch <= 'f')
            d = unsigned(ch - 'a' + 10);
        else
            return std::nullopt;
        v = v * 16 + d;
    }
    return v;
}

} // namespace host
