#pragma once

#include "site/api.h"
#include "site/live_feed.h"
#include "site/web_sessions.h"

#include <QAbstractHttpServer>
#include <QHash>
#include <QList>
#include <QStringList>

#include <cstdint>
#include <functional>

class QWebSocket;

// The site over HTTP: the web page (its files are built into the program), its login, its live
// connection (a WebSocket at /live) and the questions under /api. With users, a question needs a
// login: the page's session cookie, or Basic authentication for a script; a request that
// changes something with the cookie must come from the page itself (its Origin is this host).
namespace site {

class HttpFront : public QAbstractHttpServer {
public:
    static constexpr int kMostLive = 100;
    // What one connection may hold: a request's head (its line and headers) and its body; a head
    // that does not arrive whole within kHeadMs of the connection or of the last request ends it.
    static constexpr qsizetype kMostHeadBytes = 16 << 10;
    static constexpr qsizetype kMostBodyBytes = 64 << 10;
    static constexpr int kHeadMs = 15000;
    // Connections at once: from one address (not for a proxy on this machine), and in all (the
    // unit's LimitNOFILE is far above).
    static constexpr int kMostPerAddress = 32;
    static constexpr int kMostConnections = 512;
    // A page that stops reading (a phone gone out of reach) is let go beyond this much waiting for
    // it: it reconnects and starts again from the whole state, rather than the service keeping an
    // ever longer backlog.
    static constexpr qint64 kMostWaitingBytes = 8 << 20;

    HttpFront(Api* api, const Users* users, std::function<std::int64_t()> clock, LiveFeed* feed = nullptr);
    ~HttpFront() override;

    // Listens behind the bounds above (hides the base's listen, which has none).
    quint16 listen(const QHostAddress& address, quint16 port);
    // The Host names taken besides localhost and addresses written as numbers (NAME or NAME:PORT).
    void setHosts(const QStringList& names) { m_hosts = names; }
    // The head's time (kHeadMs), for a listen() after it.
    void setHeadTimeout(int ms) { m_headMs = ms; }
    // Whether a peer on this machine is taken as a reverse proxy (the default; for a listen()
    // after it): bounded only in all, the client it names believed.
    void setLoopbackIsProxy(bool proxy) { m_loopbackIsProxy = proxy; }

    std::uint64_t refusedLogins() const { return m_refused; }
    // Sends a live message to every open page; what the feed has due, when pumped.
    void broadcast(const QByteArray& message);
    void pump();
    int liveCount() const { return int(m_live.size()); }

protected:
    bool handleRequest(const QHttpServerRequest& request, QTcpSocket* socket) override;
    void missingHandler(const QHttpServerRequest& request, QTcpSocket* socket) override;

private:
    struct Reply;
    Reply page(const QHttpServerRequest& request);
    Reply login(const QHttpServerRequest& request);
    // The user of a request: from its session cookie or its Basic authentication.
    std::optional<QString> user(const QHttpServerRequest& request, bool* byCookie, bool* triedBasic,
                                std::int64_t* waitMs);
    // 429: a login tried before its wait is over.
    static Reply slowed(std::int64_t waitMs);
    // A login refused: counted and said (the name cut and escaped, never the password).
    void refuse(const QString& who, const QHttpServerRequest& request);
    // A password checked, slowed after wrong ones: nothing (and *waitMs) when a try is not allowed yet.
    std::optional<bool> checkPassword(const QString& who, const QByteArray& password, const QHttpServerRequest& request,
                                      std::int64_t* waitMs);
    bool hostOk(const QByteArray& host) const;
    // Who sent the request: the peer, or behind a proxy on this machine the client it names.
    QString clientAddress(const QHttpServerRequest& request) const;
    void acceptLive();
    bool loginNeeded() const { return m_users && !m_users->empty(); }
    // "viewer", "operator" or "admin".
    QString roleOf(const QString& who) const {
        return Users::RoleName(m_users ? m_users->role(who) : Users::Role::Admin);
    }

    Api* m_api;
    const Users* m_users;
    std::function<std::int64_t()> m_clock;
    LiveFeed* m_feed;
    WebSessions m_sessions;
    LoginThrottle m_throttle;
    static constexpr std::int64_t kRightLoginMs = 5 * 60 * 1000;
    QByteArray m_pepper;                           // random, this run's: the digests mean nothing elsewhere
    QHash<QByteArray, std::int64_t> m_rightLogins; // digest of a right user and password, when found right
    QStringList m_hosts;
    int m_headMs = kHeadMs;
    bool m_loopbackIsProxy = true;
    QList<QWebSocket*> m_live;
    QHash<QWebSocket*, QByteArray> m_liveSession; // the session each live connection ends with
    std::uint64_t m_refused = 0;
};

} // namespace site
