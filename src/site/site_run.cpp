#include "site/site_run.h"

#include "host/console_log.h"
#include "mqtt/client.h"
#include "site/api.h"
#include "site/history.h"
#include "site/http_front.h"
#include "site/live_feed.h"
#include "site/site_config.h"
#include "site/site_service.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QDir>
#include <QElapsedTimer>
#include <QHostAddress>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTimer>
#include <QUrl>
#include <QUrlQuery>

#include <cstdio>
#include <memory>
#include <sys/prctl.h>
#include <systemd/sd-daemon.h>
#include <thread>

namespace site {
std::atomic<bool> g_stop{false};

namespace {
using host::Priority;
using host::Say;

constexpr int kConfigFault = 2;
constexpr int kStartFault = 1;

std::int64_t now() { return QDateTime::currentMSecsSinceEpoch(); }

QString usage() {
    return QStringLiteral(
        "usage: quavi-site run --config FILE\n"
        "       quavi-site query --config FILE tags | tag UID | visits UID [--from TIME] [--to TIME]\n"
        "                  | zones | zone ZONE [--at TIME] | events [--since TIME] [--kind KIND] [--zone ZONE]\n"
        "                  | health   [--csv]\n"
        "       quavi-site keys\n"
        "TIME: 2026-12-14T09:30:00Z, 2026-12-14T10:30:00+01:00, 2026-12-14T09:30 (local time), or milliseconds "
        "since 1970.\n");
}

// The option's value after name (--name VALUE or --name=VALUE), taken out of args.
QString takeOption(QStringList& args, const QString& name) {
    for (qsizetype i = 0; i < args.size(); ++i) {
        if (args[i] == name && i + 1 < args.size()) {
            const QString v = args[i + 1];
            args.remove(i, 2);
            return v;
        }
        if (args[i].startsWith(name + u'=')) {
            const QString v = args[i].mid(name.size() + 1);
            args.remove(i);
            return v;
        }
    }
    return {};
}

std::optional<SiteConfig> config(QStringList& args) {
    const QString file = takeOption(args, QStringLiteral("--config"));
    if (file.isEmpty()) {
        Say(Priority::Error, QStringLiteral("--config FILE is needed"));
        return std::nullopt;
    }
    QString why;
    std::optional<SiteConfig> c = LoadSiteConfig(file, &why);
    if (!c) Say(Priority::Error, why);
    return c;
}

int query(QStringList args) {
    const std::optional<SiteConfig> c = config(args);
    if (!c) return kConfigFault;
    const bool asCsv = args.removeAll(QStringLiteral("--csv")) > 0;
    QUrlQuery q;
    for (const char* option : {"from", "to", "at", "since", "kind", "zone", "limit"}) {
        const QString v = takeOption(args, QStringLiteral("--") + QLatin1String(option));
        if (!v.isEmpty()) q.addQueryItem(QLatin1String(option), v);
    }
    if (asCsv) q.addQueryItem(QStringLiteral("format"), QStringLiteral("csv"));
    QString path;
    const QString what = args.value(0);
    if (what == QStringLiteral("tags") && args.size() == 1)
        path = QStringLiteral("/api/tags");
    else if (what == QStringLiteral("tag") && args.size() == 2)
        path = QStringLiteral("/api/tags/") + QString::fromLatin1(QUrl::toPercentEncoding(args[1]));
    else if (what == QStringLiteral("visits") && args.size() == 2)
        path = QStringLiteral("/api/tags/%1/visits").arg(QString::fromLatin1(QUrl::toPercentEncoding(args[1])));
    else if (what == QStringLiteral("zones") && args.size() == 1)
        path = QStringLiteral("/api/zones");
    else if (what == QStringLiteral("zone") && args.size() == 2)
        path = QStringLiteral("/api/zones/%1/tags").arg(QString::fromLatin1(QUrl::toPercentEncoding(args[1])));
    else if (what == QStringLiteral("events") && args.size() == 1)
        path = QStringLiteral("/api/events");
    else if (what == QStringLiteral("health") && args.size() == 1)
        path = QStringLiteral("/api/health");
    else {
        std::fputs(usage().toUtf8().constData(), stderr);
        return kConfigFault;
    }
    History history({SiteDatabase(*c), c->databasePassword, c->retentionDays, std::size_t(c->buffer), {}});
    QString why;
    if (!history.open(&why)) {
        Say(Priority::Error, why);
        return kStartFault;
    }
    Api api(&history, nullptr);
    const Answer a = api.answer("GET", path, q, QString(), now());
    QByteArray out = a.body;
    if (a.contentType.startsWith("application/json"))
        out = QJsonDocument::fromJson(a.body).toJson(QJsonDocument::Indented);
    if (a.status != 200) {
        Say(Priority::Error, QJsonDocument::fromJson(a.body).object().value(QStringLiteral("error")).toString());
        return a.status == 404 ? 3 : kStartFault;
    }
    std::fwrite(out.constData(), 1, size_t(out.size()), stdout);
    return 0;
}

bool loopback(const QString& listen) {
    QString host;
    int port = 0;
    mqtt::ParseBrokerAddress(listen, &host, &port);
    if (host == QStringLiteral("localhost")) return true;
    const QHostAddress a(host.startsWith(u'[') ? host.mid(1, host.size() - 2) : host);
    return a.isLoopback();
}

// One run of the service over an open history: the broker's messages taken into the service and
// what it publishes handed back, the questions and the web page on HTTP, the beat every 200 ms
// (the time judged, the history handed to its own thread to be written and pruned, the watchdog
// fed).
class SiteRun {
public:
    SiteRun(const SiteConfig& c, History& history, SiteService& service, const Users& users)
        : m_c(c), m_history(history), m_service(service), m_users(users), m_api(&history, &service),
          m_feed(&service, [this](std::int64_t t) { return m_api.healthJson(t); }) {
        m_api.health = [this] { return brokerHealth(); };
    }
    // The broker connection and the HTTP front started; false with the reason.
    bool start(QString* why);
    // Runs until asked to stop; the exit code.
    int go();

private:
    // What the broker handed in, into the service; what the service publishes, out.
    void drain();
    // The rest of a catch-up, at the event loop's next turn.
    void later();
    bool behind() const { return m_service.behind() || m_next < m_backlog.size(); }
    void publish();
    void beat();
    bool listen(QString* why);
    QJsonObject brokerHealth() const;

    const SiteConfig& m_c;
    History& m_history;
    SiteService& m_service;
    const Users& m_users;
    QObject m_loop; // the messages' arrival is handed to the event loop through it
    std::unique_ptr<mqtt::Client> m_client;
    Api m_api;
    LiveFeed m_feed;
    std::unique_ptr<HttpFront> m_http; // the web page and the questions, when listening
    // What the broker handed in and the service has not taken yet, from m_next on.
    static constexpr qint64 kSliceMs = 5;
    QList<std::pair<QByteArray, QByteArray>> m_backlog;
    qsizetype m_next = 0;
    bool m_drainDue = false;
    QTimer m_ticker;
    std::int64_t m_lastPrune = 0;
};

bool SiteRun::start(QString* why) {
    mqtt::Client::Settings ms = m_c.mqtt;
    ms.subscriptions = m_service.subscriptions();
    ms.stateTopic = m_c.topic + "/bridge/state";
    ms.persistentSession = true;
    ms.receivedWait = true;
    ms.receivedMessages = 100000;
    ms.receivedBytes = qsizetype(64) << 20;
    ms.onReceived = [this] {
        QMetaObject::invokeMethod(
            &m_loop, [this] { drain(); }, Qt::QueuedConnection);
    };
    m_client = std::make_unique<mqtt::Client>(ms);
    if (!m_client->start(why)) return false;
    if (!m_c.listen.isEmpty() && !listen(why)) {
        m_client->finish(1000);
        return false;
    }
    m_service.republish(now());
    publish();
    return true;
}

bool SiteRun::listen(QString* why) {
    m_http = std::make_unique<HttpFront>(&m_api, &m_users, now, &m_feed);
    m_http->setHosts(m_c.httpHosts);
    m_service.onEvent = [this](const Event& e) { m_http->broadcast(LiveFeed::EventMessage(e)); };
    QString host;
    int port = 0;
    mqtt::ParseBrokerAddress(m_c.listen, &host, &port);
    const QHostAddress address(host == QStringLiteral("localhost") ? QStringLiteral("127.0.0.1")
                               : host.startsWith(u'[')             ? host.mid(1, host.size() - 2)
                                                                   : host);
    if (m_http->listen(address, quint16(port)) == 0) {
        *why = QStringLiteral("http: cannot listen on %1").arg(m_c.listen);
        return false;
    }
    Say(Priority::Info, QStringLiteral("http: answering on %1").arg(m_c.listen));
    return true;
}

QJsonObject SiteRun::brokerHealth() const {
    const mqtt::Client::Counts k = m_client->counts();
    return QJsonObject{
        {QStringLiteral("broker"), QJsonObject{{QStringLiteral("connected"), k.connected},
                                               {QStringLiteral("host"), m_c.mqtt.host},
                                               {QStringLiteral("waiting"), double(k.waiting)},
                                               {QStringLiteral("received_dropped"), double(k.receivedDropped)}}}};
}

void SiteRun::publish() {
    for (const Publish& p : m_service.takePublished()) m_client->publish(p);
}

void SiteRun::drain() {
    // A catch-up (a start after an outage, a broker handing a queue over) is taken a slice at a
    // time, the questions and the page answered between slices: the zone changes the time decided
    // first, then what arrived, in order; no answer waits for the whole of it. Taken from the
    // client only once the last taking is through, so what waits stays within the client's bound.
    QElapsedTimer slice;
    slice.start();
    if (m_service.behind()) m_service.tick(now(), kSliceMs);
    if (!m_service.behind()) {
        if (m_backlog.isEmpty()) {
            m_backlog = m_client->takeReceived();
            m_next = 0;
        }
        const std::int64_t t = now();
        while (m_next < m_backlog.size()) {
            const auto& [topic, payload] = m_backlog[m_next++];
            m_service.message(topic, payload, t);
            if ((m_next & 31) == 0 && slice.elapsed() >= kSliceMs) break;
        }
        if (m_next >= m_backlog.size()) {
            m_backlog.clear();
            m_next = 0;
        }
    }
    if (behind()) later();
    publish();
    if (m_http) m_http->pump();
}

void SiteRun::later() {
    if (std::exchange(m_drainDue, true)) return;
    QMetaObject::invokeMethod(
        &m_loop,
        [this] {
            m_drainDue = false;
            drain();
        },
        Qt::QueuedConnection);
}

void SiteRun::beat() {
    if (g_stop) {
        QCoreApplication::quit();
        return;
    }
    drain();
    const std::int64_t t = now();
    m_service.brokerConnected(m_client->counts().connected, t);
    if (!m_service.behind()) m_service.tick(t, kSliceMs);
    if (behind()) later();
    publish();
    if (m_http) m_http->pump();
    if (t - m_lastPrune > 3600000) {
        m_lastPrune = t;
        m_history.pruneLater(t);
    }
    // Written on the history's own thread: a slow server holds neither the answers nor the page.
    m_history.flushLater();
    sd_notify(0, "WATCHDOG=1");
}

int SiteRun::go() {
    m_lastPrune = now();
    m_ticker.setInterval(200);
    QObject::connect(&m_ticker, &QTimer::timeout, [this] { beat(); });
    m_ticker.start();
    sd_notify(0, "READY=1");
    Say(Priority::Info, QStringLiteral("watching %1 on %2:%3, history in %4")
                            .arg(QString::fromUtf8(m_c.gateways), m_c.mqtt.host)
                            .arg(m_c.mqtt.port)
                            .arg(m_history.isPostgres() ? QStringLiteral("PostgreSQL") : QStringLiteral("SQLite")));
    QCoreApplication::exec();
    sd_notify(0, "STOPPING=1");
    do drain();
    while (behind());
    m_service.tick(now());
    publish();
    const bool written = m_history.flush();
    const bool delivered = m_client->finish(5000);
    if (!written)
        Say(Priority::Error, QStringLiteral("database: %1 writes could not be written").arg(m_history.waiting()));
    return written && delivered ? 0 : kStartFault;
}

int run(QStringList args) {
    std::optional<SiteConfig> c = config(args);
    if (!c) return kConfigFault;
    // No core, no ptrace by the same user: the process holds the broker's and database's passwords.
    prctl(PR_SET_DUMPABLE, 0);
    Users users;
    if (!c->usersFile.isEmpty()) {
        QString why;
        if (!users.load(c->usersFile, &why)) {
            Say(Priority::Error, why);
            return kConfigFault;
        }
    } else if (!c->listen.isEmpty() && !loopback(c->listen)) {
        Say(Priority::Error,
            QStringLiteral("http: listening on %1 (beyond this machine) needs users= with logins").arg(c->listen));
        return kConfigFault;
    }
    if (!QDir().mkpath(SiteStateFolder(*c))) {
        Say(Priority::Error, QStringLiteral("cannot make the state folder %1").arg(SiteStateFolder(*c)));
        return kStartFault;
    }
    History history({SiteDatabase(*c), c->databasePassword, c->retentionDays, std::size_t(c->buffer),
                     SiteStateFolder(*c) + QStringLiteral("/writes.journal")});
    // A file that SQLite would block on or could never write (a FIFO, a device, a folder that
    // is not there) ends the start; a server that is not there yet (still starting) is waited
    // for: the open visits it holds decide where the tags are.
    if (const std::optional<QString> why = SqliteFileFault(SiteDatabase(*c))) {
        Say(Priority::Error, *why);
        return kConfigFault;
    }
    for (bool told = false;;) {
        QString why;
        if (history.open(&why)) break;
        if (why.contains(QStringLiteral("newer than this program")) || why.contains(QStringLiteral("driver"))) {
            Say(Priority::Error, why);
            return kStartFault;
        }
        if (!history.isPostgres()) {
            // No server to wait for: a file SQLite cannot take now will not be taken later.
            Say(Priority::Error, why);
            return kConfigFault;
        }
        if (!std::exchange(told, true)) Say(Priority::Error, why + QStringLiteral("; waiting for it"));
        for (int i = 0; i < 50 && !g_stop; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(100));
        if (g_stop) return 0;
    }
    // What the run before could not write goes in first; the open visits are then read with
    // whatever still waits applied, so a tag is restored where its last write put it.
    history.flush();
    SiteService service(*c, &history);
    service.restore(now());
    history.prune(now());
    SiteRun site(*c, history, service, users);
    QString why;
    if (!site.start(&why)) {
        Say(Priority::Error, why);
        return kStartFault;
    }
    return site.go();
}
} // namespace

int RunSite(const QStringList& arguments) {
    QStringList args = arguments;
    const QString command = args.value(0);
    if (command == QStringLiteral("--version")) {
        std::printf("quavi-site %s\n", qPrintable(QCoreApplication::applicationVersion()));
        return 0;
    }
    if (command == QStringLiteral("keys")) {
        std::fputs(SiteKeysText().toUtf8().constData(), stdout);
        return 0;
    }
    if (command == QStringLiteral("run")) return run(args.mid(1));
    if (command == QStringLiteral("query")) return query(args.mid(1));
    if (command == QStringLiteral("--help") || command == QStringLiteral("-h")) {
        std::fputs(usage().toUtf8().constData(), stdout);
        return 0;
    }
    std::fputs(usage().toUtf8().constData(), stderr);
    return kConfigFault;
}

} // namespace site
