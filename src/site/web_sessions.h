#pragma once

#include <QByteArray>
#include <QHash>
#include <QString>

#include <cstdint>
#include <optional>

// The web page's logins: a session is a random token in a cookie (HttpOnly, SameSite=Strict),
// held in memory only (a restart asks for the login again), ended by logging out or by 12 hours
// without a request. A live connection is opened with a ticket of one use that a logged-in
// request takes shortly before: the token never travels in a URL.
namespace site {

class WebSessions {
public:
    static constexpr std::int64_t kIdleMs = 12 * 3600 * 1000;
    static constexpr std::int64_t kTicketMs = 30 * 1000;
    static constexpr int kMost = 1000; // sessions held at once; the oldest goes beyond

    QByteArray open(const QString& user, std::int64_t nowMs);
    // The session's user, its idle time renewed; nothing when the token is unknown or stale.
    std::optional<QString> user(const QByteArray& token, std::int64_t nowMs);
    void close(const QByteArray& token);

    QByteArray ticket(const QString& user, std::int64_t nowMs);
    // The ticket's user, the ticket spent.
    std::optional<QString> spend(const QByteArray& ticket, std::int64_t nowMs);

    // A cookie's value from a Cookie header.
    static QByteArray CookieValue(const QByteArray& header, const QByteArray& name);

private:
    struct Held {
        QString user;
        std::int64_t lastMs = 0;
    };
    static QByteArray Token();
    void forgetStale(std::int64_t nowMs);
    QHash<QByteArray, Held> m_sessions;
    QHash<QByteArray, Held> m_tickets;
};

} // namespace site
