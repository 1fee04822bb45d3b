#include "site/http_front.h"

#include "host/console_log.h"

#include <QHttpServerRequest>
#include <QHttpServerResponder>
#include <QTcpSocket>

namespace site {

bool HttpFront::handleRequest(const QHttpServerRequest& request, QTcpSocket* socket) {
    QHttpServerResponder responder = makeResponder(request, socket);
    const auto send = [&](const Answer& a, QList<std::pair<QByteArray, QByteArray>> extra = {}) {
        responder.writeStatusLine(QHttpServerResponder::StatusCode(a.status));
        responder.writeHeader("Content-Type", a.contentType);
        responder.writeHeader("Content-Length", QByteArray::number(a.body.size()));
        responder.writeHeader("Cache-Control", "no-store");
        responder.writeHeader("X-Content-Type-Options", "nosniff");
        if (!a.filename.isEmpty())
            responder.writeHeader("Content-Disposition", "attachment; filename=\"" + a.filename + "\"");
        for (const auto& [k, v] : extra) responder.writeHeader(k, v);
        responder.writeBody(a.body);
    };
    QString who;
    if (m_users && !m_users->empty()) {
        const QByteArray auth = request.value("authorization");
        bool ok = false;
        if (auth.startsWith("Basic ")) {
            const QByteArray pair = QByteArray::fromBase64(auth.mid(6));
            const qsizetype colon = pair.indexOf(':');
            if (colon > 0) {
                who = QString::fromUtf8(pair.left(colon));
                ok = m_users->check(who, pair.mid(colon + 1));
            }
        }
        if (!ok) {
            if (!auth.isEmpty()) {
                ++m_refused;
                host::Say(host::Priority::Warning,
                          QStringLiteral("http: login refused for %1 from %2")
                              .arg(host::LogSafe(who, 64), request.remoteAddress().toString()));
            }
            send({401, "application/json", R"({"error":"a login is needed"})", {}},
                 {{"WWW-Authenticate", "Basic realm=\"quavi-site\", charset=\"UTF-8\""}});
            return true;
        }
    }
    QByteArray method;
    switch (request.method()) {
    case QHttpServerRequest::Method::Get: method = "GET"; break;
    case QHttpServerRequest::Method::Head: method = "HEAD"; break;
    case QHttpServerRequest::Method::Post: method = "POST"; break;
    default: method = "OTHER"; break;
    }
    send(m_api->answer(method, request.url().path(), request.query(), who, m_clock()));
    return true;
}

void HttpFront::missingHandler(const QHttpServerRequest& request, QTcpSocket* socket) {
    makeResponder(request, socket).write(QHttpServerResponder::StatusCode::NotFound);
}

} // namespace site
