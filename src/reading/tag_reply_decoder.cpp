/*
 * Turns one reply text into a TReplyInfo. DecodeTagReply() strips a tamper marker, classifies what
 * is left by its length and third character, has the readings of a report decoded by length and
 * kind, and copies them out only once the kind filter and the ID test are passed. The early
 * returns therefore leave a partly filled result, and its flags say how far the decoding came. No
 * state is kept between calls, so replies can be decoded in any order.
 */
#include "reading/tag_reply_decoder.h"

#include "host/c_format.h"
#include "link/frame_codec.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cmath>
#include <limits>

namespace reading {

namespace {

// Bit 13 is the sign of a 14-bit two's complement number: 0x0320 stays 800, 0x3FFF becomes 16383 -
// 16384 = -1.
int signed13(unsigned x) { return (x & 0x2000) ? int(x) - 16384 : int(x); }

// A reading in 1/32 degree, held in single precision.
QByteArray thirtySecond(unsigned v) {
    return host::FormatC("%3.2f", double(static_cast<float>(signed13(v) * 0.03125)));
}

// The word counts steps of 0.02 kelvin: 14908 gives (29816 - 27315) * 0.01 = 25.01 C, and from
// that 77.02 F.
QByteArray absoluteTemperature(unsigned a) {
    const float c = static_cast<float>((2.0 * a - 27315.0) * 0.01);
    const float f = static_cast<float>(double(c) * 1.8 + 32.0);
    return host::FormatC("%3.2f C / %3.2f F", double(c), double(f));
}
} // namespace

// 0x3E gives "[BAT=03][SW]": the high nibble is 3, and of the low bits only bit 0 is clear. 0xFF
// gives an empty text.
QByteArray DiText(unsigned s) {
    QByteArray out;
    if ((s & 0xF0) != 0xF0) out += "[BAT=" + QByteArray::number((s >> 4) & 0x0F).rightJustified(2, '0') + "]";
    static const char* const kFlags[] = {"[SW]", "[SENSOR]", "[MO]", "[START]"};
    for (unsigned bit = 0; bit < 4; ++bit)
        if ((s & (1u << bit)) == 0) out += kFlags[bit];
    return out;
}

// Checks the whole text by hand first, because from_chars would accept a valid beginning and stop
// there: "12A4" must give 0, not 12. "1E5" gives 100000.
double DecimalValue(const QByteArray& text) {
    const char* p = text.constData();
    const char* end = p + text.size();
    while (p < end && *p == ' ') ++p;
    const char* start = p;
    if (p < end && (*p == '+' || *p == '-')) ++p;
    const char* digits = p;
    while (p < end && std::isdigit(static_cast<unsigned char>(*p))) ++p;
    bool any = p > digits;
    if (p < end && *p == '.') {
        ++p;
        const char* frac = p;
        while (p < end && std::isdigit(static_cast<unsigned char>(*p))) ++p;
        any = any || p > frac;
    }
    if (!any) return 0;
    if (p < end && (*p == 'E' || *p == 'e')) {
        // The exponent is the letter and digits only: no sign.
        ++p;
        const char* exp = p;
        while (p < end && std::isdigit(static_cast<unsigned char>(*p))) ++p;
        if (p == exp) return 0;
    }
    const char* numberEnd = p;
    while (p < end && *p == ' ') ++p;
    if (p != end) return 0;
    // from_chars reads "." whatever the locale; it takes no leading "+".
    const bool negative = *start == '-';
    if (*start == '+' || *start == '-') ++start;
    double value = 0;
    const std::from_chars_result r = std::from_chars(start, numberEnd, value, std::chars_format::general);
    if (r.ec == std::errc::result_out_of_range) {
        // Too large (an exponent, or a nonzero integer part) or too small (a long fraction of zeros).
        const char* mantissaEnd =
            std::find_if(start, numberEnd, [](char c) { return c == '.' || c == 'E' || c == 'e'; });
        // An exponent here has no minus sign and can only enlarge, so its presence is taken as
        // overflow: "1E400" becomes infinity, which still counts as above 0 in the ID test.
        const bool large =
            std::find_if(mantissaEnd, numberEnd, [](char c) { return c == 'E' || c == 'e'; }) != numberEnd ||
            std::find_if(start, mantissaEnd, [](char c) { return c != '0'; }) != mantissaEnd;
        value = large ? std::numeric_limits<double>::infinity() : 0.0;
    } else if (r.ec != std::errc() || r.ptr != numberEnd)
        return 0;
    return negative ? -value : value;
}

namespace {
// The readings of a report and how they came out: Failed, digits that are not hexadecimal (the
// decoding ends); Filtered, a kind switched off or a reading of 0 (announced, not shown).
enum class Readings { Ok, Failed, Filtered };
struct ReportReadings {
    QByteArray t1 = "-";
    QByteArray t2 = "-";
    ReportLayout layout = ReportLayout::Standard;
};

// A report with one temperature word (31 characters).
Readings oneTemperature(const QByteArray& R, ReportReadings* out) {
    const std::optional<unsigned> v = host::HexValue(FramePart(R, 25, 4));
    if (!v) return Readings::Failed;
    out->t1 = thirtySecond(*v);
    out->layout = ReportLayout::OneTemperature;
    return Readings::Ok;
}

// A report with two words (35 characters): the top two bits of the first name its kind.
Readings twoWords(const QByteArray& R, const KindFilter& filter, ReportReadings* out) {
    const std::optional<unsigned> w1 = host::HexValue(FramePart(R, 25, 4));
    const std::optional<unsigned> w2 = host::HexValue(FramePart(R, 29, 4));
    if (!w1 || !w2) return Readings::Failed;
    const unsigned kind = (*w1 & 0xC000) >> 14;
    const unsigned a = *w1 & 0x3FFF;
    const unsigned h = *w2;
    // Needs Kind0 to Kind3 to stay consecutive and in this order in ReportLayout.
    out->layout = static_cast<ReportLayout>(int(ReportLayout::Kind0) + int(kind));
    switch (kind) {
    case 2: { // temperature and humidity
        if (!filter.humidity) return Readings::Filtered;
        // Words 0x9964 and 0x04B0: kind 2 and a = 6500, so 25.00 degrees; h = 1200 gives 48.6 -
        // 4.032 - 4 = 40.568, the correction is 0 at 25 degrees, and the text is "40.57%".
        const float t = static_cast<float>(a * 0.01 - 40.0);
        const float rhLin = static_cast<float>(0.0405 * h - 0.0000028 * h * h - 4.0);
        const float correction = static_cast<float>((double(t) - 25.0) * (0.01 + 0.00008 * h));
        float rh = static_cast<float>(double(correction) + double(rhLin));
        if (rh > 100.0f) rh = 100.0f;
        out->t1 = host::FormatC("%3.2f", double(t));
        out->t2 = host::FormatC("%3.2f%%", double(rh));
        return Readings::Ok;
    }
    case 0: // two temperatures in 32nds of a degree
        if (!filter.twoTemperature) return Readings::Filtered;
        out->t1 = thirtySecond(*w1);
        out->t2 = thirtySecond(*w2);
        return Readings::Ok;
    case 3: // two absolute temperatures; 0 is no reading
        if (!filter.twoTemperature || a == 0) return Readings::Filtered;
        out->t1 = absoluteTemperature(a);
        // The first text is already written here, but the caller copies readings only on Ok, so
        // half a report is not shown.
        if (h == 0) return Readings::Filtered;
        out->t2 = absoluteTemperature(h);
        return Readings::Ok;
    // No switch of the filter covers this kind; T1 is empty here rather than "-".
    default: // kind 1: the second word as it stands
        out->t1 = QByteArray();
        out->t2 = FramePart(R, 29, 4);
        return Readings::Ok;
    }
}
} // namespace

TReplyInfo DecodeTagReply(const QByteArray& reply, int length, const KindFilter& filter) {
    TReplyInfo info;
    int L = std::min<int>(length, int(reply.size()));
    if (L < 22) return info;
    QByteArray R = reply.left(L);

    if (R.contains('J')) {
        R = R.mid(3);
        // L shrinks with the text, so the lengths and positions below serve marked and unmarked
        // replies alike: a marked report of 30 characters is tested as 27.
        L -= 3;
        const std::optional<unsigned> status = host::HexValue(FramePart(R, 2, 1));
        if (!status) {
            info.Failed = true;
            return info;
        }
        info.Marked = true;
        info.RaiseAlarm = (*status & 0x80) == 0;
    }

    info.ShownText = ReplyPayload(R, L);
    info.Kind = ReplyKind::Other;

    if (L == 22 && FrameChar(R, 3) == 'I') {
        info.Kind = ReplyKind::DiNotice;
        return info;
    }
    if (L == 27 && FrameChar(R, 3) == 'R') {
        info.Kind = ReplyKind::TagCommandReply;
        return info;
    }
    // A length whose switch is off leaves the reply as Other; 35 passes here because its kind is
    // known only after the first word is read.
    const bool standard = L == 27 && filter.standard;
    const bool one = L == 31 && filter.oneTemperature;
    if (!standard && !one && L != 35) return info;
    info.Kind = ReplyKind::TagReport;
    // Set before the readings are decoded, so a filtered or failed report stays announced.
    info.Announced = true;

    ReportReadings readings;
    const Readings outcome = standard ? Readings::Ok
                             : one    ? oneTemperature(R, &readings)
                                      : twoWords(R, filter, &readings);
    if (outcome == Readings::Failed) info.Failed = true;
    if (outcome != Readings::Ok) return info;

    const QByteArray uid = FramePart(R, 3, 16);
    // An ID of zeros, or one that does not read as a decimal number, ends here with Shown still
    // false.
    if (!(DecimalValue(uid) > 0)) return info;
    info.Shown = true;
    info.UID = uid;
    info.RssiDigits = FramePart(R, 19, 2);
    info.LqiDigits = FramePart(R, 21, 2);
    info.StatusDigits = FramePart(R, 23, 2);
    info.T1 = readings.t1;
    info.T2 = readings.t2;
    info.Layout = readings.layout;
    return info;
}

const char* LayoutName(ReportLayout layout) {
    switch (layout) {
    case ReportLayout::Standard: return "standard";
    case ReportLayout::OneTemperature: return "one";
    case ReportLayout::Kind0: return "kind0";
    case ReportLayout::Kind1: return "kind1";
    case ReportLayout::Kind2: return "kind2";
    case ReportLayout::Kind3: return "kind3";
    }
    return "standard";
}

} // namespace reading
