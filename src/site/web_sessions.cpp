/*
 * Sessions and tickets live in two hash tables under random keys, each entry holding its user and
 * a time. Opening a session or taking a ticket first drops what is stale, while a lookup checks
 * the age itself, so an expired entry not yet swept is still refused. A login throttle beside them
 * counts wrong passwords by key: wait() is asked before a try, failed() told after a wrong one.
 */
#include "site/web_sessions.h"

#include <QRandomGenerator>

#include <algorithm>

namespace site {

// 256 bits from the system's generator become 43 characters of the URL-safe alphabet.
QByteArray WebSessions::Token() {
    quint32 words[8];
    QRandomGenerator::system()->fillRange(words);
    return QByteArray(reinterpret_cast<const char*>(words), sizeof words)
        .toBase64(QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals);
}

void WebSessions::forgetStale(std::int64_t nowMs) {
    m_sessions.removeIf([&](const auto& it) { return nowMs - it.value().lastMs > kIdleMs; });
    m_tickets.removeIf([&](const auto& it) { return nowMs - it.value().lastMs > kTicketMs; });
    // Runs before an insert, so >= leaves room for the new entry: 1000 held become 999, then 1000
    // again.
    while (m_sessions.size() >= kMost) {
        const auto oldest = std::min_element(m_sessions.begin(), m_sessions.end(),
                                             [](const Held& a, const Held& b) { return a.lastMs < b.lastMs; });
        m_sessions.erase(oldest);
    }
    while (m_tickets.size() >= kMost) m_tickets.erase(m_tickets.begin());
}

QByteArray WebSessions::open(const QString& user, std::int64_t nowMs) {
    forgetStale(nowMs);
    const QByteArray token = Token();
    m_sessions.insert(token, Held{user, nowMs, {}});
    return token;
}

std::optional<QString> WebSessions::user(const QByteArray& token, std::int64_t nowMs) {
    const auto it = m_sessions.find(token);
    if (token.isEmpty() || it == m_sessions.end()) return std::nullopt;
    if (nowMs - it->lastMs > kIdleMs) {
        m_sessions.erase(it);
        return std::nullopt;
    }
    it->lastMs = nowMs;
    return it->user;
}

void WebSessions::close(const QByteArray& token) { m_sessions.remove(token); }

bool WebSessions::alive(const QByteArray& token, std::int64_t nowMs) const {
    const auto it = m_sessions.constFind(token);
    return !token.isEmpty() && it != m_sessions.constEnd() && nowMs - it->lastMs <= kIdleMs;
}

QByteArray WebSessions::ticket(const QString& user, std::int64_t nowMs, const QByteArray& session) {
    forgetStale(nowMs);
    const QByteArray t = Token();
    m_tickets.insert(t, Held{user, nowMs, session});
    return t;
}

std::optional<QString> WebSessions::spend(const QByteArray& ticket, std::int64_t nowMs, QByteArray* session) {
    const auto it = m_tickets.find(ticket);
    if (ticket.isEmpty() || it == m_tickets.end()) return std::nullopt;
    // Copied before the erase, which invalidates the iterator; a ticket past its time is spent
    // too.
    const Held held = *it;
    m_tickets.erase(it);
    if (nowMs - held.lastMs > kTicketMs) return std::nullopt;
    if (session) *session = held.session;
    return held.user;
}

std::int64_t LoginThrottle::wait(const QString& key, std::int64_t nowMs) const {
    const auto it = m_counts.constFind(key);
    if (it == m_counts.constEnd() || it->wrong < kFree) return 0;
    // The fifth wrong try gives 1 s, the seventh 4 s; the fifteenth's 1024 s is cut to 900 s.
    // Holding the shift at 20 keeps it from overflowing however high the count.
    const int doublings = std::min(it->wrong - kFree, 20);
    const std::int64_t until = it->lastMs + std::min<std::int64_t>(std::int64_t(1000) << doublings, kMostWaitMs);
    return std::max<std::int64_t>(0, until - nowMs);
}

bool LoginThrottle::failed(const QString& key, std::int64_t nowMs) {
    if (m_counts.size() >= kMostKept)
        m_counts.removeIf([&](const auto& it) { return nowMs - it.value().lastMs > 3600 * 1000; });
    if (m_counts.size() >= kMostKept) m_counts.erase(m_counts.begin());
    Count& c = m_counts[key];
    if (nowMs - c.lastMs > 3600 * 1000) c.wrong = 0;
    c.lastMs = nowMs;
    // Equal only at the fifth wrong try, so later ones in the same run return false.
    return ++c.wrong == kFree;
}

QByteArray WebSessions::CookieValue(const QByteArray& header, const QByteArray& name) {
    for (const QByteArray& part : header.split(';')) {
        const QByteArray p = part.trimmed();
        // The '=' in the match keeps "sid" from matching "sid2=x"; a value may itself contain '='.
        if (p.startsWith(name + '=')) return p.mid(name.size() + 1);
    }
    return {};
}

} // namespace site
