#include "site/http_front.h"

#include "host/console_log.h"
#include "site/site_json.h"

#include <QCryptographicHash>
#include <QFile>
#include <QHttpServerRequest>
#include <QHttpServerResponder>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTcpSocket>
#include <QUrlQuery>
#include <QWebSocket>

namespace site {
namespace {
constexpr char kCookie[] = "quavi_session";

// Nothing from elsewhere: no script, style, font or connection but this server's own; no inline
// script or style; the page may not be framed.
constexpr char kPolicy[] = "default-src 'none'; script-src 'self'; style-src 'self'; img-src 'self' data:; "
                           "connect-src 'self'; font-src 'self'; manifest-src 'self'; base-uri 'none'; "
                           "form-action 'self'; frame-ancestors 'none'";

struct Asset {
    QByteArray body;
    QByteArray type;
    QByteArray etag;
};

// The page's files, built into the program: only these are served, by name.
const QHash<QString, Asset>& Assets() {
    static const QHash<QString, Asset> assets = [] {
        const QList<std::pair<const char*, const char*>> files = {
            {"index.html", "text/html; charset=utf-8"},
            {"app.js", "text/javascript; charset=utf-8"},
            {"view.js", "text/javascript; charset=utf-8"},
            {"live.js", "text/javascript; charset=utf-8"},
            {"zones.js", "text/javascript; charset=utf-8"},
            {"tags.js", "text/javascript; charset=utf-8"},
            {"tag.js", "text/javascript; charset=utf-8"},
            {"health.js", "text/javascript; charset=utf-8"},
            {"events.js", "text/javascript; charset=utf-8"},
            {"style.css", "text/css; charset=utf-8"},
            {"icon.svg", "image/svg+xml"},
            {"vendor/uPlot.iife.min.js", "text/javascript; charset=utf-8"},
            {"vendor/uPlot.min.css", "text/css; charset=utf-8"},
        };
        QHash<QString, Asset> out;
        for (const auto& [name, type] : files) {
            QFile f(QStringLiteral(":/quavi-site/web/") + QLatin1String(name));
            if (!f.open(QIODevice::ReadOnly)) continue;
            Asset a{f.readAll(), type, {}};
            a.etag = '"' + QCryptographicHash::hash(a.body, QCryptographicHash::Sha256).toHex().left(20) + '"';
            out.insert(QStringLiteral("/") + QLatin1String(name), a);
        }
        if (out.contains(QStringLiteral("/index.html")))
            out.insert(QStringLiteral("/"), out[QStringLiteral("/index.html")]);
        return out;
    }();
    return assets;
}

// The request comes from a page of this server: its Origin names the host it was sent to.
bool sameOrigin(const QByteArray& origin, const QByteArray& host) {
    const qsizetype scheme = origin.indexOf("://");
    return scheme > 0 && !host.isEmpty() && origin.mid(scheme + 3) == host;
}

// Behind a reverse proxy that ends TLS, the cookie is only sent back over TLS.
bool overTls(const QHttpServerRequest& request) {
    return request.value("x-forwarded-proto").compare("https", Qt::CaseInsensitive) == 0;
}
} // namespace

struct HttpFront::Reply {
    Answer answer;
    QList<std::pair<QByteArray, QByteArray>> headers;
};

HttpFront::HttpFront(Api* api, const Users* users, std::function<std::int64_t()> clock, LiveFeed* feed)
    : m_api(api), m_users(users), m_clock(std::move(clock)), m_feed(feed) {
    QObject::connect(this, &QAbstractHttpServer::newWebSocketConnection, this, [this] { acceptLive(); });
}

HttpFront::~HttpFront() {
    for (QWebSocket* s : std::exchange(m_live, {})) {
        s->disconnect();
        s->abort();
        delete s;
    }
}

std::optional<QString> HttpFront::user(const QHttpServerRequest& request, bool* byCookie, bool* triedBasic) {
    *byCookie = false;
    *triedBasic = false;
    if (!loginNeeded()) return QString();
    const QByteArray auth = request.value("authorization");
    if (auth.startsWith("Basic ")) {
        *triedBasic = true;
        const QByteArray pair = QByteArray::fromBase64(auth.mid(6));
        const qsizetype colon = pair.indexOf(':');
        const QString who = QString::fromUtf8(pair.left(std::max<qsizetype>(colon, 0)));
        if (colon > 0 && m_users->check(who, pair.mid(colon + 1))) return who;
        refuse(who, request);
        return std::nullopt;
    }
    const QByteArray token = WebSessions::CookieValue(request.value("cookie"), kCookie);
    std::optional<QString> who = m_sessions.user(token, m_clock());
    *byCookie = who.has_value();
    return who;
}

void HttpFront::refuse(const QString& who, const QHttpServerRequest& request) {
    ++m_refused;
    host::Say(host::Priority::Warning, QStringLiteral("http: login refused for %1 from %2")
                                           .arg(host::LogSafe(who, 64), request.remoteAddress().toString()));
}

HttpFront::Reply HttpFront::login(const QHttpServerRequest& request) {
    if (!sameOrigin(request.value("origin"), request.value("host")))
        return {{403, "application/json", R"({"error":"a login comes from this site's page"})", {}}, {}};
    const QJsonObject o = QJsonDocument::fromJson(request.body()).object();
    const QString who = o.value(QStringLiteral("user")).toString();
    const QByteArray password = o.value(QStringLiteral("password")).toString().toUtf8();
    if (!loginNeeded()) return {{200, "application/json", Compact({{QStringLiteral("user"), QString()}}), {}}, {}};
    if (who.isEmpty() || !m_users->check(who, password)) {
        refuse(who, request);
        return {{401, "application/json", R"({"error":"wrong user or password"})", {}}, {}};
    }
    const QByteArray token = m_sessions.open(who, m_clock());
    QByteArray cookie = QByteArray(kCookie) + '=' + token + "; Path=/; HttpOnly; SameSite=Strict";
    if (overTls(request)) cookie += "; Secure";
    host::Say(
        host::Priority::Info,
        QStringLiteral("http: %1 logged in from %2").arg(host::LogSafe(who, 64), request.remoteAddress().toString()));
    return {{200, "application/json", Compact({{QStringLiteral("user"), who}}), {}}, {{"Set-Cookie", cookie}}};
}

HttpFront::Reply HttpFront::page(const QHttpServerRequest& request) {
    const QString path = request.url().path();
    const auto method = request.method();
    const bool get = method == QHttpServerRequest::Method::Get || method == QHttpServerRequest::Method::Head;
    const bool post = method == QHttpServerRequest::Method::Post;
    if (!path.startsWith(QStringLiteral("/api/")) && path != QStringLiteral("/login") &&
        path != QStringLiteral("/logout")) {
        const auto it = Assets().constFind(path);
        if (it == Assets().constEnd() || !get)
            return {{404, "application/json", R"({"error":"no such page"})", {}}, {}};
        if (request.value("if-none-match") == it->etag) return {{304, {}, {}, {}}, {{"ETag", it->etag}}};
        return {{200, it->type, it->body, {}}, {{"ETag", it->etag}, {"Cache-Control", "no-cache"}}};
    }
    if (path == QStringLiteral("/login") && post) return login(request);
    if (path == QStringLiteral("/logout") && post) {
        if (!sameOrigin(request.value("origin"), request.value("host")))
            return {{403, "application/json", R"({"error":"a logout comes from this site's page"})", {}}, {}};
        m_sessions.close(WebSessions::CookieValue(request.value("cookie"), kCookie));
        return {{200, "application/json", "{}", {}},
                {{"Set-Cookie", QByteArray(kCookie) + "=; Path=/; HttpOnly; SameSite=Strict; Max-Age=0"}}};
    }
    bool byCookie = false;
    bool triedBasic = false;
    const std::optional<QString> who = user(request, &byCookie, &triedBasic);
    if (path == QStringLiteral("/api/session") && get && !triedBasic)
        return {{200,
                 "application/json",
                 Compact({{QStringLiteral("user"), who ? QJsonValue(*who) : QJsonValue()},
                          {QStringLiteral("login_needed"), loginNeeded()}}),
                 {}},
                {}};
    if (!who) {
        Reply r{{401, "application/json", R"({"error":"a login is needed"})", {}}, {}};
        // The page asks with its own header and shows its login form; a script is offered Basic.
        if (request.value("x-requested-with").isEmpty())
            r.headers << std::pair<QByteArray, QByteArray>{"WWW-Authenticate",
                                                           "Basic realm=\"quavi-site\", charset=\"UTF-8\""};
        return r;
    }
    // What the cookie allows to change must come from the page: SameSite keeps the cookie off
    // other sites' requests, the Origin check also off an older browser's.
    if (byCookie && !get && !sameOrigin(request.value("origin"), request.value("host")))
        return {{403, "application/json", R"({"error":"a change comes from this site's page"})", {}}, {}};
    if (path == QStringLiteral("/api/live-ticket") && get)
        return {{200,
                 "application/json",
                 Compact({{QStringLiteral("ticket"), QString::fromLatin1(m_sessions.ticket(*who, m_clock()))}}),
                 {}},
                {}};
    const QByteArray verb = method == QHttpServerRequest::Method::Get    ? "GET"
                            : method == QHttpServerRequest::Method::Head ? "HEAD"
                            : post                                       ? "POST"
                                                                         : "OTHER";
    Answer a = m_api->answer(verb, path, request.query(), *who, m_clock());
    if (post && a.status == 200 && path.endsWith(QStringLiteral("/ack")))
        broadcast(LiveFeed::AckMessage(QJsonDocument::fromJson(a.body).object()));
    return {a, {}};
}

bool HttpFront::handleRequest(const QHttpServerRequest& request, QTcpSocket* socket) {
    // The live connection: taken (nothing written), the server upgrades it; judged in acceptLive().
    if (request.url().path() == QStringLiteral("/live") &&
        request.value("upgrade").compare("websocket", Qt::CaseInsensitive) == 0)
        return true;
    const Reply r = page(request);
    QHttpServerResponder responder = makeResponder(request, socket);
    const Answer& a = r.answer;
    responder.writeStatusLine(QHttpServerResponder::StatusCode(a.status));
    if (!a.contentType.isEmpty()) responder.writeHeader("Content-Type", a.contentType);
    responder.writeHeader("Content-Length", QByteArray::number(a.body.size()));
    bool cacheSet = false;
    for (const auto& [k, v] : r.headers) {
        responder.writeHeader(k, v);
        cacheSet = cacheSet || k == "Cache-Control";
    }
    if (!cacheSet) responder.writeHeader("Cache-Control", "no-store");
    responder.writeHeader("X-Content-Type-Options", "nosniff");
    responder.writeHeader("Content-Security-Policy", kPolicy);
    responder.writeHeader("X-Frame-Options", "DENY");
    responder.writeHeader("Referrer-Policy", "no-referrer");
    if (!a.filename.isEmpty())
        responder.writeHeader("Content-Disposition", "attachment; filename=\"" + a.filename + "\"");
    responder.writeBody(request.method() == QHttpServerRequest::Method::Head ? QByteArray() : a.body);
    return true;
}

void HttpFront::missingHandler(const QHttpServerRequest& request, QTcpSocket* socket) {
    makeResponder(request, socket).write(QHttpServerResponder::StatusCode::NotFound);
}

void HttpFront::acceptLive() {
    while (hasPendingWebSocketConnections()) {
        QWebSocket* s = nextPendingWebSocketConnection().release();
        const QUrl url = s->requestUrl();
        const QByteArray host =
            url.port() > 0 ? (url.host() + u':' + QString::number(url.port())).toUtf8() : url.host().toUtf8();
        std::optional<QString> who;
        if (url.path() == QStringLiteral("/live") && sameOrigin(s->origin().toUtf8(), host) &&
            m_live.size() < kMostLive)
            who = m_sessions.spend(QUrlQuery(url).queryItemValue(QStringLiteral("ticket")).toLatin1(), m_clock());
        if (!who || !m_feed) {
            s->close(QWebSocketProtocol::CloseCodePolicyViolated,
                     QStringLiteral("a ticket from this site's page is needed"));
            s->deleteLater();
            continue;
        }
        s->setMaxAllowedIncomingMessageSize(4096);
        m_live << s;
        QObject::connect(s, &QWebSocket::disconnected, this, [this, s] {
            m_live.removeAll(s);
            s->deleteLater();
        });
        s->sendTextMessage(QString::fromUtf8(m_feed->hello(*who, m_clock())));
    }
}

void HttpFront::broadcast(const QByteArray& message) {
    if (m_live.isEmpty()) return;
    const QString text = QString::fromUtf8(message);
    for (QWebSocket* s : QList<QWebSocket*>(m_live)) {
        if (s->bytesToWrite() > kMostWaitingBytes) {
            host::Say(host::Priority::Warning,
                      QStringLiteral("http: a page at %1 stopped reading; let go").arg(s->peerAddress().toString()));
            m_live.removeAll(s);
            s->disconnect(this);
            s->abort();
            s->deleteLater();
            continue;
        }
        s->sendTextMessage(text);
    }
}

void HttpFront::pump() {
    if (!m_feed) return;
    for (const QByteArray& m : m_feed->pump(m_clock(), !m_live.isEmpty())) broadcast(m);
}

} // namespace site
