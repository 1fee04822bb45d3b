#pragma once

#include "link/serial_link.h"

#include <QByteArray>
#include <QDateTime>
#include <QString>

#include <cstdint>
#include <deque>
#include <functional>

namespace session {

// The frames of the line as a technician reads them: one row per frame sent or received, with
// its time, direction, bytes (control bytes named), check and meaning. The frame monitor shows
// them; a trace file holds the same lines.

struct FrameRow {
    QDateTime time;
    FrameEvent::Kind kind = FrameEvent::Kind::Sent;
    QByteArray bytes;
    QString meaning;
    bool emptyPoll = false; // a poll, or its reply, when the reply carried nothing
    bool gap = false;       // no frame: a mark where frames were not kept (the meaning says when)
};

// "TX" for a frame sent, "RX" otherwise.
QString FrameDirection(FrameEvent::Kind kind);
// "" for a frame sent; "ok", "bad check", "no reply", "noise".
QString FrameCheck(FrameEvent::Kind kind);
// The bytes as text: <SOH>, <STX>, <ETX>, <CR>, <LF>, and other bytes that are not printable as
// <xx> (two lower-case hexadecimal digits).
QString FrameText(const QByteArray& bytes);
// What a frame is: the command by name, a report with its ID and RSSI, an acknowledgement with its
// tag and register, the reader's answer.
QString FrameMeaning(const FrameEvent& event);
// A command text by name ("poll", "tamper reset", "tag 0000000010000001: write register 43 = 0C").
QString CommandName(const QByteArray& command);
// One line of a saved monitor or a trace: time (hh:mm:ss.zzz), direction, frame, check, meaning,
// tab-separated, LF.
QByteArray FrameLine(const FrameRow& row);

// The last `bound` frames, stamped with a clock of the caller's.
class FrameLog : public FrameObserver {
public:
    static constexpr std::size_t kBound = 100000;

    explicit FrameLog(std::function<QDateTime()> now, std::size_t bound = kBound);
    void frame(const FrameEvent& event) override;

    const std::deque<FrameRow>& rows() const { return m_rows; }
    // Rows ever added (the first kept row's number is added() - rows().size()).
    std::uint64_t added() const { return m_added; }
    std::uint64_t dropped() const { return m_dropped; }
    // Polls answered with an empty reply.
    std::uint64_t emptyPolls() const { return m_emptyPolls; }
    // A mark in the list: from `from` until now no frame was kept, because of `why` ("the monitor
    // was closed").
    void noteGap(const QDateTime& from, const QString& why);
    void clear();

private:
    std::function<QDateTime()> m_now;
    std::size_t m_bound;
    std::deque<FrameRow> m_rows;
    std::uint64_t m_added = 0;
    std::uint64_t m_dropped = 0;
    std::uint64_t m_emptyPolls = 0;
};

} // namespace session
