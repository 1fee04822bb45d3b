#include "session/event_log.h"

namespace session {

void EventLog::add(const QDateTime& time, const QString& kind, const QString& text) {
    m_rows.push_back({time, kind, text, false});
    ++m_added;
    ++m_unacknowledged;
    while (m_rows.size() > kBound) {
        if (!m_rows.front().acknowledged) --m_unacknowledged;
        m_rows.pop_front();
        ++m_dropped;
    }
}

void EventLog::acknowledgeAll() {
    for (EventRow& e : m_rows) e.acknowledged = true;
    m_unacknowledged = 0;
}

} // namespace session
