#include "reading/tag_reply_decoder.h"

#include "host/c_format.h"
#include "link/frame_codec.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cmath>
#include <limits>

namespace {

int signed13(unsigned x) { return (x & 0x2000) ? int(x) - 16384 : int(x); }

// A reading in 1/32 degree, held in single precision.
QByteArray thirtySecond(unsigned v) { return FormatC("%3.2f", double(static_cast<float>(signed13(v) * 0.03125))); }

QByteArray absoluteTemperature(unsigned a) {
    const float c = static_cast<float>((2.0 * a - 27315.0) * 0.01);
    const float f = static_cast<float>(double(c) * 1.8 + 32.0);
    return FormatC("%3.2f C / %3.2f F", double(c), double(f));
}
} // namespace

QByteArray DiText(unsigned s) {
    QByteArray out;
    if ((s & 0xF0) != 0xF0) out += "[BAT=" + QByteArray::number((s >> 4) & 0x0F).rightJustified(2, '0') + "]";
    static const char* const kFlags[] = {"[SW]", "[SENSOR]", "[MO]", "[START]"};
    for (unsigned bit = 0; bit < 4; ++bit)
        if ((s & (1u << bit)) == 0) out += kFlags[bit];
    return out;
}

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
        const bool large =
            std::find_if(mantissaEnd, numberEnd, [](char c) { return c == 'E' || c == 'e'; }) != numberEnd ||
            std::find_if(start, mantissaEnd, [](char c) { return c != '0'; }) != mantissaEnd;
        value = large ? std::numeric_limits<double>::infinity() : 0.0;
    } else if (r.ec != std::errc() || r.ptr != numberEnd)
        return 0;
    return negative ? -value : value;
}

TReplyInfo DecodeTagReply(const QByteArray& reply, int length, const KindFilter& filter) {
    TReplyInfo info;
    int L = std::min<int>(length, int(reply.size()));
    if (L < 22) return info;
    QByteArray R = reply.left(L);

    if (R.contains('J')) {
        R = R.mid(3);
        L -= 3;
        const std::optional<unsigned> status = HexValue(FramePart(R, 2, 1));
        if (!status) {
            info.Failed = true;
            return info;
        }
        info.Marked = true;
        info.RaiseAlarm = (*status & 0x80) == 0;
    }

    info.ShownText = ReplyPayload(R, L);
    info.Kind = ReplyKind::Other;

    enum { Standard, One, Two } layout;
    if (L == 22 && FrameChar(R, 3) == 'I') {
        info.Kind = ReplyKind::DiNotice;
        return info;
    }
    if (L == 27 && FrameChar(R, 3) == 'R') {
        info.Kind = ReplyKind::TagCommandReply;
        return info;
    }
    if (L == 27 && filter.standard)
        layout = Standard;
    else if (L == 31 && filter.oneTemperature)
        layout = One;
    else if (L == 35)
        layout = Two;
    else
        return info;
    info.Kind = ReplyKind::TagReport;
    info.Announced = true;

    const QByteArray uid = FramePart(R, 3, 16);
    QByteArray t1;
    QByteArray t2;
    ReportLayout shape = ReportLayout::Standard;
    switch (layout) {
    case Standard:
        t1 = "-";
        t2 = "-";
        break;
    case One: {
        const std::optional<unsigned> v = HexValue(FramePart(R, 25, 4));
        if (!v) {
            info.Failed = true;
            return info;
        }
        t1 = thirtySecond(*v);
        t2 = "-";
        shape = ReportLayout::OneTemperature;
        break;
    }
    case Two: {
        const std::optional<unsigned> w1 = HexValue(FramePart(R, 25, 4));
        const std::optional<unsigned> w2 = HexValue(FramePart(R, 29, 4));
        if (!w1 || !w2) {
            info.Failed = true;
            return info;
        }
        const unsigned kind = (*w1 & 0xC000) >> 14;
        const unsigned a = *w1 & 0x3FFF;
        const unsigned h = *w2;
        shape = static_cast<ReportLayout>(int(ReportLayout::Kind0) + int(kind));
        if (kind == 2) {
            if (!filter.humidity) return info;
            const float t = static_cast<float>(a * 0.01 - 40.0);
            const float rhLin = static_cast<float>(0.0405 * h - 0.0000028 * h * h - 4.0);
            const float correction = static_cast<float>((double(t) - 25.0) * (0.01 + 0.00008 * h));
            float rh = static_cast<float>(double(correction) + double(rhLin));
            if (rh > 100.0f) rh = 100.0f;
            t1 = FormatC("%3.2f", double(t));
            t2 = FormatC("%3.2f%%", double(rh));
        } else if (kind == 0) {
            if (!filter.twoTemperature) return info;
            t1 = thirtySecond(*w1);
            t2 = thirtySecond(*w2);
        } else if (kind == 3) {
            if (!filter.twoTemperature || a == 0) return info;
            t1 = absoluteTemperature(a);
            if (h == 0) return info;
            t2 = absoluteTemperature(h);
        } else {
            t1 = QByteArray();
            t2 = FramePart(R, 29, 4);
        }
        break;
    }
    }

    if (!(DecimalValue(uid) > 0)) return info;
    info.Shown = true;
    info.UID = uid;
    info.RssiDigits = FramePart(R, 19, 2);
    info.LqiDigits = FramePart(R, 21, 2);
    info.StatusDigits = FramePart(R, 23, 2);
    info.T1 = t1;
    info.T2 = t2;
    info.Layout = shape;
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
