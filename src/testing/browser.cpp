/*
 * Drives a headless Chromium over its DevTools WebSocket, for tests that need a real page. start()
 * launches the process, finds its port, connects and attaches to one page; it has to succeed
 * before the other methods are of use. Each command goes through call(), which sends a numbered
 * message and runs the event loop until received() has filed the reply with that number. Events
 * arrive by the same path and set m_loaded or add to m_errors, so they are also handled while a
 * command is waiting.
 */
#include "testing/browser.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QEventLoop>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QThread>
#include <QTimer>

namespace testing {
namespace {
// Waits in the event loop until done() or the time is up.
bool spin(const std::function<bool()>& done, int timeoutMs) {
    // The condition is tested before the deadline, so one that already holds succeeds even with a
    // timeout of 0. It is asked again after each pass of the loop, which also catches changes that
    // send no signal, such as a file appearing.
    QDeadlineTimer deadline(timeoutMs);
    while (!done()) {
        if (deadline.hasExpired()) return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents, 20);
    }
    return true;
}
} // namespace

Browser::~Browser() {
    // Closed by its own command, so that its helpers end and its profile can be removed.
    if (m_socket.state() == QAbstractSocket::ConnectedState) call(QStringLiteral("Browser.close"), {}, 3000);
    m_socket.abort();
    // Each stage has its limit: up to 3 seconds for the answer to the close command, 5 for the
    // process to end by itself, and 5 more after it is killed.
    if (m_process.state() != QProcess::NotRunning && !m_process.waitForFinished(5000)) {
        m_process.kill();
        m_process.waitForFinished(5000);
    }
}

// Each failure writes its reason through why, which must not be null. A failed start leaves the
// process and socket as they are, and the destructor ends them.
bool Browser::start(QString* why) {
    QString program = qEnvironmentVariable("QUAVI_CHROMIUM", QStringLiteral("/usr/bin/chromium"));
    if (!QFileInfo(program).isExecutable()) {
        *why = program + QStringLiteral(" is not installed (Debian's chromium package)");
        return false;
    }
    // Headless, with a profile of its own, nothing fetched from the network, no sandbox (the
    // tests may run as root, where Chromium's sandbox refuses to start).
    m_process.setProcessChannelMode(QProcess::MergedChannels);
    // Output goes to a file in the profile so that its last part can be quoted if the browser
    // never starts listening.
    m_process.setStandardOutputFile(m_profile.filePath(QStringLiteral("chromium.log")));
    // Port 0 lets the browser pick a free port, so several can run side by side; the number is
    // read back from the profile below.
    m_process.start(program, {"--headless=new",
                              "--no-sandbox",
                              "--disable-gpu",
                              "--disable-dev-shm-usage",
                              "--disable-background-networking",
                              "--disable-component-update",
                              "--disable-default-apps",
                              "--disable-extensions",
                              "--disable-sync",
                              "--disable-features=Translate,MediaRouter,OptimizationHints",
                              "--no-first-run",
                              "--no-default-browser-check",
                              "--metrics-recording-only",
                              "--password-store=basic",
                              "--use-mock-keychain",
                              "--hide-scrollbars",
                              "--mute-audio",
                              "--remote-debugging-port=0",
                              "--user-data-dir=" + m_profile.path(),
                              "about:blank"});
    if (!m_process.waitForStarted(10000)) {
        *why = QStringLiteral("chromium did not start: ") + m_process.errorString();
        return false;
    }
    // The browser writes its port and path when it listens.
    QByteArrayList active;
    const bool listening = spin(
        [&] {
            QFile f(m_profile.filePath(QStringLiteral("DevToolsActivePort")));
            if (f.open(QIODevice::ReadOnly)) active = f.readAll().split('\n');
            // The first line is the port and the second the path of the socket. Both are required,
            // so a file caught half written is read again on the next pass.
            return active.size() >= 2 && !active[1].isEmpty();
        },
        30000);
    if (!listening) {
        QFile log(m_profile.filePath(QStringLiteral("chromium.log")));
        log.open(QIODevice::ReadOnly);
        *why =
            QStringLiteral("chromium did not open its DevTools port: ") + QString::fromUtf8(log.readAll().right(600));
        return false;
    }
    // Connected before the socket opens, so that no message can arrive unheard.
    QObject::connect(&m_socket, &QWebSocket::textMessageReceived, [this](const QString& t) { received(t); });
    m_socket.open(QUrl(QStringLiteral("ws://127.0.0.1:%1%2")
                           .arg(QString::fromLatin1(active[0]).trimmed(), QString::fromLatin1(active[1]).trimmed())));
    if (!spin([&] { return m_socket.state() == QAbstractSocket::ConnectedState; }, 10000)) {
        *why = QStringLiteral("the DevTools connection failed: ") + m_socket.errorString();
        return false;
    }
    // One page, attached in flat mode: its commands and events carry the session.
    const QJsonObject target = call(QStringLiteral("Target.createTarget"), {{"url", "about:blank"}});
    const QJsonObject attached =
        call(QStringLiteral("Target.attachToTarget"), {{"targetId", target.value("targetId")}, {"flatten", true}});
    // From here on call() adds the session to page commands. An attach that failed has no
    // sessionId and leaves this empty.
    m_session = attached.value("sessionId").toString().toUtf8();
    if (m_session.isEmpty()) {
        *why = QStringLiteral("no page to drive: ") + QString::fromUtf8(QJsonDocument(attached).toJson());
        return false;
    }
    // A domain sends its events only once enabled; without these, open() would never see a load
    // and m_errors would stay empty.
    for (const char* domain : {"Page.enable", "Runtime.enable", "Log.enable", "Network.enable"})
        call(QLatin1String(domain));
    return true;
}

void Browser::received(const QString& text) {
    const QJsonObject m = QJsonDocument::fromJson(text.toUtf8()).object();
    if (m.contains("id")) {
        // Replies are filed by number, not by order. One that comes after its call gave up cannot
        // be mistaken for another's, since numbers are not used twice.
        m_replies.insert(m.value("id").toInt(), m);
        return;
    }
    const QString method = m.value("method").toString();
    const QJsonObject p = m.value("params").toObject();
    if (method == QStringLiteral("Page.loadEventFired")) {
        m_loaded = true;
    } else if (method == QStringLiteral("Runtime.consoleAPICalled") && p.value("type") == QStringLiteral("error")) {
        QStringList parts;
        // Plain values carry "value", while objects carry only a description: console.error("x",
        // 5) is recorded as "console.error: x 5".
        for (const QJsonValue& a : p.value("args").toArray())
            parts << (a.toObject().contains("value") ? a.toObject().value("value").toVariant().toString()
                                                     : a.toObject().value("description").toString());
        m_errors << QStringLiteral("console.error: ") + parts.join(u' ');
    } else if (method == QStringLiteral("Runtime.exceptionThrown")) {
        const QJsonObject d = p.value("exceptionDetails").toObject();
        // The description is preferred, and the shorter text stands in when the thrown value has
        // none, as with a thrown string.
        m_errors << QStringLiteral("exception: ") +
                        d.value("exception").toObject().value("description").toString(d.value("text").toString());
    } else if (method == QStringLiteral("Log.entryAdded")) {
        const QJsonObject e = p.value("entry").toObject();
        if (e.value("level") == QStringLiteral("error"))
            m_errors << QStringLiteral("log: ") + e.value("text").toString() + u' ' + e.value("url").toString();
    }
}

// Returns the result object, or an object whose "error" holds a message, both for a refusal by the
// browser and for a timeout. Callers tell failure by that key.
QJsonObject Browser::call(const QString& method, const QJsonObject& params, int timeoutMs) {
    const int id = m_nextId++;
    QJsonObject m{{"id", id}, {"method", method}, {"params", params}};
    // Target and Browser commands address the browser as a whole, so they go without the page's
    // session.
    if (!m_session.isEmpty() && !method.startsWith(QStringLiteral("Target.")) &&
        !method.startsWith(QStringLiteral("Browser.")))
        m.insert("sessionId", QString::fromUtf8(m_session));
    m_socket.sendTextMessage(QString::fromUtf8(QJsonDocument(m).toJson(QJsonDocument::Compact)));
    if (!spin([&] { return m_replies.contains(id); }, timeoutMs))
        return {{"error", QStringLiteral("no answer to %1 within %2 ms").arg(method).arg(timeoutMs)}};
    const QJsonObject reply = m_replies.take(id);
    if (reply.contains("error")) return {{"error", reply.value("error").toObject().value("message")}};
    return reply.value("result").toObject();
}

bool Browser::open(const QString& url, int timeoutMs) {
    // Cleared before navigating, because the load event may come in while call() still waits for
    // the reply.
    m_loaded = false;
    const QJsonObject r = call(QStringLiteral("Page.navigate"), {{"url", url}}, timeoutMs);
    if (r.contains("error") || r.contains("errorText")) return false;
    // The limit applies to the reply and to the load separately, so 5000 can mean nearly 10
    // seconds in all.
    return spin([&] { return m_loaded; }, timeoutMs);
}

// A promise is awaited and its result returned by value. If the call fails or the expression
// throws, the error text says why, provided the caller passed a string for it.
QJsonValue Browser::eval(const QString& expression, QString* error, int timeoutMs) {
    const QJsonObject r =
        call(QStringLiteral("Runtime.evaluate"),
             {{"expression", expression}, {"returnByValue", true}, {"awaitPromise", true}}, timeoutMs);
    if (error) {
        error->clear();
        if (r.contains("error")) *error = r.value("error").toString();
        if (r.contains("exceptionDetails"))
            *error = r.value("exceptionDetails")
                         .toObject()
                         .value("exception")
                         .toObject()
                         .value("description")
                         .toString(r.value("exceptionDetails").toObject().value("text").toString());
    }
    return r.value("result").toObject().value("value");
}

bool Browser::waitFor(const QString& expression, int timeoutMs) {
    QDeadlineTimer deadline(timeoutMs);
    while (!deadline.hasExpired()) {
        if (eval(expression).toBool()) return true;
        // A condition that never holds makes this a pause of 20 ms that keeps the socket served.
        spin([] { return false; }, 20);
    }
    // One last try after the deadline, so the expression is evaluated at least once even with a
    // timeout of 0.
    return eval(expression).toBool();
}

// The size is in CSS pixels; a mobile view has three device pixels to each, so a width of 390
// gives a picture 1170 wide.
void Browser::viewport(int width, int height, bool mobile) {
    call(QStringLiteral("Emulation.setDeviceMetricsOverride"),
         {{"width", width}, {"height", height}, {"deviceScaleFactor", mobile ? 3 : 1}, {"mobile", mobile}});
    call(QStringLiteral("Emulation.setTouchEmulationEnabled"), {{"enabled", mobile}});
}

QByteArray Browser::screenshot(bool fullPage) {
    QJsonObject params{{"format", "png"}};
    if (fullPage) params.insert("captureBeyondViewport", true);
    // A failed call has no "data", which makes the result an empty array.
    return QByteArray::fromBase64(
        call(QStringLiteral("Page.captureScreenshot"), params).value("data").toString().toLatin1());
}

} // namespace testing
