#include "site/http_front.h"

#include "host/console_log.h"
#include "site/site_json.h"

#include <QCryptographicHash>
#include <QFile>
#include <QHttpServerRequest>
#include <QHttpServerResponder>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRandomGenerator>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTimer>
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

// Bounds what a connection may make the server hold, before the request parser sees a byte: the
// head to kMostHeadBytes, the body to kMostBodyBytes (no chunked bodies: the page and the
// questions send none), a head that has not arrived within kHeadMs; connections per address and
// in all. A connection upgraded to a WebSocket is no longer watched here (its frames are bounded
// by the socket's own limit).
class ConnectionGuard : public QObject {
public:
    ConnectionGuard(QTcpSocket* socket, int headMs) : QObject(socket), m_socket(socket) {
        m_timer.setSingleShot(true);
        m_timer.setInterval(headMs);
        QObject::connect(&m_timer, &QTimer::timeout, this, [this] {
            // An idle connection kept open (a browser's keep-alive) just closes; a head begun
            // and not finished is told why.
            if (m_head.isEmpty() && m_body == 0) {
                m_done = true;
                m_socket->disconnectFromHost();
                return;
            }
            refuse(408, "Request Timeout");
        });
        QObject::connect(socket, &QTcpSocket::readyRead, this, [this] { look(); });
        m_timer.start();
    }

private:
    void refuse(int status, const char* reason) {
        // Said to the client if it listens, then the connection ends (nothing more is read).
        m_socket->write("HTTP/1.1 " + QByteArray::number(status) + ' ' + reason +
                        "\r\nConnection: close\r\nContent-Length: 0\r\n\r\n");
        m_socket->flush();
        m_timer.stop();
        m_socket->abort();
    }
    void look() {
        if (m_done) return;
        const QByteArray data = m_socket->peek(m_socket->bytesAvailable());
        // Only the bytes not seen by an earlier call (the parser takes them after this).
        qsizetype at = 0;
        while (at < data.size()) {
            if (m_body > 0) {
                const qsizetype take = std::min<qsizetype>(m_body, data.size() - at);
                m_body -= take;
                at += take;
                if (m_body == 0) m_timer.start(); // the next request's head has its own time
                continue;
            }
            const qsizetype room = HttpFront::kMostHeadBytes - m_head.size();
            const QByteArray part = data.mid(at, room + 1);
            const qsizetype before = m_head.size();
            m_head += part;
            const qsizetype end = m_head.indexOf("\r\n\r\n", std::max<qsizetype>(0, before - 3));
            if (end < 0) {
                if (m_head.size() > HttpFront::kMostHeadBytes) return refuse(431, "Request Header Fields Too Large");
                return;
            }
            at += end + 4 - before;
            const QByteArray head = m_head.left(end).toLower();
            m_head.clear();
            qint64 length = 0;
            for (const QByteArray& line : head.split('\n')) {
                const QByteArray l = line.trimmed();
                if (l.startsWith("transfer-encoding:")) return refuse(411, "Length Required");
                if (l.startsWith("content-length:")) {
                    bool ok = false;
                    length = l.mid(15).trimmed().toLongLong(&ok);
                    if (!ok || length < 0) return refuse(400, "Bad Request");
                }
                if (l.startsWith("upgrade:") && l.contains("websocket")) {
                    // The WebSocket server takes it from here.
                    m_done = true;
                    m_timer.stop();
                    return;
                }
            }
            if (length > HttpFront::kMostBodyBytes) return refuse(413, "Content Too Large");
            m_body = length;
            m_timer.stop();
            if (m_body == 0) m_timer.start();
        }
    }

    QTcpSocket* m_socket;
    QTimer m_timer;
    QByteArray m_head;
    qint64 m_body = 0;
    bool m_done = false;
};

class GuardedServer : public QTcpServer {
public:
    GuardedServer(QObject* parent, int headMs, bool loopbackIsProxy)
        : QTcpServer(parent), m_headMs(headMs), m_loopbackIsProxy(loopbackIsProxy) {}

protected:
    void incomingConnection(qintptr descriptor) override {
        auto* socket = new QTcpSocket(this);
        if (!socket->setSocketDescriptor(descriptor)) {
            delete socket;
            return;
        }
        const QString from = socket->peerAddress().toString();
        // A reverse proxy on this machine carries every user's connections: only the bound in all
        // holds for it (it times out its own clients).
        const bool proxy = m_loopbackIsProxy && socket->peerAddress().isLoopback();
        if (m_count >= HttpFront::kMostConnections ||
            (!proxy && m_perAddress.value(from) >= HttpFront::kMostPerAddress)) {
            if (!std::exchange(m_told, true))
                host::Say(host::Priority::Warning,
                          QStringLiteral("http: too many connections (%1 from %2, %3 in all): refused until fewer; "
                                         "not said again")
                              .arg(m_perAddress.value(from))
                              .arg(from)
                              .arg(m_count));
            socket->write("HTTP/1.1 503 Service Unavailable\r\nRetry-After: 5\r\nConnection: close\r\n"
                          "Content-Length: 0\r\n\r\n");
            socket->disconnectFromHost();
            QObject::connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
            if (socket->state() == QAbstractSocket::UnconnectedState) socket->deleteLater();
            return;
        }
        ++m_count;
        ++m_perAddress[from];
        QObject::connect(socket, &QObject::destroyed, this, [this, from] {
            --m_count;
            if (--m_perAddress[from] <= 0) m_perAddress.remove(from);
        });
        new ConnectionGuard(socket, m_headMs);
        addPendingConnection(socket);
    }

private:
    int m_headMs;
    bool m_loopbackIsProxy;
    int m_count = 0;
    QHash<QString, int> m_perAddress;
    bool m_told = false;
};

struct HttpFront::Reply {
    Answer answer;
    QList<std::pair<QByteArray, QByteArray>> headers;
};

HttpFront::HttpFront(Api* api, const Users* users, std::function<std::int64_t()> clock, LiveFeed* feed)
    : m_api(api), m_users(users), m_clock(std::move(clock)), m_feed(feed) {
    m_pepper.resize(32);
    QRandomGenerator::system()->fillRange(reinterpret_cast<quint32*>(m_pepper.data()), 8);
    QObject::connect(this, &QAbstractHttpServer::newWebSocketConnection, this, [this] { acceptLive(); });
}

quint16 HttpFront::listen(const QHostAddress& address, quint16 port) {
    auto* server = new GuardedServer(this, m_headMs, m_loopbackIsProxy);
    if (!server->listen(address, port)) {
        delete server;
        return 0;
    }
    bind(server);
    return server->serverPort();
}

bool HttpFront::hostOk(const QByteArray& host) const {
    // A name a DNS rebinding could point here is refused; an address written as a number is
    // what a browser sends only when it was asked for that address.
    QString name = QString::fromLatin1(host).toLower();
    if (name.isEmpty()) return false;
    if (m_hosts.contains(name)) return true;
    if (name.startsWith(u'[')) {
        const qsizetype close = name.indexOf(u']');
        return close > 0 && !QHostAddress(name.mid(1, close - 1)).isNull();
    }
    const qsizetype colon = name.lastIndexOf(u':');
    if (colon >= 0) name = name.left(colon);
    if (name == QStringLiteral("localhost") || m_hosts.contains(name)) return true;
    QHostAddress a;
    return a.setAddress(name) && a.protocol() == QAbstractSocket::IPv4Protocol;
}

std::optional<bool> HttpFront::checkPassword(const QString& who, const QByteArray& password,
                                             const QHttpServerRequest& request, std::int64_t* waitMs) {
    const std::int64_t now = m_clock();
    const QString byUser = QStringLiteral("user ") + who;
    const QString byAddress = QStringLiteral("address ") + clientAddress(request);
    *waitMs = std::max(m_throttle.wait(byUser, now), m_throttle.wait(byAddress, now));
    if (*waitMs > 0) return std::nullopt;
    // A script's Basic login comes with every request: a pair found right within the last five
    // minutes is not hashed again (kept as a keyed digest, never the password).
    const QByteArray key =
        QCryptographicHash::hash(m_pepper + who.toUtf8() + '\0' + password, QCryptographicHash::Sha256);
    m_rightLogins.removeIf([&](const auto& it) { return now - it.value() > kRightLoginMs; });
    if (!who.isEmpty() && m_rightLogins.contains(key)) return true;
    if (!who.isEmpty() && m_users->check(who, password)) {
        if (m_rightLogins.size() < 1000) m_rightLogins.insert(key, now);
        m_throttle.succeeded(byUser);
        m_throttle.succeeded(byAddress);
        return true;
    }
    refuse(who, request);
    for (const QString& key : {byUser, byAddress})
        if (m_throttle.failed(key, now))
            host::Say(host::Priority::Warning,
                      QStringLiteral("http: %1 wrong passwords in a row for %2: further tries are slowed (said once "
                                     "a burst)")
                          .arg(LoginThrottle::kFree)
                          .arg(host::LogSafe(key, 80)));
    return false;
}

HttpFront::~HttpFront() {
    for (QWebSocket* s : std::exchange(m_live, {})) {
        s->disconnect();
        s->abort();
        delete s;
    }
}

std::optional<QString> HttpFront::user(const QHttpServerRequest& request, bool* byCookie, bool* triedBasic,
                                       std::int64_t* waitMs) {
    *byCookie = false;
    *triedBasic = false;
    *waitMs = 0;
    if (!loginNeeded()) return QString();
    const QByteArray auth = request.value("authorization");
    if (auth.startsWith("Basic ")) {
        *triedBasic = true;
        const QByteArray pair = QByteArray::fromBase64(auth.mid(6));
        const qsizetype colon = pair.indexOf(':');
        const QString who = QString::fromUtf8(pair.left(std::max<qsizetype>(colon, 0)));
        if (colon > 0 && checkPassword(who, pair.mid(colon + 1), request, waitMs).value_or(false)) return who;
        if (colon <= 0) refuse(who, request);
        return std::nullopt;
    }
    const QByteArray token = WebSessions::CookieValue(request.value("cookie"), kCookie);
    std::optional<QString> who = m_sessions.user(token, m_clock());
    *byCookie = who.has_value();
    return who;
}

QString HttpFront::clientAddress(const QHttpServerRequest& request) const {
    // Behind a reverse proxy on this machine the client is the one it names (X-Real-IP, else the
    // last address of X-Forwarded-For, which the proxy added); from anywhere else such headers
    // are the client's own words and not taken.
    const QHostAddress peer = request.remoteAddress();
    if (m_loopbackIsProxy && peer.isLoopback()) {
        QByteArray named = request.value("x-real-ip").trimmed();
        if (named.isEmpty()) named = request.value("x-forwarded-for").split(',').last().trimmed();
        const QHostAddress client(QString::fromLatin1(named));
        if (!client.isNull()) return client.toString();
    }
    return peer.toString();
}

void HttpFront::refuse(const QString& who, const QHttpServerRequest& request) {
    ++m_refused;
    host::Say(host::Priority::Warning,
              QStringLiteral("http: login refused for %1 from %2").arg(host::LogSafe(who, 64), clientAddress(request)));
}

HttpFront::Reply HttpFront::slowed(std::int64_t waitMs) {
    const QByteArray seconds = QByteArray::number((waitMs + 999) / 1000);
    return {{429,
             "application/json",
             Compact({{QStringLiteral("error"),
                       QStringLiteral("too many wrong passwords; try again in %1 s").arg(QLatin1String(seconds))}}),
             {}},
            {{"Retry-After", seconds}}};
}

HttpFront::Reply HttpFront::login(const QHttpServerRequest& request) {
    if (!sameOrigin(request.value("origin"), request.value("host")))
        return {{403, "application/json", R"({"error":"a login comes from this site's page"})", {}}, {}};
    const QJsonObject o = QJsonDocument::fromJson(request.body()).object();
    const QString who = o.value(QStringLiteral("user")).toString();
    const QByteArray password = o.value(QStringLiteral("password")).toString().toUtf8();
    if (!loginNeeded()) return {{200, "application/json", Compact({{QStringLiteral("user"), QString()}}), {}}, {}};
    std::int64_t wait = 0;
    const std::optional<bool> right = checkPassword(who, password, request, &wait);
    if (!right) return slowed(wait);
    if (!*right) return {{401, "application/json", R"({"error":"wrong user or password"})", {}}, {}};
    const QByteArray token = m_sessions.open(who, m_clock());
    QByteArray cookie = QByteArray(kCookie) + '=' + token + "; Path=/; HttpOnly; SameSite=Strict";
    if (overTls(request)) cookie += "; Secure";
    host::Say(host::Priority::Info,
              QStringLiteral("http: %1 logged in from %2").arg(host::LogSafe(who, 64), clientAddress(request)));
    return {
        {200, "application/json", Compact({{QStringLiteral("user"), who}, {QStringLiteral("role"), roleOf(who)}}), {}},
        {{"Set-Cookie", cookie}}};
}

HttpFront::Reply HttpFront::page(const QHttpServerRequest& request) {
    const QString path = request.url().path();
    const auto method = request.method();
    const bool get = method == QHttpServerRequest::Method::Get || method == QHttpServerRequest::Method::Head;
    const bool post = method == QHttpServerRequest::Method::Post;
    // Only this service's own names: a page of another site whose name was pointed here (DNS
    // rebinding) is not answered.
    if (!hostOk(request.value("host")))
        return {{421,
                 "application/json",
                 R"({"error":"this service does not answer for that host name: see hosts= in [http]"})",
                 {}},
                {}};
    // Every change comes from this site's page, whatever the login (none, a cookie, a browser's
    // cached Basic login): a browser names the page's origin on every POST; a script sends none.
    if (!get) {
        const QByteArray origin = request.value("origin");
        const QByteArray site = request.value("sec-fetch-site");
        if ((!origin.isEmpty() && !sameOrigin(origin, request.value("host"))) ||
            (!site.isEmpty() && site != "same-origin" && site != "none"))
            return {{403, "application/json", R"({"error":"a change comes from this site's page"})", {}}, {}};
    }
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
        const QByteArray token = WebSessions::CookieValue(request.value("cookie"), kCookie);
        m_sessions.close(token);
        // Its live connections end with it.
        for (QWebSocket* s : QList<QWebSocket*>(m_live))
            if (!token.isEmpty() && m_liveSession.value(s) == token)
                s->close(QWebSocketProtocol::CloseCodePolicyViolated, QStringLiteral("logged out"));
        return {{200, "application/json", "{}", {}},
                {{"Set-Cookie", QByteArray(kCookie) + "=; Path=/; HttpOnly; SameSite=Strict; Max-Age=0"}}};
    }
    bool byCookie = false;
    bool triedBasic = false;
    std::int64_t wait = 0;
    const std::optional<QString> who = user(request, &byCookie, &triedBasic, &wait);
    if (wait > 0) return slowed(wait);
    if (path == QStringLiteral("/api/session") && get && !triedBasic)
        return {{200,
                 "application/json",
                 Compact({{QStringLiteral("user"), who ? QJsonValue(*who) : QJsonValue()},
                          {QStringLiteral("role"),
                           who || !loginNeeded() ? QJsonValue(roleOf(who.value_or(QString()))) : QJsonValue()},
                          {QStringLiteral("login_needed"), loginNeeded()},
                          // The kinds of event, and which are alarms, as the service has them.
                          {QStringLiteral("event_kinds"), QJsonArray::fromStringList(EventKinds())},
                          {QStringLiteral("alarm_kinds"), QJsonArray::fromStringList(AlarmKinds())}}),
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
    // What a user may change is the server's to say, whatever the page shows: a viewer sees.
    if (!get && m_users && m_users->role(*who) == Users::Role::Viewer) {
        host::Say(host::Priority::Notice, QStringLiteral("http: %1, a viewer, was refused %2")
                                              .arg(host::LogSafe(*who, 64), host::LogSafe(path, 120)));
        return {{403, "application/json", R"({"error":"a viewer sees; a change is an operator's"})", {}}, {}};
    }
    if (path == QStringLiteral("/api/live-ticket") && get) {
        const QByteArray session = byCookie ? WebSessions::CookieValue(request.value("cookie"), kCookie) : QByteArray();
        return {
            {200,
             "application/json",
             Compact({{QStringLiteral("ticket"), QString::fromLatin1(m_sessions.ticket(*who, m_clock(), session))}}),
             {}},
            {}};
    }
    const QByteArray verb = method == QHttpServerRequest::Method::Get    ? "GET"
                            : method == QHttpServerRequest::Method::Head ? "HEAD"
                            : post                                       ? "POST"
                                                                         : "OTHER";
    Answer a = m_api->answer(verb, request.url().path(QUrl::FullyEncoded), request.query(), *who, m_clock());
    if (post && a.status == 200 && path.endsWith(QStringLiteral("/ack"))) {
        const QJsonObject acked = QJsonDocument::fromJson(a.body).object();
        host::Say(host::Priority::Info,
                  QStringLiteral("http: %1 (%2) acknowledged event %3")
                      .arg(host::LogSafe(*who, 64), roleOf(*who),
                           QString::number(acked.value(QStringLiteral("id")).toDouble(), 'f', 0)));
        broadcast(LiveFeed::AckMessage(acked));
    }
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
        QByteArray session;
        const bool full = m_live.size() >= kMostLive;
        if (url.path() == QStringLiteral("/live") && sameOrigin(s->origin().toUtf8(), host) && hostOk(host) && !full)
            who = m_sessions.spend(QUrlQuery(url).queryItemValue(QStringLiteral("ticket")).toLatin1(), m_clock(),
                                   &session);
        if (!who || !m_feed) {
            if (full)
                host::Say(host::Priority::Warning,
                          QStringLiteral("http: a page at %1 refused: %2 pages are open already")
                              .arg(s->peerAddress().toString())
                              .arg(kMostLive));
            s->close(QWebSocketProtocol::CloseCodePolicyViolated,
                     full ? QStringLiteral("too many pages open")
                          : QStringLiteral("a ticket from this site's page is needed"));
            s->deleteLater();
            continue;
        }
        s->setMaxAllowedIncomingMessageSize(4096);
        m_live << s;
        if (loginNeeded() && !session.isEmpty()) m_liveSession.insert(s, session);
        QObject::connect(s, &QWebSocket::disconnected, this, [this, s] {
            m_live.removeAll(s);
            m_liveSession.remove(s);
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
            m_liveSession.remove(s);
            s->disconnect(this);
            s->abort();
            s->deleteLater();
            continue;
        }
        s->sendTextMessage(text);
    }
}

void HttpFront::pump() {
    // A live connection whose session expired ends (its page asks for the login again).
    for (auto it = m_liveSession.cbegin(); it != m_liveSession.cend(); ++it)
        if (!m_sessions.alive(it.value(), m_clock()))
            it.key()->close(QWebSocketProtocol::CloseCodePolicyViolated, QStringLiteral("the session ended"));
    if (!m_feed) return;
    for (const QByteArray& m : m_feed->pump(m_clock(), !m_live.isEmpty())) broadcast(m);
}

} // namespace site
