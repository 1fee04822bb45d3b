#include "site/web_sessions.h"

#include <QRandomGenerator>

#include <algorithm>

namespace site {

QByteArray WebSessions::Token() {
    quint32 words[8];
    QRandomGenerator::system()->fillRange(words);
    return QByteArray(reinterpret_cast<const char*>(words), sizeof words)
        .toBase64(QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals);
}

void WebSessions::forgetStale(std::int64_t nowMs) {
    m_sessions.removeIf([&](const auto& it) { return nowMs - it.value().lastMs > kIdleMs; });
    m_tickets.removeIf([&](const auto& it) { return nowMs - it.value().lastMs > kTicketMs; });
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
    m_sessions.insert(token, Held{user, nowMs});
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

QByteArray WebSessions::ticket(const QString& user, std::int64_t nowMs) {
    forgetStale(nowMs);
    const QByteArray t = Token();
    m_tickets.insert(t, Held{user, nowMs});
    return t;
}

std::optional<QString> WebSessions::spend(const QByteArray& ticket, std::int64_t nowMs) {
    const auto it = m_tickets.find(ticket);
    if (ticket.isEmpty() || it == m_tickets.end()) return std::nullopt;
    const Held held = *it;
    m_tickets.erase(it);
    if (nowMs - held.lastMs > kTicketMs) return std::nullopt;
    return held.user;
}

QByteArray WebSessions::CookieValue(const QByteArray& header, const QByteArray& name) {
    for (const QByteArray& part : header.split(';')) {
        const QByteArray p = part.trimmed();
        if (p.startsWith(name + '=')) return p.mid(name.size() + 1);
    }
    return {};
}

} // namespace site
