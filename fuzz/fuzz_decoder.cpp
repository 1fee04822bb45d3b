// DecodeTagReply with arbitrary texts and lengths.
#include "reading/tag_reply_decoder.h"

#include <cstdlib>

// The first byte's low four bits set the filter, the second gives the length, and the rest is the
// reply.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 2) return 0;
    const reading::KindFilter filter{bool(data[0] & 1), bool(data[0] & 2), bool(data[0] & 4), bool(data[0] & 8)};
    // Ranges from -16 to 239, independently of the reply's real size.
    const int length = int(data[1]) - 16; // also lengths beyond the text and below zero
    const QByteArray reply(reinterpret_cast<const char*>(data + 2), int(size - 2));
    const reading::TReplyInfo info = reading::DecodeTagReply(reply, length, filter);
    if (info.Shown) {
        // A reply marked as shown must be a complete, announced tag report that has not failed.
        if (info.UID.size() != 16 || info.RssiDigits.size() != 2 || info.LqiDigits.size() != 2 ||
            info.StatusDigits.size() != 2 || info.Kind != reading::ReplyKind::TagReport || !info.Announced ||
            info.Failed)
            std::abort();
        // The text is discarded; only a crash matters here.
        if (auto s = host::HexValue(info.StatusDigits)) (void)reading::DiText(*s);
    }
    if (info.Kind == reading::ReplyKind::None && !info.ShownText.isEmpty()) std::abort();
    return 0;
}
