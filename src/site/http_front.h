#pragma once

#include "site/api.h"
#include "site/live_feed.h"
#include "site/web_sessions.h"

#include <QAbstractHttpServer>
#include <QList>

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
    // A page that stops reading (a phone gone out of reach) is let go beyond this much waiting for
    // it: it reconnects and starts again from the whole state, rather than the service keeping an
    // ever longer backlog.
    static constexpr qint64 kMostWaitingBytes = 8 << 20;

    HttpFront(Api* api, const Users* users, std::function<std::int64_t()> clock, LiveFeed* feed = nullptr);
    ~HttpFront() override;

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
    std::optional<QString> user(const QHttpServerRequest& request, bool* byCookie, bool* triedBasic);
    // A login refused: counted and said (the name cut and escaped, never the password).
    void refuse(const QString& who, const QHttpServerRequest& request);
    void acceptLive();
    bool loginNeeded() const { return m_users && !m_users->empty(); }

    Api* m_api;
    const Users* m_users;
    std::function<std::int64_t()> m_clock;
    LiveFeed* m_feed;
    WebSessions m_sessions;
    QList<QWebSocket*> m_live;
    std::uint64_t m_refused = 0;
};

} // namespace site
