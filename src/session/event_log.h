#pragma once

#include <QDateTime>
#include <QString>

#include <cstdint>
#include <deque>

namespace session {

// What happened and stays until a technician acknowledges it: tamper alarms, DI changes, tag
// command outcomes, a port lost and back, open failures with their reason, log write failures,
// batch outcomes. The last kBound events are kept; older ones are dropped and counted.
struct EventRow {
    QDateTime time;
    QString kind; // "Tamper", "DI change", "Tag command", "Port", "Open failed", "Log", "Batch"
    QString text; // in full: the reason, the tag, the inputs
    bool acknowledged = false;
};

// The event text of a DI change notice ("CI" and 16 characters, the first four the inputs DI1 to
// DI4 as '0' or '1', as the reader writes them): the inputs that changed since the notice before
// ("DI1 0 → 1, DI3 1 → 0"), or all four for the first notice, with the notice itself in brackets.
// Empty when no input changed (nothing to list). A notice whose first four characters are not
// inputs is given raw.
QString DiNoticeEvent(const QByteArray& notice, const QByteArray& before);

class EventLog {
public:
    static constexpr std::size_t kBound = 10000;

    void add(const QDateTime& time, const QString& kind, const QString& text);
    void acknowledgeAll();
    // Not acknowledged since the last acknowledgement, those dropped beyond the bound included.
    int unacknowledged() const { return m_unacknowledged; }
    const std::deque<EventRow>& rows() const { return m_rows; }
    std::uint64_t added() const { return m_added; }
    std::uint64_t dropped() const { return m_dropped; }

private:
    std::deque<EventRow> m_rows;
    std::uint64_t m_added = 0;
    std::uint64_t m_dropped = 0;
    int m_unacknowledged = 0;
};

} // namespace session
