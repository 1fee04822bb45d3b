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

    // The session is not renewed: whether it still stands (a live connection ends with it).
    bool alive(const QByteArray& token, std::int64_t nowMs) const;

    // A ticket for a live connection, of the session it was taken in (empty: a script's Basic login).
    QByteArray ticket(const QString& user, std::int64_t nowMs, const QByteArray& session = {});
    // The ticket's user (and its session), the ticket spent.
    std::optional<QString> spend(const QByteArray& ticket, std::int64_t nowMs, QByteArray* session = nullptr);

    // A cookie's value from a Cookie header.
    static QByteArray CookieValue(const QByteArray& header, const QByteArray& name);

private:
    struct Held {
        QString user;
        std::int64_t lastMs = 0;
        QByteArray session; // a ticket's
    };
    static QByteArray Token();
    void forgetStale(std::int64_t nowMs);
    QHash<QByteArray, Held> m_sessions;
    QHash<QByteArray, Held> m_tickets;
};

// Wrong passwords slowed: after kFree wrong ones in a row for a user or from an address, each
// next try waits 1 s, 2 s, 4 s ... (up to kMostWaitMs) after the last wrong one; a try before that
// is refused (429) without its password being hashed. A right password clears the user's and the
// address's count. Counts are forgotten an hour after their last wrong try.
class LoginThrottle {
public:
    static constexpr int kFree = 5;
    static constexpr std::int64_t kMostWaitMs = 15 * 60 * 1000;
    static constexpr int kMostKept = 100000;

    // 0 when a try is allowed now, else the milliseconds to wait.
    std::int64_t wait(const QString& key, std::int64_t nowMs) const;
    // A wrong password: true when it starts a burst of refusals (said once per burst).
    bool failed(const QString& key, std::int64_t nowMs);
    void succeeded(const QString& key) { m_counts.remove(key); }

private:
    struct Count {
        int wrong = 0;
        std::int64_t lastMs = 0;
    };
    QHash<QString, Count> m_counts;
};

} // namespace site
