#include "session/event_log.h"

#include <QStringList>

namespace session {

namespace {
// The four inputs of a notice, or an empty text when it does not carry them.
QByteArray inputsOf(const QByteArray& notice) {
    if (notice.size() < 6 || !notice.startsWith("CI")) return {};
    const QByteArray inputs = notice.mid(2, 4);
    for (char c : inputs)
        if (c != '0' && c != '1') return {};
    return inputs;
}
} // namespace

QString DiNoticeEvent(const QByteArray& notice, const QByteArray& before) {
    const QByteArray now = inputsOf(notice);
    const QString raw = QString::fromLatin1(notice);
    if (now.isEmpty()) return before == notice ? QString() : raw;
    const QByteArray then = inputsOf(before);
    QStringList parts;
    for (int i = 0; i < 4; ++i) {
        if (then.isEmpty())
            parts << QStringLiteral("DI%1=%2").arg(i + 1).arg(QLatin1Char(now[i]));
        else if (then[i] != now[i])
            parts << QStringLiteral("DI%1 %2 \u2192 %3").arg(i + 1).arg(QLatin1Char(then[i])).arg(QLatin1Char(now[i]));
    }
    if (parts.isEmpty()) return {};
    return parts.join(then.isEmpty() ? QStringLiteral(" ") : QStringLiteral(", ")) + QStringLiteral(" (") + raw +
           QLatin1Char(')');
}

void EventLog::add(const QDateTime& time, const QString& kind, const QString& text) {
    m_rows.push_back({time, kind, text, false});
    ++m_added;
    ++m_unacknowledged;
    // An event dropped unacknowledged is still one nobody acknowledged: it stays counted.
    while (m_rows.size() > kBound) {
        m_rows.pop_front();
        ++m_dropped;
    }
}

void EventLog::acknowledgeAll() {
    for (EventRow& e : m_rows) e.acknowledged = true;
    m_unacknowledged = 0;
}

} // namespace session
