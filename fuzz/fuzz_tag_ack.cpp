// The tag acknowledgement of the exchange (shape, tag, letter, register, value) with arbitrary
// replies and lengths.
#include "session/tag_commands.h"

#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 4) return 0;
    const char letter = char(data[0]);
    const tags::Operation op{QByteArray(), letter, tags::Register(data[1])};
    const QByteArray reg = tags::registerText(op.reg);
    const int length = int(data[3]) - 8; // also lengths beyond the text and below zero
    const QByteArray reply(reinterpret_cast<const char*>(data + 4), int(size - 4));
    const QByteArray tagId("0000000010000001");
    const bool shaped = tags::isAcknowledgement(reply, length);
    if (shaped && (reply.size() < 27 || reply[2] != 'R' || length != 27)) std::abort();
    if (tags::acknowledges(reply, tagId, op)) {
        if (reply.mid(3, 16) != tagId || reply[19] != letter || reply.mid(20, 2) != reg) std::abort();
    }
    if (const std::optional<int> v = tags::acknowledgedValue(reply)) {
        if (*v < 0 || *v > 255 || reply.size() < 24) std::abort();
    }
    (void)reply.mid(1, 23);
    return 0;
}
