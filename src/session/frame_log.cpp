/*
 * Turns what happens on the reader's line into rows of text and keeps the newest of them in a
 * bounded queue. FrameLog::frame takes each event, stamps it with the caller's clock and stores
 * its meaning at once, so showing or saving a row later needs no decoding. The meaning of a reply
 * depends on the command it answers: replies to the poll are decoded as tag traffic, others are
 * given as the payload behind the command's name. FrameLine puts a row into the tab-separated form
 * of a saved file.
 */
#include "session/frame_log.h"

#include "link/frame_codec.h"
#include "reading/tag_reply_decoder.h"
#include "session/reader_commands.h"
#include "session/tag_commands.h"

#include <QHash>

namespace session {

namespace {

// The cast keeps bytes from 0x80 up at two digits; a signed char would be widened to a negative
// number first.
QString hexByte(char c) { return QStringLiteral("%1").arg(static_cast<unsigned char>(c), 2, 16, QLatin1Char('0')); }

// Names the part of a tag command behind the tag ID. Register operations are recognised only at
// exactly five characters: "w430C" gives "write register 43 = 0C". Text that fits no case is shown
// as it stands.
QString tagOperationName(const QByteArray& op) {
    if (op == tags::releaseOp()) return QStringLiteral("release");
    if (op.startsWith("B00")) return QStringLiteral("beep");
    if (op.startsWith('L')) return QStringLiteral("LED");
    if (op.size() == 5 && op[0] == 'w')
        return QStringLiteral("write register %1 = %2")
            .arg(QString::fromLatin1(op.mid(1, 2)), QString::fromLatin1(op.mid(3)));
    if (op.size() == 5 && op[0] == 'r')
        return QStringLiteral("read register %1").arg(QString::fromLatin1(op.mid(1, 2)));
    return QStringLiteral("operation %1").arg(QString::fromLatin1(op));
}

QString replyMeaning(const QByteArray& frame, const QByteArray& command) {
    const int length = int(frame.size());
    if (command != reader::kPoll) {
        // The payload without the command letter the reader echoes.
        const QByteArray payload = ReplyPayload(frame, length).mid(1);
        return QStringLiteral("answer to %1: %2").arg(CommandName(command), QString::fromLatin1(payload));
    }
    // Must come before the decoding below: a checked or unchecked poll reply of five bytes is
    // taken as empty, the same size FrameLog::frame tests for.
    if (length == 5) return QStringLiteral("nothing to report");
    if (tags::isAcknowledgement(frame, length))
        return QStringLiteral("acknowledgement from tag %1: %2 register %3")
            .arg(QString::fromLatin1(FramePart(frame, 4, 16)),
                 FrameChar(frame, 20) == 'r' ? QStringLiteral("read") : QStringLiteral("write"),
                 QString::fromLatin1(FramePart(frame, 21, 2)));
    const reading::TReplyInfo info = reading::DecodeTagReply(frame, length, reading::KindFilter{});
    QString text;
    switch (info.Kind) {
    case reading::ReplyKind::TagReport:
        // RSSI digits that are not hexadecimal are listed as 0, so the row still appears;
        // ReadCycle::run drops such a report instead.
        text = info.Shown ? QStringLiteral("report %1 RSSI %2 (%3)")
                                .arg(QString::fromLatin1(info.UID))
                                .arg(host::HexValue(info.RssiDigits).value_or(0))
                                .arg(QLatin1String(reading::LayoutName(info.Layout)))
                          : QStringLiteral("report, not shown");
        break;
    case reading::ReplyKind::DiNotice: text = QStringLiteral("DI change ") + QString::fromLatin1(info.ShownText); break;
    case reading::ReplyKind::TagCommandReply: text = QStringLiteral("tag command reply"); break;
    default: text = QStringLiteral("reply"); break;
    }
    // The alarm goes in front of whatever text the reply got, since a marked reply can carry a
    // report as well.
    if (info.Marked && info.RaiseAlarm) text = QStringLiteral("tamper alarm; ") + text;
    return text;
}

} // namespace

QString FrameDirection(FrameEvent::Kind kind) {
    return kind == FrameEvent::Kind::Sent ? QStringLiteral("TX") : QStringLiteral("RX");
}

QString FrameCheck(FrameEvent::Kind kind) {
    switch (kind) {
    case FrameEvent::Kind::Sent: return {};
    case FrameEvent::Kind::Reply: return QStringLiteral("ok");
    case FrameEvent::Kind::BadCheck: return QStringLiteral("bad check");
    case FrameEvent::Kind::NoReply: return QStringLiteral("no reply");
    case FrameEvent::Kind::Noise: return QStringLiteral("noise");
    }
    return {};
}

// A literal '<' is written as <3c>, so that a '<' in the result always opens a named or
// hexadecimal byte. A tab becomes <09>, which keeps the frame column of FrameLine free of
// separators.
QString FrameText(const QByteArray& bytes) {
    QString out;
    out.reserve(bytes.size() + 16);
    for (const char c : bytes) {
        switch (c) {
        case frame::kSoh: out += QStringLiteral("<SOH>"); break;
        case frame::kStx: out += QStringLiteral("<STX>"); break;
        case 0x03: out += QStringLiteral("<ETX>"); break;
        case frame::kCr: out += QStringLiteral("<CR>"); break;
        case '\n': out += QStringLiteral("<LF>"); break;
        default:
            if (c >= 0x20 && c < 0x7F && c != '<')
                out += QLatin1Char(c);
            else
                out += u'<' + hexByte(c) + u'>';
        }
    }
    return out;
}

// A tag command is 'E', 16 characters of tag ID, then the operation. The size test asks for at
// least one character of operation; a shorter text falls through to the reader's own commands.
QString CommandName(const QByteArray& command) {
    if (command.startsWith('E') && command.size() > 17)
        return QStringLiteral("tag %1: %2")
            .arg(QString::fromLatin1(command.mid(1, 16)), tagOperationName(command.mid(17)));
    return reader::commandName(command);
}

QString FrameMeaning(const FrameEvent& event) {
    switch (event.kind) {
    case FrameEvent::Kind::Sent: return CommandName(event.command);
    case FrameEvent::Kind::Reply:
    // A frame with a bad check is decoded like a good one, so its meaning may rest on damaged
    // bytes; the check column tells the two apart.
    case FrameEvent::Kind::BadCheck: return replyMeaning(event.bytes, event.command);
    case FrameEvent::Kind::NoReply:
        // Tested first because discarded bytes matter more than whether some were kept: the row
        // then gives their count even if event.bytes is empty.
        if (event.purged > 0)
            return QStringLiteral("no whole reply within %1 ms; %2 more bytes arrived and were thrown away unread")
                .arg(SerialLink::kTimeoutMs)
                .arg(event.purged);
        return event.bytes.isEmpty() ? QStringLiteral("nothing within %1 ms").arg(SerialLink::kTimeoutMs)
                                     : QStringLiteral("no whole reply within %1 ms").arg(SerialLink::kTimeoutMs);
    case FrameEvent::Kind::Noise:
        return event.purged > 0
                   ? QStringLiteral("bytes before the reply; %1 more were thrown away unread").arg(event.purged)
                   : QStringLiteral("bytes before the reply");
    }
    return {};
}

QByteArray FrameLine(const FrameRow& row) {
    // Four tabs leave direction, frame and check empty, so the meaning of a gap stays in the fifth
    // column like that of a frame.
    if (row.gap)
        return (row.time.toString(QStringLiteral("hh:mm:ss.zzz")) + QStringLiteral("\t\t\t\t") + row.meaning + u'\n')
            .toUtf8();
    return (row.time.toString(QStringLiteral("hh:mm:ss.zzz")) + u'\t' + FrameDirection(row.kind) + u'\t' +
            FrameText(row.bytes) + u'\t' + FrameCheck(row.kind) + u'\t' + row.meaning + u'\n')
        .toUtf8();
}

FrameLog::FrameLog(std::function<QDateTime()> now, std::size_t bound) : m_now(std::move(now)), m_bound(bound) {}

void FrameLog::frame(const FrameEvent& event) {
    FrameRow row{m_now(), event.kind, event.bytes, FrameMeaning(event), false};
    if (event.kind == FrameEvent::Kind::Reply && event.command == reader::kPoll && event.bytes.size() == 5) {
        row.emptyPoll = true;
        ++m_emptyPolls;
        // The poll was stored before its reply was known, so it is marked afterwards. Only the
        // last row is looked at: a noise row in between leaves the poll unmarked.
        if (!m_rows.empty() && m_rows.back().kind == FrameEvent::Kind::Sent) m_rows.back().emptyPoll = true;
    }
    m_rows.push_back(std::move(row));
    ++m_added;
    // Dropping from the front leaves m_added alone, which keeps row numbers stable. With a bound
    // of 100000, row 100001 pushes out the first: added 100001, dropped 1, first kept number 1.
    while (m_rows.size() > m_bound) {
        m_rows.pop_front();
        ++m_dropped;
    }
}

// The mark is a row like the others: it counts as added and can push out the oldest frame. Its
// time is the end of the gap; the start appears only in the meaning.
void FrameLog::noteGap(const QDateTime& from, const QString& why) {
    FrameRow row;
    row.time = m_now();
    row.gap = true;
    row.meaning =
        QStringLiteral("\u2026 frames not listed while %1 (%2 \u2013 %3)")
            .arg(why, from.toString(QStringLiteral("hh:mm:ss.zzz")), row.time.toString(QStringLiteral("hh:mm:ss.zzz")));
    m_rows.push_back(std::move(row));
    ++m_added;
    while (m_rows.size() > m_bound) {
        m_rows.pop_front();
        ++m_dropped;
    }
}

// m_added is not reset, so rows that come after a clear go on with the numbering and never reuse
// an earlier number.
void FrameLog::clear() {
    m_rows.clear();
    m_dropped = 0;
    m_emptyPolls = 0;
}

} // namespace session
