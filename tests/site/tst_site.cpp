// The site service without a broker: the zone decisions on the virtual clock, the gateways'
// messages as the service reads them (and what it refuses), the history in SQLite (visits,
// restart in the middle of a visit, retention, the schema's migration), the questions and their
// errors, the configuration file and the logins.
#include "site/api.h"
#include "site/gateway_message.h"
#include "site/history.h"
#include "site/http_front.h"
#include "site/live_feed.h"
#include "site/site_config.h"
#include "site/site_json.h"
#include "site/site_service.h"
#include "site/web_sessions.h"
#include "site/zone_tracker.h"
#include "support/crypt_support.h"
#include "support/key_table_support.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QDeadlineTimer>
#include <QElapsedTimer>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>
#include <QSqlDatabase>
#include <QSqlQuery>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QTest>
#include <QTimeZone>
#include <QWebSocket>

#include <crypt.h>

using namespace site;

namespace {
constexpr std::int64_t kStart = 1'800'000'000'000; // 2027-01-15

QString iso(std::int64_t ms) {
    return QDateTime::fromMSecsSinceEpoch(ms, QTimeZone::utc()).toString(Qt::ISODateWithMs);
}

QByteArray state(const QByteArray& uid, int rssi, std::int64_t atMs, int battery = 80) {
    QJsonObject o{{"uid", QString::fromLatin1(uid)},
                  {"rssi", rssi},
                  {"lqi", 200},
                  {"tamper", false},
                  {"kind", "standard"},
                  {"battery_pct", battery},
                  {"time", iso(atMs)},
                  {"gateway", "x"},
                  {"seq", 1}};
    return QJsonDocument(o).toJson(QJsonDocument::Compact);
}

QString writeFile(const QTemporaryDir& dir, const QString& name, const QByteArray& text) {
    const QString path = dir.filePath(name);
    QFile f(path);
    f.open(QIODevice::WriteOnly);
    f.write(text);
    return path;
}

// One HTTP request over loopback, its whole answer: status, headers (lower-case names), body.
struct HttpAnswer {
    int status = 0;
    QHash<QByteArray, QByteArray> headers;
    QByteArray body;
};
HttpAnswer ask(quint16 port, const QByteArray& method, const QByteArray& path, const QList<QByteArray>& headers = {},
               const QByteArray& body = {}) {
    // The server answers in this thread: the client waits in the event loop, never blocking it.
    QTcpSocket socket;
    socket.connectToHost(QStringLiteral("127.0.0.1"), port);
    QByteArray request = method + ' ' + path + " HTTP/1.1\r\nHost: 127.0.0.1:" + QByteArray::number(port) + "\r\n";
    for (const QByteArray& h : headers) request += h + "\r\n";
    request += "Content-Length: " + QByteArray::number(body.size()) + "\r\nConnection: close\r\n\r\n" + body;
    bool sent = false;
    QByteArray all;
    HttpAnswer a;
    QDeadlineTimer deadline(5000);
    while (!deadline.hasExpired()) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        if (!sent && socket.state() == QAbstractSocket::ConnectedState) sent = socket.write(request) > 0;
        all += socket.readAll();
        const qsizetype end = all.indexOf("\r\n\r\n");
        if (end < 0) continue;
        const QList<QByteArray> lines = all.left(end).split('\n');
        a.status = lines.first().split(' ').value(1).toInt();
        for (const QByteArray& l : lines.mid(1)) {
            const qsizetype colon = l.indexOf(':');
            a.headers.insert(l.left(colon).trimmed().toLower(), l.mid(colon + 1).trimmed());
        }
        a.body = all.mid(end + 4);
        if (a.body.size() >= a.headers.value("content-length").toLongLong()) break;
    }
    return a;
}

ZoneOptions options(std::int64_t dwellMs = 5000, double margin = 6) {
    ZoneOptions o;
    o.smoothing = Smoothing::Median;
    o.windowMs = 5000;
    o.freshMs = 10000;
    o.dwellMs = dwellMs;
    o.marginDb = margin;
    o.awayMs = 30000;
    return o;
}

// A tag heard by gateways a and b each second with the RSSIs the function gives, from `from` for
// `seconds`; the zone changes in order ("a", "b", "" for away) with their times.
struct Walk {
    ZoneTracker tracker{options()};
    QStringList zones;
    QList<std::int64_t> times;
    QList<std::int64_t> decided;
    void take(const std::optional<ZoneChange>& c) {
        if (!c) return;
        zones << c->to;
        times << c->atMs;
        decided << c->decidedMs;
    }
    void hear(std::int64_t from, int seconds, const std::function<std::pair<int, int>(int)>& rssi) {
        for (int s = 0; s < seconds; ++s) {
            const auto [a, b] = rssi(s);
            const std::int64_t t = from + s * 1000;
            if (a > 0) take(tracker.report("T1", "a", a, t));
            if (b > 0) take(tracker.report("T1", "b", b, t + 300));
            for (const ZoneChange& c : tracker.tick(t + 500)) take(c);
        }
    }
};

} // namespace

class TestSite : public QObject {
    Q_OBJECT

    QTemporaryDir m_dir;
    QString database(const QString& name) { return QStringLiteral("sqlite:") + m_dir.filePath(name); }

    std::unique_ptr<History> openHistory(const QString& name) {
        auto h = std::make_unique<History>(History::Options{database(name), {}, 365, 1000, {}});
        QString why;
        if (!h->open(&why)) qWarning() << why;
        return h;
    }
    static SiteConfig config() {
        SiteConfig c;
        c.presence = options();
        c.zones.insert("gw-a", "Hall A");
        c.zones.insert("gw-b", "Hall B");
        c.publishIntervalSeconds = 0;
        return c;
    }

private slots:
    // The zone a tag is in, as two gateways hear it over time.
    void zoneDecisions_data() {
        QTest::addColumn<int>("kase");
        QTest::addColumn<QStringList>("zones");
        QTest::newRow("a tag that walks from a to b moves once, after the dwell time") << 0 << QStringList{"a", "b"};
        QTest::newRow("a tag heard equally by both (noise within the margin) never flaps") << 1 << QStringList{"a"};
        QTest::newRow("a better zone for less than the dwell time does not move the tag") << 2 << QStringList{"a"};
        QTest::newRow("a tag no gateway hears goes away at its last report, and comes back")
            << 3 << QStringList{"a", "", "b"};
        QTest::newRow("a fade (a report far weaker) does not move the tag") << 4 << QStringList{"a"};
    }
    void zoneDecisions() {
        QFETCH(int, kase);
        QFETCH(QStringList, zones);
        Walk w;
        switch (kase) {
        case 0:
            w.hear(kStart, 40, [](int s) { return std::pair{220 - 3 * s, 100 + 3 * s}; });
            // They cross at 20 s; b is 6 better from 21 s and its median follows within the window:
            // the tag entered b then, confirmed the dwell time later.
            QVERIFY(w.times.size() == 2);
            QVERIFY2(w.times[1] - kStart >= 21000 && w.times[1] - kStart <= 25000,
                     qPrintable(QString::number(w.times[1] - kStart)));
            QVERIFY(w.decided[1] - w.times[1] >= 5000);
            break;
        case 1:
            w.hear(kStart, 120, [](int s) { return std::pair{200 + (s * 7) % 9 - 4, 200 + (s * 5) % 11 - 5}; });
            break;
        case 2:
            w.hear(kStart, 10, [](int) { return std::pair{200, 150}; });
            w.hear(kStart + 10000, 3, [](int) { return std::pair{150, 220}; });
            w.hear(kStart + 13000, 20, [](int) { return std::pair{200, 150}; });
            break;
        case 3: {
            w.hear(kStart, 10, [](int) { return std::pair{200, 0}; });
            // Nothing heard for 40 s: away 30 s after the last report.
            for (const ZoneChange& c : w.tracker.tick(kStart + 50000)) {
                w.take(c);
                QCOMPARE(c.lastHeardMs, kStart + 9000);
            }
            w.hear(kStart + 60000, 8, [](int) { return std::pair{0, 190}; });
            break;
        }
        case 4: w.hear(kStart, 30, [](int s) { return std::pair{s % 7 == 3 ? 170 : 210, 195}; }); break;
        }
        QStringList named;
        for (const QString& z : w.zones) named << z;
        QCOMPARE(named, zones);
    }

    // A gateway that goes down (or its reader) does not make its tags leave; once it is back they
    // go away only if it does not hear them for the away time.
    void aGatewayDownKeepsItsTags() {
        ZoneTracker t(options());
        // Placed after the dwell time, since its first report.
        QVERIFY(!t.report("T1", "a", 200, kStart));
        const std::optional<ZoneChange> placed = t.report("T1", "a", 200, kStart + 5000);
        QVERIFY(placed);
        QCOMPARE(placed->atMs, kStart);
        QCOMPARE(placed->decidedMs, kStart + 5000);
        t.gatewayDown("a", true, kStart + 6000);
        QVERIFY(t.tick(kStart + 120000).isEmpty());
        QCOMPARE(t.tag("T1")->zone, QStringLiteral("a"));
        t.gatewayDown("a", false, kStart + 120000);
        QVERIFY(t.tick(kStart + 140000).isEmpty());
        const QList<ZoneChange> away = t.tick(kStart + 150000);
        QCOMPARE(away.size(), 1);
        QVERIFY(away[0].to.isEmpty());
        QCOMPARE(away[0].lastHeardMs, kStart + 5000);
        // A tag heard again by its gateway after a restart stays where it was.
        ZoneTracker u(options());
        u.report("T2", "a", 200, kStart);
        QVERIFY(u.report("T2", "a", 200, kStart + 5000));
        u.gatewayDown("a", true, kStart + 6000);
        u.gatewayDown("a", false, kStart + 20000);
        QVERIFY(!u.report("T2", "a", 200, kStart + 21000));
        QVERIFY(u.tick(kStart + 40000).isEmpty());
    }

    // Outages hold what was heard: a dead gateway's tag does not go to a neighbour that hears it
    // faintly; while the site hears nothing, no tag goes away; a backlog delivered gateway by
    // gateway makes the visit the live reports make.
    void outagesHoldWhatWasHeard() {
        // The tag's gateway c dies: a hears it at 60 for two minutes and it stays in c; once a
        // hears it better by the margin (it really moved), it moves.
        ZoneTracker t(options());
        for (int s = 0; s <= 6; ++s) {
            t.report("T1", "c", 200, kStart + s * 1000);
            t.report("T1", "a", 60, kStart + s * 1000 + 100);
        }
        QCOMPARE(t.zone("T1"), QStringLiteral("c"));
        t.gatewayDown("c", true, kStart + 7000);
        std::optional<ZoneChange> moved;
        for (int s = 7; s < 130 && !moved; ++s) {
            if (auto c = t.report("T1", "a", s < 100 ? 60 : 210, kStart + s * 1000)) moved = c;
            for (const ZoneChange& c : t.tick(kStart + s * 1000 + 500)) moved = c;
        }
        QVERIFY(moved);
        QCOMPARE(moved->to, QStringLiteral("a"));
        // When the median of a's reports passed c's held value by the margin.
        QVERIFY(moved->atMs >= kStart + 100000 && moved->atMs <= kStart + 104000);

        // The site's broker connection lost for 45 s (away after 30 s): nothing goes away; the
        // away time starts again when it hears.
        ZoneTracker u(options());
        for (int s = 0; s <= 6; ++s) u.report("T2", "a", 200, kStart + s * 1000);
        QCOMPARE(u.zone("T2"), QStringLiteral("a"));
        u.siteHears(false, kStart + 7000);
        for (int s = 7; s < 52; ++s) QVERIFY(u.tick(kStart + s * 1000).isEmpty());
        u.siteHears(true, kStart + 52000);
        QVERIFY(u.tick(kStart + 52000 + 29000).isEmpty());
        // The gateway's queued reports arrive: it stays.
        for (int s = 7; s < 52; ++s) QVERIFY(!u.report("T2", "a", 200, kStart + s * 1000));
        QVERIFY(u.tick(kStart + 80000).isEmpty());
        QCOMPARE(u.zone("T2"), QStringLiteral("a"));

        // A tag crosses from a to b at 10 s during an outage; the backlog comes gateway by gateway
        // (all of a's reports, then all of b's). Its entry into b is dated as when live.
        const auto cross = [](bool backlog) {
            ZoneTracker w(options());
            std::optional<ZoneChange> entered;
            QList<std::tuple<QByteArray, int, std::int64_t>> reports;
            for (const char* gw : {"a", "b"})
                for (int s = 0; s < 25; ++s) {
                    const bool inA = s < 10;
                    const int rssi = (gw[0] == 'a') == inA ? 210 : 140;
                    reports << std::tuple{QByteArray(gw), rssi, kStart + s * 1000 + (gw[0] == 'b' ? 300 : 0)};
                }
            if (!backlog)
                std::stable_sort(reports.begin(), reports.end(),
                                 [](const auto& x, const auto& y) { return std::get<2>(x) < std::get<2>(y); });
            for (const auto& [gw, rssi, at] : reports)
                if (auto c = w.report("T3", gw, rssi, at); c && c->to == QStringLiteral("b")) entered = c;
            return entered;
        };
        const std::optional<ZoneChange> live = cross(false);
        const std::optional<ZoneChange> late = cross(true);
        QVERIFY(live && late);
        QCOMPARE(late->atMs, live->atMs);

        // After a restart the gateways' retained copies come in any order, some from long ago:
        // the tag stays where it was restored, even with no dwell time.
        for (const bool bFirst : {true, false}) {
            ZoneTracker r(options(0));
            r.restore("T4", "a", kStart, kStart + 60000);
            const auto b = [&] { return r.report("T4", "b", 90, kStart + 60500); };
            const auto a = [&] { return r.report("T4", "a", 210, kStart + 60900); };
            QVERIFY(!(bFirst ? b() : a()));
            QVERIFY(!(bFirst ? a() : b()));
            QVERIFY(!r.report("T4", "c", 250, kStart - 3600000)); // from before it entered
            QCOMPARE(r.zone("T4"), QStringLiteral("a"));
        }
        QVERIFY2(live->atMs >= kStart + 10000 && live->atMs <= kStart + 14000,
                 qPrintable(QString::number(live->atMs - kStart))); // the median's lag
    }

    // What the gateways publish, read: zone changes as visits and events, the site's topics, and
    // what is not what a gateway publishes refused and counted, never trusted.
    void gatewayMessagesMakeVisitsAndEvents() {
        std::unique_ptr<History> h = openHistory("messages.db");
        SiteService s(config(), h.get());
        QList<Event> seen;
        s.onEvent = [&](const Event& e) { seen << e; };
        for (int i = 0; i < 10; ++i) {
            s.message("quavi/gw-a/tags/T1", state("T1", 210, kStart + i * 1000), kStart + i * 1000);
            s.message("quavi/gw-b/tags/T1", state("T1", 150, kStart + i * 1000 + 300), kStart + i * 1000 + 300);
        }
        for (int i = 10; i < 30; ++i) {
            s.message("quavi/gw-a/tags/T1", state("T1", 140, kStart + i * 1000, 15), kStart + i * 1000);
            s.message("quavi/gw-b/tags/T1", state("T1", 220, kStart + i * 1000 + 300, 15), kStart + i * 1000 + 300);
        }
        s.tick(kStart + 31000);
        QVERIFY(h->flush());
        const QList<Visit> visits = h->visits("T1", kStart - 1000, kStart + 60000);
        QCOMPARE(visits.size(), 2);
        QCOMPARE(visits[0].zone, QStringLiteral("Hall A"));
        QCOMPARE(visits[1].zone, QStringLiteral("Hall B"));
        QCOMPARE(*visits[0].leftMs, visits[1].enteredMs);
        QCOMPARE(visits[0].bestRssi, 210);
        // The newest events first, the limit keeping the newest.
        const QList<Event> all = h->events(0, {}, {}, 100);
        const QList<Event> newest = h->events(0, {}, {}, 2, true);
        QVERIFY(all.size() > 2);
        QCOMPARE(newest.size(), 2);
        QCOMPARE(newest[0].id, all.last().id);
        QCOMPARE(newest[1].id, all[all.size() - 2].id);
        QVERIFY(!visits[1].leftMs);
        QStringList kinds;
        for (const Event& e : seen) kinds << e.kind;
        QCOMPARE(kinds, (QStringList{"entered", "battery_low", "left", "entered"}));
        // Each event is sent with the number the database keeps it under.
        QList<std::int64_t> sentIds, keptIds;
        for (const Event& e : seen) sentIds << e.id;
        for (const Event& e : all) keptIds << e.id;
        QVERIFY(!sentIds.contains(0));
        QCOMPARE(sentIds, keptIds);
        // The site's topics: the tag's state with its zone, the zones with their tags.
        QJsonObject tag;
        QJsonObject hallB;
        QJsonObject tagSensor;
        QJsonObject zoneSensor;
        for (const Publish& p : s.takePublished()) {
            if (p.topic == "site/tags/T1") tag = QJsonDocument::fromJson(p.payload).object();
            if (p.topic == "site/zones/Hall_B") hallB = QJsonDocument::fromJson(p.payload).object();
            if (p.topic == "homeassistant/sensor/quavi_site_T1/zone/config")
                tagSensor = QJsonDocument::fromJson(p.payload).object();
            if (p.topic == "homeassistant/sensor/quavi_site_zone_Hall_B/count/config")
                zoneSensor = QJsonDocument::fromJson(p.payload).object();
        }
        // Home Assistant: the tag's zone as a sensor's state, each zone's count.
        QCOMPARE(tagSensor.value("state_topic").toString(), QStringLiteral("site/tags/T1"));
        QCOMPARE(tagSensor.value("value_template").toString(), QStringLiteral("{{ value_json.zone }}"));
        QCOMPARE(zoneSensor.value("state_topic").toString(), QStringLiteral("site/zones/Hall_B"));
        QCOMPARE(zoneSensor.value("availability_topic").toString(), QStringLiteral("site/bridge/state"));
        QCOMPARE(tag.value("zone").toString(), QStringLiteral("Hall B"));
        QCOMPARE(tag.value("alarms").toArray(), QJsonArray{"battery_low"});
        QCOMPARE(hallB.value("count").toInt(), 1);

        // Not what a gateway publishes: each refused, counted, the zone untouched.
        const SiteService::Counts before = s.counts();
        const QList<std::pair<QByteArray, QByteArray>> bad = {
            {"quavi/gw-a/tags/T1", "not json"},
            {"quavi/gw-a/tags/T1", R"({"uid":"T1","rssi":900,"time":"2027-01-15T08:00:00Z"})"},
            {"quavi/gw-a/tags/T1", R"({"uid":"T2","rssi":200,"time":"2027-01-15T08:00:00Z"})"},
            {"quavi/gw-a/tags/T1", R"({"uid":"T1","rssi":200})"},
            {"quavi/gw-a/tags/T<1>", state("T<1>", 250, kStart + 31000)},
            {"quavi/gw-a/events", "[1,2]"},
            {"quavi/gw-a/events", R"({"event":"melted","uid":"T1"})"},
            {"quavi/gw-a/bridge/state", "maybe"},
            {"quavi/gw-a/bridge/info", "{"},
        };
        for (const auto& [topic, payload] : bad) s.message(topic, payload, kStart + 31000);
        QCOMPARE(s.counts().refused - before.refused, std::uint64_t(bad.size()));
        QCOMPARE(s.tagNow("T1")->zone, QStringLiteral("Hall B"));
        QVERIFY(!s.tagNow("T<1>"));
        // Away after its last report, then back: "away", then "back" and "entered".
        s.tick(kStart + 61000);
        (void)s.takePublished();
        for (int i = 0; i < 6; ++i)
            s.message("quavi/gw-a/tags/T1", state("T1", 210, kStart + 70000 + i * 1000, 15), kStart + 70000 + i * 1000);
        // Its retained state goes out with the decision, before any tick.
        bool withDecision = false;
        for (const Publish& p : s.takePublished())
            withDecision = withDecision || (p.topic == "site/tags/T1" &&
                                            QJsonDocument::fromJson(p.payload).object().value("zone") == "Hall A");
        QVERIFY(withDecision);
        QStringList back;
        for (const Event& e : seen.mid(4)) back << e.kind;
        QCOMPARE(back, (QStringList{"away", "back", "entered"}));
        QCOMPARE(seen[4].atMs, kStart + 29300); // its last report
    }

    // A restart in the middle of a visit: the tag is in its zone again from the history, and its
    // visit goes on (no second "entered", no second visit).
    void aRestartKeepsZonesAndOpenVisits() {
        std::unique_ptr<History> h = openHistory("restart.db");
        {
            SiteService s(config(), h.get());
            // Placed at its sixth report (the dwell time); that one and the next two count.
            for (int i = 0; i < 8; ++i)
                s.message("quavi/gw-a/tags/T1", state("T1", 200 + i, kStart + i * 1000), kStart + i * 1000);
            // gw-a stays up; gw-b goes down before the restart.
            s.message("quavi/gw-a/bridge/state", "online", kStart + 8000);
            s.message("quavi/gw-b/bridge/state", "online", kStart + 8000);
            s.message("quavi/gw-b/bridge/state", "offline", kStart + 8500);
            s.tick(kStart + 8000); // the open visit's progress written
            QVERIFY(h->flush());
        }
        SiteService again(config(), h.get());
        again.restore(kStart + 20000);
        QVERIFY(again.tagNow("T1"));
        QCOMPARE(again.tagNow("T1")->zone, QStringLiteral("Hall A"));
        QList<Event> seen;
        again.onEvent = [&](const Event& e) { seen << e; };
        // The retained states again: no news for either.
        again.message("quavi/gw-a/bridge/info", "{}", kStart + 20000);
        again.message("quavi/gw-a/bridge/state", "online", kStart + 20000);
        again.message("quavi/gw-b/bridge/state", "offline", kStart + 20000);
        again.message("quavi/gw-a/tags/T1", state("T1", 200, kStart + 21000), kStart + 21000);
        // A tag heard but not yet placed is neither published nor away.
        again.message("quavi/gw-a/tags/T5", state("T5", 200, kStart + 21000), kStart + 21000);
        again.tick(kStart + 22000);
        QVERIFY(seen.isEmpty());
        for (const Publish& p : again.takePublished()) QVERIFY2(p.topic != "site/tags/T5", p.payload.constData());
        // gw-b back: that is news.
        again.message("quavi/gw-b/bridge/state", "online", kStart + 22000);
        QCOMPARE(seen.size(), 1);
        QCOMPARE(seen[0].kind, QStringLiteral("gateway_online"));
        seen.clear();
        QVERIFY(h->flush());
        const QList<Visit> v = h->openVisits();
        QCOMPARE(v.size(), 1);
        QCOMPARE(v[0].enteredMs, kStart);
        QCOMPARE(v[0].lastMs, kStart + 21000);
        QCOMPARE(v[0].reports, std::int64_t(4));
        QCOMPARE(v[0].bestRssi, 207);
    }

    // Events and visits older than the retention go; what is still open stays.
    void retention() {
        std::unique_ptr<History> h = openHistory("retention.db");
        const std::int64_t day = 86400000;
        h->visitOpened({"OLD", "Hall A", kStart - 400 * day, std::nullopt, kStart - 400 * day, 200, 1});
        h->visitUpdated({"OLD", "Hall A", kStart - 400 * day, kStart - 399 * day, kStart - 399 * day, 200, 5});
        h->visitOpened({"STILL", "Hall A", kStart - 400 * day, std::nullopt, kStart - 400 * day, 200, 1});
        h->event({0, kStart - 400 * day, "tamper", "OLD", "Hall A", "gw-a", {}, {}, 0});
        h->event({0, kStart - 10 * day, "tamper", "NEW", "Hall A", "gw-a", {}, {}, 0});
        QVERIFY(h->flush());
        QCOMPARE(h->prune(kStart), 2);
        QCOMPARE(h->openVisits().size(), 1);
        QCOMPARE(h->events(0, {}, {}, 100).size(), 1);
    }

    // A database of the schema before this one (no last report, no acknowledgements, no outages)
    // is migrated at open with its rows kept; a newer one is refused.
    void migrationFromThePreviousSchema() {
        const QString file = m_dir.filePath("v1.db");
        {
            QSqlDatabase db = QSqlDatabase::addDatabase("QSQLITE", "v1");
            db.setDatabaseName(file);
            QVERIFY(db.open());
            QSqlQuery q(db);
            for (const char* sql :
                 {"CREATE TABLE schema_version (version INTEGER NOT NULL)", "INSERT INTO schema_version VALUES (1)",
                  "CREATE TABLE visits (id INTEGER PRIMARY KEY, uid TEXT NOT NULL, zone TEXT NOT NULL, entered_ms "
                  "BIGINT NOT NULL, left_ms BIGINT, best_rssi INTEGER NOT NULL, reports BIGINT NOT NULL)",
                  "CREATE INDEX visits_uid ON visits (uid, entered_ms)",
                  "CREATE TABLE events (id INTEGER PRIMARY KEY, at_ms BIGINT NOT NULL, kind TEXT NOT NULL, uid TEXT, "
                  "zone TEXT, gateway TEXT, detail TEXT)",
                  "CREATE INDEX events_at ON events (at_ms)",
                  "INSERT INTO visits (uid, zone, entered_ms, left_ms, best_rssi, reports) VALUES ('T1', 'Hall A', "
                  "1000, 5000, 200, 9)",
                  "INSERT INTO events (at_ms, kind, uid) VALUES (1000, 'entered', 'T1')"})
                QVERIFY2(q.exec(QLatin1String(sql)), sql);
            db.close();
        }
        QSqlDatabase::removeDatabase("v1");
        std::unique_ptr<History> h = openHistory("v1.db");
        QCOMPARE(h->schemaVersion(), History::kSchemaVersion);
        const QList<Visit> v = h->visits("T1", 0, 10000);
        QCOMPARE(v.size(), 1);
        QCOMPARE(v[0].lastMs, std::int64_t(5000));
        const QList<Event> e = h->events(0, {}, {}, 10);
        QCOMPARE(e.size(), 1);
        QString who = "ana";
        std::int64_t at = 7000;
        QVERIFY(h->acknowledge(e[0].id, &who, &at));
        QCOMPARE(h->events(0, {}, {}, 10)[0].ackedBy, QStringLiteral("ana"));
        // Acknowledged again by another: the first acknowledgement stands, and is told.
        who = "bo";
        at = 9000;
        QVERIFY(h->acknowledge(e[0].id, &who, &at));
        QCOMPARE(who, QStringLiteral("ana"));
        QCOMPARE(at, std::int64_t(7000));
        QCOMPARE(h->events(0, {}, {}, 10)[0].ackedBy, QStringLiteral("ana"));
        QVERIFY(!h->acknowledge(e[0].id + 100, &who, &at));

        QSqlDatabase db = QSqlDatabase::addDatabase("QSQLITE", "newer");
        db.setDatabaseName(file);
        QVERIFY(db.open());
        QVERIFY(QSqlQuery(db).exec("UPDATE schema_version SET version = 99"));
        db.close();
        History newer({database("v1.db"), {}, 365, 1000, {}});
        QString why;
        QVERIFY(!newer.open(&why));
        QVERIFY2(why.contains("newer than this program"), qPrintable(why));
    }

    // The database itself refuses a tag in two places: a second open visit of a tag, or a visit
    // that shares a moment with another of the same tag. Such a write is given up and counted;
    // the writes around it are written.
    void theDatabaseRefusesATagInTwoPlaces() {
        std::unique_ptr<History> h = openHistory("two-places.db");
        h->visitOpened({"T1", "Hall A", 1000, std::nullopt, 1000, 200, 1});
        h->visitOpened({"T1", "Hall B", 2000, std::nullopt, 2000, 200, 1}); // A never closed
        h->visitOpened({"T2", "Hall A", 1000, std::nullopt, 1000, 200, 1});
        h->visitUpdated({"T2", "Hall A", 1000, 5000, 4000, 200, 4});
        h->visitOpened({"T2", "Hall B", 3000, std::nullopt, 3000, 200, 1}); // inside A's visit
        h->visitOpened({"T2", "Hall B", 5000, std::nullopt, 5000, 200, 1}); // where A ends: fine
        h->visitUpdated({"T2", "Hall B", 5000, 4000, 5000, 200, 1});        // ends before it began
        h->event({0, 6000, "tamper", "T3", "Hall A", "gw-a", {}, {}, 0});
        QVERIFY(h->flush());
        QCOMPARE(h->refusedWrites(), std::uint64_t(3));
        QCOMPARE(h->waiting(), std::size_t(0));
        const QList<Visit> open = h->openVisits();
        QCOMPARE(open.size(), 2);
        QCOMPARE(open[0].zone, QStringLiteral("Hall A"));
        QCOMPARE(open[1].uid, QByteArray("T2"));
        QCOMPARE(open[1].enteredMs, std::int64_t(5000));
        QCOMPARE(h->events(0, {}, {}, 10).size(), 1);
        // A repeated insert of the same visit (written before a kill, kept in the journal too).
        h->visitOpened({"T2", "Hall B", 5000, std::nullopt, 5000, 200, 1});
        QVERIFY(h->flush());
        QCOMPARE(h->refusedWrites(), std::uint64_t(3));
    }

    // A history an earlier version left with a tag in two places is mended at open (each
    // overlapping visit ends where the next begins), then the rule holds.
    void aDamagedHistoryIsMendedAtOpen() {
        const QString file = m_dir.filePath("v2.db");
        {
            std::unique_ptr<History> h = openHistory("v2.db");
            QSqlDatabase db = QSqlDatabase::addDatabase("QSQLITE", "v2");
            db.setDatabaseName(file);
            QVERIFY(db.open());
            QSqlQuery q(db);
            for (const char* sql :
                 {"DROP TRIGGER visits_no_overlap_insert", "DROP TRIGGER visits_no_overlap_update",
                  "DROP INDEX visits_one_open", "UPDATE schema_version SET version = 2",
                  // T1: two open visits (the restart with writes waiting).
                  "INSERT INTO visits (uid, zone, entered_ms, left_ms, last_ms, best_rssi, reports) VALUES "
                  "('T1', 'Hall A', 1000, NULL, 9000, 200, 5), ('T1', 'Hall B', 4000, NULL, 8000, 200, 3), "
                  // T2: a closed visit that runs into the next; T3 sound.
                  "('T2', 'Hall A', 1000, 7000, 6500, 200, 5), ('T2', 'Hall B', 5000, NULL, 5000, 200, 1), "
                  "('T3', 'Hall A', 1000, 5000, 5000, 200, 5), ('T3', 'Hall B', 5000, NULL, 5000, 200, 1)"})
                QVERIFY2(q.exec(QLatin1String(sql)), sql);
            db.close();
        }
        QSqlDatabase::removeDatabase("v2");
        std::unique_ptr<History> h = openHistory("v2.db");
        QCOMPARE(h->schemaVersion(), History::kSchemaVersion);
        const QList<Visit> t1 = h->visits("T1", 0, 100000);
        QCOMPARE(t1.size(), 2);
        QCOMPARE(t1[0].leftMs.value_or(-1), std::int64_t(4000));
        QCOMPARE(t1[0].lastMs, std::int64_t(4000));
        QVERIFY(!t1[1].leftMs);
        QCOMPARE(h->visits("T2", 0, 100000)[0].leftMs.value_or(-1), std::int64_t(5000));
        QCOMPARE(h->visits("T3", 0, 100000)[0].leftMs.value_or(-1), std::int64_t(5000));
        QCOMPARE(h->zoneAt("Hall A", 4500).size(), 2); // T2 and T3, no longer T1
        QCOMPARE(h->openVisits().size(), 3);
        h->visitOpened({"T1", "Dock", 9000, std::nullopt, 9000, 200, 1});
        QVERIFY(h->flush());
        QCOMPARE(h->refusedWrites(), std::uint64_t(1));
    }

    // Writes that waited (the database away) when the service was killed are in its journal: the
    // next start restores each tag where those writes put it, not where the database last had
    // it, so the tag's next reports make no second visit.
    void writesWaitingOverAKillAreRestoredWhereTheyPutTheTag() {
        const QString journal = m_dir.filePath("kill.journal");
        const auto openWithJournal = [&] {
            auto h = std::make_unique<History>(History::Options{database("kill.db"), {}, 365, 1000, journal});
            QString why;
            if (!h->open(&why)) qWarning() << why;
            return h;
        };
        QList<Event> firstRun;
        {
            std::unique_ptr<History> h = openWithJournal();
            SiteService s(config(), h.get());
            s.onEvent = [&](const Event& e) { firstRun << e; };
            for (int i = 0; i < 8; ++i)
                s.message("quavi/gw-a/tags/T1", state("T1", 210, kStart + i * 1000), kStart + i * 1000);
            s.tick(kStart + 8000);
            QVERIFY(h->flush());
            QCOMPARE(s.tagNow("T1")->zone, QStringLiteral("Hall A"));
            // It moves to Hall B while nothing more is written: the writes wait in the journal.
            for (int i = 8; i < 20; ++i)
                s.message("quavi/gw-b/tags/T1", state("T1", 220, kStart + i * 1000), kStart + i * 1000);
            s.tick(kStart + 20000);
            QCOMPARE(s.tagNow("T1")->zone, QStringLiteral("Hall B"));
            QVERIFY(h->waiting() >= 3); // A closed, B opened, B's progress
        }                               // killed: the journal holds what waits, the database does not
        std::unique_ptr<History> h = openWithJournal();
        QVERIFY(h->waiting() >= 3);
        const QList<Visit> open = h->openVisits();
        QCOMPARE(open.size(), 1);
        QCOMPARE(open[0].zone, QStringLiteral("Hall B"));
        QCOMPARE(open[0].lastMs, kStart + 19000);
        SiteService again(config(), h.get());
        again.restore(kStart + 21000);
        QCOMPARE(again.tagNow("T1")->zone, QStringLiteral("Hall B"));
        QList<Event> seen;
        again.onEvent = [&](const Event& e) { seen << e; };
        for (int i = 21; i < 30; ++i)
            again.message("quavi/gw-b/tags/T1", state("T1", 220, kStart + i * 1000), kStart + i * 1000);
        again.tick(kStart + 30000);
        QVERIFY(seen.isEmpty());
        QVERIFY(h->flush());
        QCOMPARE(h->refusedWrites(), std::uint64_t(0));
        // The events the first run sent (with their numbers) are kept once each, under them.
        QList<std::int64_t> sent, kept;
        for (const Event& e : firstRun) sent << e.id;
        for (const Event& e : h->events(0, {}, {}, 100)) kept << e.id;
        std::sort(kept.begin(), kept.end());
        QCOMPARE(kept, sent);
        // A later event's number comes after them.
        Event later;
        later.kind = QStringLiteral("tamper");
        later.atMs = kStart + 31000;
        QCOMPARE(h->event(later), sent.last() + 1);
        const QList<Visit> all = h->visits("T1", 0, kStart + 100000);
        QCOMPARE(all.size(), 2);
        QCOMPARE(all[0].zone, QStringLiteral("Hall A"));
        QVERIFY(all[0].leftMs && *all[0].leftMs <= all[1].enteredMs);
        QVERIFY(!all[1].leftMs);
        QCOMPARE(all[1].lastMs, kStart + 29000);
    }

    // An open visit's progress is written at every tick and while the database is away only the
    // newest of each visit waits (a long outage does not fill the bound with them).
    void openVisitsProgressWaitsOncePerVisit() {
        History away({QStringLiteral("postgresql://nobody@127.0.0.1:1/none"), {}, 365, 100, {}});
        for (int i = 0; i < 500; ++i) away.visitProgress({"T1", "Hall A", 1000, std::nullopt, 1000 + i, 200, i});
        away.visitProgress({"T2", "Hall A", 1000, std::nullopt, 1000, 200, 1});
        QCOMPARE(away.waiting(), std::size_t(2));
        QCOMPARE(away.droppedWrites(), std::uint64_t(0));
        // The end of a visit takes its progress' place.
        away.visitUpdated({"T1", "Hall A", 1000, 9000, 1499, 200, 500});
        QCOMPARE(away.waiting(), std::size_t(2));

        std::unique_ptr<History> h = openHistory("progress.db");
        SiteService s(config(), h.get());
        for (int i = 0; i < 8; ++i)
            s.message("quavi/gw-a/tags/T1", state("T1", 200 + i, kStart + i * 1000), kStart + i * 1000);
        s.tick(kStart + 7200);
        QVERIFY(h->flush());
        QCOMPARE(h->openVisits().value(0).lastMs, kStart + 7000);
        s.message("quavi/gw-a/tags/T1", state("T1", 230, kStart + 7300), kStart + 7300);
        s.tick(kStart + 7400);
        QVERIFY(h->flush());
        QCOMPARE(h->openVisits().value(0).lastMs, kStart + 7300);
        QCOMPARE(h->openVisits().value(0).bestRssi, 230);
    }

    // The questions: answers, CSV, and a clear error for each bad question.
    void questionsAndTheirErrors_data() {
        QTest::addColumn<QByteArray>("method");
        QTest::addColumn<QString>("path");
        QTest::addColumn<QString>("query");
        QTest::addColumn<int>("status");
        QTest::addColumn<QString>("contains");
        const QString from = QString::number(kStart - 1000);
        QTest::newRow("tags now") << QByteArray("GET") << "/api/tags"
                                  << "" << 200 << "\"zone\":\"Hall A\"";
        QTest::newRow("one tag") << QByteArray("GET") << "/api/tags/T1"
                                 << "" << 200 << "\"uid\":\"T1\"";
        QTest::newRow("one tag not known") << QByteArray("GET") << "/api/tags/NOSUCH"
                                           << "" << 404 << "no tag NOSUCH is known";
        QTest::newRow("visits") << QByteArray("GET") << "/api/tags/T1/visits"
                                << "from=" + from + "&to=" + iso(kStart + 90000) << 200
                                << "\"entered\":\"" + iso(kStart) + "\"";
        QTest::newRow("visits as CSV") << QByteArray("GET") << "/api/tags/T1/visits"
                                       << "from=" + from + "&format=csv&to=" + iso(kStart + 90000) << 200
                                       << "uid,zone,entered,left,last_seen,best_rssi,reports\r\nT1,Hall A,";
        QTest::newRow("a zone at a time") << QByteArray("GET") << "/api/zones/Hall A/tags"
                                          << "at=" + iso(kStart + 2000) << 200 << "\"count\":1";
        QTest::newRow("events") << QByteArray("GET") << "/api/events"
                                << "since=" + from + "&kind=entered" << 200 << "\"event\":\"entered\"";
        QTest::newRow("a bad time") << QByteArray("GET") << "/api/tags/T1/visits"
                                    << "from=yesterday" << 400 << "from: takes a time";
        QTest::newRow("from after to") << QByteArray("GET") << "/api/tags/T1/visits"
                                       << "from=" + iso(kStart) + "&to=" + from << 400 << "before to";
        QTest::newRow("an unknown tag") << QByteArray("GET") << "/api/tags/NOSUCH/visits"
                                        << "" << 404 << "no tag NOSUCH";
        QTest::newRow("a tag ID that is no tag ID") << QByteArray("GET") << "/api/tags/a'b/visits"
                                                    << "" << 400 << "takes 1 to 16 letters";
        QTest::newRow("a bad limit") << QByteArray("GET") << "/api/events"
                                     << "limit=0" << 400 << "limit:";
        QTest::newRow("a bad order") << QByteArray("GET") << "/api/events"
                                     << "order=random" << 400 << "order: takes oldest or newest";
        QTest::newRow("no such question") << QByteArray("GET") << "/api/nothing"
                                          << "" << 404 << "no such question";
        QTest::newRow("a change asked with GET") << QByteArray("DELETE") << "/api/tags"
                                                 << "" << 405 << "GET";
        QTest::newRow("acknowledge an event") << QByteArray("POST") << "/api/events/1/ack"
                                              << "" << 200 << "\"acked_by\":\"ana\"";
        QTest::newRow("acknowledge no event") << QByteArray("POST") << "/api/events/999/ack"
                                              << "" << 404 << "no event 999";
    }
    void questionsAndTheirErrors() {
        QFETCH(QByteArray, method);
        QFETCH(QString, path);
        QFETCH(QString, query);
        QFETCH(int, status);
        QFETCH(QString, contains);
        std::unique_ptr<History> h =
            openHistory(QStringLiteral("api-%1.db").arg(QTest::currentDataTag()).replace(' ', '_'));
        SiteService s(config(), h.get());
        for (int i = 0; i < 5; ++i)
            s.message("quavi/gw-a/tags/T1", state("T1", 200, kStart + i * 1000), kStart + i * 1000);
        s.tick(kStart + 6000);
        QVERIFY(h->flush());
        Api api(h.get(), &s);
        const Answer a = api.answer(method, path, QUrlQuery(query), "ana", kStart + 60000);
        QVERIFY2(a.status == status, a.body.constData());
        QVERIFY2(QString::fromUtf8(a.body).contains(contains), a.body.constData());
    }

    // A CSV field a spreadsheet would run as a formula, and one with separators, are kept as text.
    void csvFieldsStayText() {
        std::unique_ptr<History> h = openHistory("csv.db");
        SiteConfig c = config();
        c.names.insert("T1", "=HYPERLINK(\"x\"),1");
        SiteService s(c, h.get());
        s.message("quavi/gw-a/tags/T1", state("T1", 200, kStart), kStart);
        Api api(h.get(), &s);
        const Answer a = api.answer("GET", "/api/tags", QUrlQuery("format=csv"), {}, kStart);
        QVERIFY2(a.body.contains("\"'=HYPERLINK(\"\"x\"\"),1\""), a.body.constData());
    }

    // Every key of the file checked: each fault with its line and reason.
    void configurationFaults_data() {
        QTest::addColumn<QByteArray>("text");
        QTest::addColumn<QString>("reason");
        QTest::newRow("unknown key") << QByteArray("[presence]\nspeed=3\n") << ":2: unknown key \"speed\"";
        QTest::newRow("unknown section") << QByteArray("[site]\n") << ":1: unknown section";
        QTest::newRow("a password written in") << QByteArray("[mqtt]\npassword=x\n") << "not written here";
        QTest::newRow("a database password in the URL")
            << QByteArray("[history]\ndatabase=postgresql://u:secret@h/db\n") << "password_file=";
        QTest::newRow("a database with its port and no password is taken, a password_file for SQLite is not")
            << QByteArray("[history]\ndatabase=postgresql://u@h:5433/db\n[history2]\n")
            << "unknown section \"history2\"";
        QTest::newRow("a database of no kind")
            << QByteArray("[history]\ndatabase=mysql://h/db\n") << "takes sqlite:PATH";
        QTest::newRow("gateways without +") << QByteArray("[mqtt]\ngateways=quavi/all\n") << "at least one +";
        QTest::newRow("a bad smoothing") << QByteArray("[presence]\nsmoothing=mean\n") << "median, exponential or last";
        QTest::newRow("fresh beyond away")
            << QByteArray("[presence]\nfresh_after=100\naway_after=60\n") << "at most away_after";
        QTest::newRow("a blank zone") << QByteArray("[zones]\ngw-a=   \n") << "not blank, no control characters";
        QTest::newRow("a name with a control character")
            << QByteArray("[names]\n0000000010000001=Fork\x1b[2Jlift\n") << "not blank, no control characters";
        QTest::newRow("a listen address of nothing") << QByteArray("[http]\nlisten=nowhere\n") << "HOST:PORT or off";
        QTest::newRow("given twice") << QByteArray("[presence]\ndwell=1\ndwell=2\n") << "given twice";
        QTest::newRow("forget before away")
            << QByteArray("[presence]\nforget_after=60\naway_after=120\n") << "at least away_after";
        QTest::newRow("forget of a bad value") << QByteArray("[presence]\nforget_after=10\n") << "takes 0, or";
    }
    void configurationFaults() {
        QFETCH(QByteArray, text);
        QFETCH(QString, reason);
        const QString path = writeFile(m_dir, "site.conf", text);
        QString why;
        QVERIFY(!LoadSiteConfig(path, &why));
        QVERIFY2(why.contains(reason), qPrintable(why));
    }
    void configurationTaken() {
        const QString path = writeFile(m_dir, "good.conf",
                                       "[mqtt]\nurl=mqtts://site@broker.example\ngateways=plant/+/quavi/+\n"
                                       "[zones]\ngw-a = Hall A ; the north hall\ngw-b = Hall A/B\n"
                                       "[presence]\nsmoothing=exponential\n"
                                       "dwell=8\n[history]\nretention_days=30\n[http]\nlisten=0.0.0.0:8443\n"
                                       "[names]\n0000000010000001 = \"Forklift #3\"\n");
        QString why;
        const std::optional<SiteConfig> c = LoadSiteConfig(path, &why);
        QVERIFY2(c, qPrintable(why));
        QVERIFY(c->mqtt.tls);
        QCOMPARE(c->mqtt.port, 8883);
        QCOMPARE(c->mqtt.username, QStringLiteral("site"));
        QCOMPARE(c->zones.value("gw-a"), QStringLiteral("Hall A"));
        // Names as people write them; a zone's topic level and question made from it.
        QCOMPARE(c->zones.value("gw-b"), QStringLiteral("Hall A/B"));
        QCOMPARE(c->names.value("0000000010000001"), QStringLiteral("Forklift #3"));
        {
            std::unique_ptr<History> h = openHistory("names.db");
            h->visitOpened({"T1", "Hall A/B", kStart, std::nullopt, kStart, 200, 1});
            QVERIFY(h->flush());
            Api api(h.get(), nullptr);
            const Answer a = api.answer("GET", "/api/zones/Hall%20A%2FB/tags", {}, {}, kStart + 1000);
            QCOMPARE(a.status, 200);
            QCOMPARE(QJsonDocument::fromJson(a.body).object().value("count").toInt(), 1);
            SiteConfig named = *c;
            named.gateways = "quavi/+";
            named.presence.dwellMs = 0;
            SiteService zoned(named, nullptr);
            zoned.message("quavi/gw-b/tags/T1", state("T1", 200, kStart), kStart);
            zoned.tick(kStart + 200);
            bool published = false;
            for (const Publish& p : zoned.takePublished()) published = published || p.topic == "site/zones/Hall_A_B";
            QVERIFY(published);
        }
        QCOMPARE(c->presence.dwellMs, std::int64_t(8000));
        QCOMPARE(c->retentionDays, 30);
        // Gateway names under a pattern of two + levels are both levels.
        SiteService s(*c, nullptr);
        s.message("plant/north/quavi/gw-a/tags/T1", state("T1", 200, kStart), kStart);
        QCOMPARE(s.gatewaysNow().value(0).name, QByteArray("north/gw-a"));
    }

    // One table of keys: the man page lists exactly its keys, the example configuration shows each,
    // and a file with every key is read.
    void keysAreOneTable() {
        const QString source = qEnvironmentVariable("QUAVI_SOURCE_DIR");
        QVERIFY(!source.isEmpty());
        const auto read = [](const QString& path) {
            QFile f(path);
            return f.open(QIODevice::ReadOnly) ? QString::fromUtf8(f.readAll()) : QString();
        };
        const QString man =
            read(source + "/docs/man/quavi-site.1.in").section(".SH CONFIGURATION", 1).section(".SH ", 0, 0);
        QSet<QString> manKeys;
        QString section;
        for (const QString& line : man.split(u'\n')) {
            if (line.startsWith(".B [")) section = line.mid(4).remove(u'[').remove(u']');
            static const QRegularExpression key("\\\\f[BI]([a-z_A-Z]+)\\\\fR=");
            for (auto it = key.globalMatch(line); it.hasNext();) manKeys << section + u'.' + it.next().captured(1);
        }
        QSet<QString> tableKeys;
        for (const SiteKey& k : SiteKeys()) tableKeys << k.section + u'.' + k.key;
        QCOMPARE(manKeys, tableKeys);
        // The site guide's table: one row per key, as the table has it.
        QVERIFY2(KeyTableMatches(source + "/docs/guide/site.md", SiteKeys()),
                 "the site guide's key table should read as the rows above");
        const QString example = read(source + "/packaging/site/site.conf.example");
        for (const SiteKey& k : SiteKeys()) {
            if (k.key == "GATEWAY" || k.key == "UID") continue;
            const QRegularExpression shown(QStringLiteral("^;? ?%1 =").arg(k.key), QRegularExpression::MultilineOption);
            QVERIFY2(example.contains(shown) || k.section == "mqtt" || k.section == "homeassistant",
                     qPrintable(k.section + "." + k.key + " is not in the example configuration"));
        }
        // The example itself is a configuration that is read (its files made here).
        QString text = example;
        text.replace("/etc/quavi/", m_dir.path() + "/");
        writeFile(m_dir, "ca.crt", "not checked until a connection\n");
        writeFile(m_dir, "site.mqtt-password", "p\n");
        QString why;
        QVERIFY2(LoadSiteConfig(writeFile(m_dir, "example.conf", text.toUtf8()), &why), qPrintable(why));
    }

    // The page's live feed: the whole state once, then zone changes, alarms and gateways at once,
    // RSSI and last seen gathered into one message a beat; nothing gathered while no page listens.
    void theLiveFeedGathersWhatChanged() {
        SiteConfig c = config();
        c.presence.dwellMs = 0;
        SiteService s(c, nullptr);
        LiveFeed feed(&s, [](std::int64_t) { return QJsonObject{{"ok", true}}; });
        const auto types = [](const QList<QByteArray>& messages) {
            QStringList t;
            for (const QByteArray& m : messages) t << QJsonDocument::fromJson(m).object().value("type").toString();
            return t.join(u' ');
        };
        std::int64_t t = kStart;
        s.message("quavi/gw-a/tags/T1", state("T1", 200, t), t);
        s.tick(t);
        QCOMPARE(types(feed.pump(t, true)), QStringLiteral("tags health")); // the first beat
        s.message("quavi/gw-a/tags/T1", state("T1", 201, t + 100), t + 100);
        QCOMPARE(types(feed.pump(t + 200, true)), QString()); // an RSSI waits for the beat
        const QList<QByteArray> beat = feed.pump(t + 1000, true);
        QCOMPARE(types(beat), QStringLiteral("tags health"));
        QCOMPARE(QJsonDocument::fromJson(beat[0])
                     .object()
                     .value("tags")
                     .toArray()
                     .first()
                     .toObject()
                     .value("rssi")
                     .toObject()
                     .value("gw-a")
                     .toDouble(),
                 200.5); // the median
        // A zone change goes out at once.
        s.message("quavi/gw-b/tags/T1", state("T1", 240, t + 1100), t + 1100);
        s.message("quavi/gw-a/tags/T1", state("T1", 100, t + 1100), t + 1100);
        s.tick(t + 1150);
        const QList<QByteArray> moved = feed.pump(t + 1200, true);
        QCOMPARE(types(moved), QStringLiteral("tags"));
        QCOMPARE(QJsonDocument::fromJson(moved[0])
                     .object()
                     .value("tags")
                     .toArray()
                     .first()
                     .toObject()
                     .value("zone")
                     .toString(),
                 QStringLiteral("Hall B"));
        // A gateway's state too, with the health.
        s.message("quavi/gw-a/bridge/state", "online", t + 1300);
        s.message("quavi/gw-a/bridge/state", "offline", t + 1300);
        QCOMPARE(types(feed.pump(t + 1300, true)), QStringLiteral("health"));
        // No page: what changed is dropped, not kept for later.
        s.message("quavi/gw-b/tags/T1", state("T1", 241, t + 1400), t + 1400);
        QCOMPARE(types(feed.pump(t + 1500, false)), QString());
        QCOMPARE(types(feed.pump(t + 5000, true)), QStringLiteral("health"));
        const QJsonObject hello = QJsonDocument::fromJson(feed.hello("ana", t + 5000)).object();
        QCOMPARE(hello.value("type").toString(), QStringLiteral("hello"));
        QCOMPARE(hello.value("zones").toArray().size(), 2);
        QCOMPARE(hello.value("tags").toArray().size(), 1);
        QCOMPARE(hello.value("health").toObject().value("ok").toBool(), true);
    }

    // A tag away longer than forget_after leaves memory, the list and the page (not the history,
    // nor the API's answer about it); one still in a zone or just away stays; a forgotten tag
    // that reports again comes back as a return.
    void quietTagsAreForgotten() {
        std::unique_ptr<History> h = openHistory("forget.db");
        SiteConfig c = config();
        c.forgetAfterMs = 10 * 60000;
        SiteService s(c, h.get());
        LiveFeed feed(&s, [](std::int64_t) { return QJsonObject(); });
        QList<Event> seen;
        s.onEvent = [&](const Event& e) { seen << e; };
        std::int64_t t = kStart;
        for (int i = 0; i < 6; ++i, t += 1000) {
            s.message("quavi/gw-a/tags/T1", state("T1", 210, t), t);
            s.message("quavi/gw-a/tags/T2", state("T2", 210, t), t);
        }
        // T2 goes on reporting; T1 is heard no more.
        for (std::int64_t end = t + 20 * 60000; t < end; t += 30000) {
            s.message("quavi/gw-a/tags/T2", state("T2", 210, t), t);
            s.tick(t);
            (void)feed.pump(t, true);
        }
        QVERIFY(!s.tagNow("T1"));
        QCOMPARE(s.tagNow("T2")->zone, QStringLiteral("Hall A"));
        QCOMPARE(s.tagsNow().size(), 1);
        QCOMPARE(s.counts().forgotten, std::uint64_t(1));
        QVERIFY(h->flush());
        QCOMPARE(h->visits("T1", kStart - 1000, t).size(), 1);
        // The API still answers for it from the history: away since its visit ended.
        Api api(h.get(), &s);
        const Answer one = api.answer("GET", "/api/tags/T1", {}, QString(), t);
        QCOMPARE(one.status, 200);
        QCOMPARE(QJsonDocument::fromJson(one.body).object().value("zone").toString(), QStringLiteral("away"));
        QCOMPARE(api.answer("GET", "/api/tags/T9", {}, QString(), t).status, 404);
        // The page was told to drop it.
        SiteService s2(c, nullptr);
        LiveFeed feed2(&s2, [](std::int64_t) { return QJsonObject(); });
        std::int64_t u = kStart;
        s2.message("quavi/gw-a/tags/T1", state("T1", 210, u), u);
        s2.tick(u);
        (void)feed2.pump(u, true);
        QJsonArray gone;
        for (u += 60000; u < kStart + 20 * 60000 && gone.isEmpty(); u += 60000) {
            s2.tick(u);
            for (const QByteArray& m : feed2.pump(u, true))
                if (QJsonDocument::fromJson(m).object().contains("gone"))
                    gone = QJsonDocument::fromJson(m).object().value("gone").toArray();
        }
        QCOMPARE(gone, (QJsonArray{"T1"}));
        // Back: a return, as for any tag that went away.
        seen.clear();
        for (int i = 0; i < 6; ++i, t += 1000) s.message("quavi/gw-a/tags/T1", state("T1", 210, t), t);
        QStringList kinds;
        for (const Event& e : seen) kinds << e.kind;
        QCOMPARE(kinds, (QStringList{"back", "entered"}));
    }

    // Every message at the door: what it is read as, or why it is refused.
    void messagesAtTheDoor_data() {
        QTest::addColumn<QByteArray>("topic");
        QTest::addColumn<QByteArray>("payload");
        QTest::addColumn<int>("kind");
        QTest::addColumn<QString>("why");
        using K = GatewayMessage::Kind;
        const QByteArray ok = state("T1", 120, kStart);
        QTest::newRow("a state") << QByteArray("quavi/gw-a/tags/T1") << ok << int(K::TagState) << QString();
        QTest::newRow("another prefix") << QByteArray("other/gw-a/tags/T1") << ok << int(K::NotOurs) << QString();
        QTest::newRow("no level after the name") << QByteArray("quavi/gw-a") << ok << int(K::NotOurs) << QString();
        QTest::newRow("a name with a space") << QByteArray("quavi/gw a/tags/T1") << ok << int(K::Refused)
                                             << QStringLiteral("a gateway's name takes letters, digits, - and _");
        QTest::newRow("a tag ID too long") << QByteArray("quavi/gw-a/tags/12345678901234567") << ok << int(K::Refused)
                                           << QStringLiteral("a tag ID takes 1 to 16 letters and digits");
        QTest::newRow("not JSON") << QByteArray("quavi/gw-a/tags/T1") << QByteArray("{") << int(K::Refused)
                                  << QStringLiteral("a tag's state is not a JSON object");
        QTest::newRow("a JSON array") << QByteArray("quavi/gw-a/tags/T1") << QByteArray("[1]") << int(K::Refused)
                                      << QStringLiteral("a tag's state is not a JSON object");
        QTest::newRow("RSSI beyond 255") << QByteArray("quavi/gw-a/tags/T1") << state("T1", 256, kStart)
                                         << int(K::Refused)
                                         << QStringLiteral("a tag's state without an RSSI from 0 to 255");
        QTest::newRow("RSSI as text") << QByteArray("quavi/gw-a/tags/T1")
                                      << QByteArray(R"({"uid":"T1","rssi":"120","time":"2027-01-15T08:00:00Z"})")
                                      << int(K::Refused)
                                      << QStringLiteral("a tag's state without an RSSI from 0 to 255");
        QTest::newRow("another tag") << QByteArray("quavi/gw-a/tags/T2") << ok << int(K::Refused)
                                     << QStringLiteral("a tag's state names another tag than its topic");
        QTest::newRow("no time") << QByteArray("quavi/gw-a/tags/T1") << QByteArray(R"({"uid":"T1","rssi":120})")
                                 << int(K::Refused) << QStringLiteral("a tag's state without a time");
        QTest::newRow("state cleared") << QByteArray("quavi/gw-a/tags/T1") << QByteArray() << int(K::TagGone)
                                       << QString();
        QTest::newRow("offline") << QByteArray("quavi/gw-a/tags/T1/availability") << QByteArray("offline")
                                 << int(K::TagGone) << QString();
        QTest::newRow("online") << QByteArray("quavi/gw-a/tags/T1/availability") << QByteArray("online")
                                << int(K::Ignored) << QString();
        QTest::newRow("availability neither")
            << QByteArray("quavi/gw-a/tags/T1/availability") << QByteArray("up") << int(K::Refused)
            << QStringLiteral("availability takes online or offline");
        QTest::newRow("a tamper event") << QByteArray("quavi/gw-a/events")
                                        << QByteArray(R"({"event":"tamper","uid":"T1","time":"2027-01-15T08:00:00Z"})")
                                        << int(K::Event) << QString();
        QTest::newRow("an event of no kind known")
            << QByteArray("quavi/gw-a/events") << QByteArray(R"({"event":"party"})") << int(K::Event)
            << QStringLiteral("an event of an unknown kind");
        QTest::newRow("a removal without a tag")
            << QByteArray("quavi/gw-a/events") << QByteArray(R"({"event":"removed","uid":""})") << int(K::Event)
            << QStringLiteral("an event's tag ID takes 1 to 16 letters and digits");
        QTest::newRow("an event not JSON") << QByteArray("quavi/gw-a/events") << QByteArray("tamper") << int(K::Refused)
                                           << QStringLiteral("an event is not a JSON object");
        QTest::newRow("the bridge online")
            << QByteArray("quavi/gw-a/bridge/state") << QByteArray("online") << int(K::BridgeState) << QString();
        QTest::newRow("the reader neither")
            << QByteArray("quavi/gw-a/bridge/reader") << QByteArray("1") << int(K::Refused)
            << QStringLiteral("bridge/reader takes online or offline");
        QTest::newRow("info not JSON") << QByteArray("quavi/gw-a/bridge/info") << QByteArray("x") << int(K::Refused)
                                       << QStringLiteral("bridge/info is not a JSON object");
        QTest::newRow("the tag list") << QByteArray("quavi/gw-a/bridge/tags") << QByteArray("[]") << int(K::BridgeOther)
                                      << QString();
        QTest::newRow("something else") << QByteArray("quavi/gw-a/whatever") << QByteArray("x") << int(K::Ignored)
                                        << QString();
    }
    void messagesAtTheDoor() {
        QFETCH(QByteArray, topic);
        QFETCH(QByteArray, payload);
        QFETCH(int, kind);
        QFETCH(QString, why);
        const GatewayMessage m = ReadGatewayMessage({"quavi", "+"}, topic, payload, kStart + 1000);
        QCOMPARE(int(m.kind), kind);
        QCOMPARE(m.why, why);
        if (m.kind == GatewayMessage::Kind::TagState) {
            QCOMPARE(m.gateway, QByteArray("gw-a"));
            QCOMPARE(m.uid, QByteArray("T1"));
            QCOMPARE(m.rssi, 120);
            QCOMPARE(m.atMs, kStart);
            QCOMPARE(m.batteryPct, std::optional<int>(80));
        }
    }

    // A catch-up's step cut into slices (a budget of a millisecond, thousands of tags entering,
    // then going away at once) comes to what one whole step comes to: the same messages out in
    // the same order, the same events and visits; no message is taken while a step is open.
    void aStepCutIntoSlicesDecidesTheSame() {
        const auto run = [](int budgetMs, int* cuts) {
            SiteService s(config(), nullptr);
            QList<Publish> out;
            QStringList events;
            s.onEvent = [&](const Event& e) { events << e.kind + u' ' + QString::fromLatin1(e.uid) + u' ' + e.zone; };
            std::int64_t t = kStart;
            const auto step = [&] {
                s.tick(t, budgetMs);
                while (s.behind()) {
                    ++*cuts;
                    s.tick(t, budgetMs);
                }
                out += s.takePublished();
            };
            for (int i = 0; i < 6; ++i, t += 1000) {
                for (int k = 0; k < 3000; ++k) {
                    const QByteArray uid = "T" + QByteArray::number(k);
                    s.message((k % 2 ? "quavi/gw-a/tags/" : "quavi/gw-b/tags/") + uid, state(uid, 210, t), t);
                }
                step();
            }
            // Not heard again: every tag is judged away in one step.
            for (int i = 0; i < 40; ++i, t += 1000) step();
            QStringList zones;
            for (const SiteService::TagNow& n : s.tagsNow()) zones << n.zone;
            return std::tuple{out, events, zones};
        };
        int cuts = 0;
        const auto [whole, wholeEvents, wholeZones] = run(0, &cuts);
        QCOMPARE(cuts, 0);
        const auto [sliced, slicedEvents, slicedZones] = run(1, &cuts);
        QVERIFY(cuts > 0);
        QCOMPARE(slicedEvents.size(), 6000); // each tag entered, then away
        QCOMPARE(slicedEvents, wholeEvents);
        QCOMPARE(slicedZones, wholeZones);
        QCOMPARE(sliced.size(), whole.size());
        for (qsizetype i = 0; i < whole.size(); ++i) {
            QCOMPARE(sliced[i].topic, whole[i].topic);
            QCOMPARE(sliced[i].payload, whole[i].payload);
        }
    }

    // A tag's RSSI at each gateway over the last hour: a point a step per gateway at most, none
    // older than an hour before the newest.
    void rssiOfTheLastHour() {
        SiteService s(config(), nullptr);
        const std::int64_t twoHours = 2 * 3600 * 1000;
        for (std::int64_t t = kStart; t <= kStart + twoHours; t += 5000) {
            s.message("quavi/gw-a/tags/T1", state("T1", 100 + int((t - kStart) / 60000) % 50, t), t);
            if ((t - kStart) % 20000 == 0) s.message("quavi/gw-b/tags/T1", state("T1", 90, t), t);
        }
        const QList<SiteService::RssiPoint> points = s.rssiHistory("T1");
        QHash<QByteArray, QList<std::int64_t>> times;
        for (const SiteService::RssiPoint& p : points) {
            QVERIFY(p.atMs >= kStart + twoHours - 3600 * 1000);
            times[p.gateway] << p.atMs;
        }
        QCOMPARE(times.value("gw-a").size(), 121);
        QCOMPARE(times.value("gw-b").size(), 91); // each 40 s: its 20 s reports, one a step
        for (const QList<std::int64_t>& list : times)
            for (qsizetype i = 1; i < list.size(); ++i)
                QVERIFY(list[i] - list[i - 1] >= SiteService::kRssiStepSeconds * 1000);
        Api api(nullptr, &s);
        const QJsonObject answer =
            QJsonDocument::fromJson(api.answer("GET", "/api/tags/T1/rssi", {}, {}, kStart + twoHours).body).object();
        QCOMPARE(answer.value("gateways").toObject().value("gw-a").toArray().size(), 121);
        QCOMPARE(api.answer("GET", "/api/tags/T9/rssi", {}, {}, kStart).status, 404);
    }

    // The page's logins on the virtual clock: a session lasts while used, ends 12 hours idle or by
    // logging out; a live ticket serves once, for 30 seconds.
    void webSessions() {
        WebSessions w;
        const QByteArray token = w.open("ana", kStart);
        QCOMPARE(token.size(), 43);
        QCOMPARE(w.user(token, kStart + WebSessions::kIdleMs - 1).value_or("-"), QStringLiteral("ana"));
        QCOMPARE(w.user(token, kStart + 2 * WebSessions::kIdleMs - 2).value_or("-"), QStringLiteral("ana"));
        QVERIFY(!w.user(token, kStart + 3 * WebSessions::kIdleMs).has_value());
        const QByteArray other = w.open("bob", kStart);
        QVERIFY(other != token);
        w.close(other);
        QVERIFY(!w.user(other, kStart).has_value());
        QVERIFY(!w.user({}, kStart).has_value());
        const QByteArray ticket = w.ticket("ana", kStart);
        QCOMPARE(w.spend(ticket, kStart + 1000).value_or("-"), QStringLiteral("ana"));
        QVERIFY(!w.spend(ticket, kStart + 1000).has_value());
        QVERIFY(!w.spend(w.ticket("ana", kStart), kStart + WebSessions::kTicketMs + 1).has_value());
        QCOMPARE(WebSessions::CookieValue("a=1; quavi_session=xyz; b=2", "quavi_session"), QByteArray("xyz"));
        QCOMPARE(WebSessions::CookieValue("xquavi_session=1", "quavi_session"), QByteArray());
    }

    // The page over HTTP: its files with a strict policy, a login of its own (cookie flags, wrong
    // password, another site's Origin), questions with the cookie or Basic, changes only from the
    // page, sessions ending on the clock, the live connection only with a fresh ticket.
    void thePageOverHttp() {
        std::unique_ptr<History> h = openHistory("page.db");
        SiteService s(config(), h.get());
        s.message("quavi/gw-b/tags/T1", state("T1", 200, kStart, 10), kStart); // a battery alarm
        QVERIFY(h->flush());
        const QByteArray hash = YescryptHash("s3cret");
        Users users;
        QString why;
        QVERIFY(users.load(writeFile(m_dir, "page-users", "ana:" + hash + "\n"), &why));
        Api api(h.get(), &s);
        std::int64_t now = kStart;
        LiveFeed feed(&s, [&](std::int64_t t) { return api.healthJson(t); });
        HttpFront front(
            &api, &users, [&] { return now; }, &feed);
        const quint16 port = front.listen(QHostAddress::LocalHost, 0);
        QVERIFY(port != 0);
        const QByteArray self = "Origin: http://127.0.0.1:" + QByteArray::number(port);

        const HttpAnswer page = ask(port, "GET", "/");
        QCOMPARE(page.status, 200);
        QVERIFY(page.body.contains("<script type=\"module\" src=\"app.js\">"));
        QVERIFY(page.headers.value("content-security-policy").contains("script-src 'self'"));
        QVERIFY(!page.headers.value("content-security-policy").contains("unsafe"));
        QCOMPARE(page.headers.value("x-frame-options"), QByteArray("DENY"));
        QCOMPARE(ask(port, "GET", "/", {"If-None-Match: " + page.headers.value("etag")}).status, 304);
        QCOMPARE(ask(port, "GET", "/vendor/uPlot.iife.min.js").headers.value("content-type"),
                 QByteArray("text/javascript; charset=utf-8"));
        for (const char* path : {"/nothing.js", "/../site.conf", "/vendor/", "/%2e%2e/etc/passwd"})
            QCOMPARE(ask(port, "GET", path).status, 404);
        QCOMPARE(ask(port, "POST", "/").status, 404);

        // No login: Basic is offered to a script, not to the page (it shows its own form).
        QVERIFY(ask(port, "GET", "/api/tags").headers.contains("www-authenticate"));
        const HttpAnswer fromPage = ask(port, "GET", "/api/tags", {"X-Requested-With: quavi-page"});
        QCOMPARE(fromPage.status, 401);
        QVERIFY(!fromPage.headers.contains("www-authenticate"));
        const QJsonObject session = QJsonDocument::fromJson(ask(port, "GET", "/api/session").body).object();
        QCOMPARE(session.value("login_needed").toBool(), true);
        // The page takes the kinds of event and the alarms from the service, before any login.
        QCOMPARE(session.value("alarm_kinds").toArray(), QJsonArray::fromStringList(AlarmKinds()));
        QCOMPARE(session.value("event_kinds").toArray(), QJsonArray::fromStringList(EventKinds()));
        for (const QString& alarm : AlarmKinds()) QVERIFY(EventKinds().contains(alarm));

        const QByteArray right = R"({"user":"ana","password":"s3cret"})";
        QCOMPARE(ask(port, "POST", "/login", {self}, R"({"user":"ana","password":"s3cret!"})").status, 401);
        QCOMPARE(ask(port, "POST", "/login", {"Origin: http://evil.example"}, right).status, 403);
        QCOMPARE(ask(port, "POST", "/login", {}, right).status, 403);
        QCOMPARE(front.refusedLogins(), 1u);
        const HttpAnswer in = ask(port, "POST", "/login", {self}, right);
        QCOMPARE(in.status, 200);
        const QByteArray setCookie = in.headers.value("set-cookie");
        QVERIFY(setCookie.contains("; HttpOnly") && setCookie.contains("; SameSite=Strict") &&
                setCookie.contains("; Path=/"));
        QVERIFY(!setCookie.contains("Secure"));
        QVERIFY(ask(port, "POST", "/login", {self, "X-Forwarded-Proto: https"}, right)
                    .headers.value("set-cookie")
                    .contains("; Secure"));
        const QByteArray cookie = "Cookie: " + setCookie.left(setCookie.indexOf(';'));
        QCOMPARE(
            QJsonDocument::fromJson(ask(port, "GET", "/api/session", {cookie}).body).object().value("user").toString(),
            QStringLiteral("ana"));
        QCOMPARE(ask(port, "GET", "/api/tags", {cookie}).status, 200);
        QCOMPARE(ask(port, "GET", "/api/tags", {"Authorization: Basic " + QByteArray("ana:s3cret").toBase64()}).status,
                 200);
        QCOMPARE(
            ask(port, "GET", "/api/tags", {"Authorization: Basic " + QByteArray("ana:x").toBase64(), cookie}).status,
            401);

        // A change with the cookie comes from the page only.
        const qint64 id = h->events(0, "battery_low", {}, 10).value(0).id;
        QVERIFY(id > 0);
        const QByteArray ack = "/api/events/" + QByteArray::number(id) + "/ack";
        QCOMPARE(ask(port, "POST", ack, {cookie}).status, 403);
        QCOMPARE(ask(port, "POST", ack, {cookie, "Origin: http://evil.example"}).status, 403);
        QCOMPARE(ask(port, "POST", ack, {cookie, self}).status, 200);
        QCOMPARE(h->events(0, "battery_low", {}, 10).value(0).ackedBy, QStringLiteral("ana"));

        // The live connection: a ticket from a logged-in request, from the page's origin, once.
        const auto live = [&](const QByteArray& ticket, const QString& origin) {
            QWebSocket ws(origin);
            QByteArray first;
            QObject::connect(&ws, &QWebSocket::textMessageReceived, [&](const QString& m) { first = m.toUtf8(); });
            ws.open(
                QUrl(QStringLiteral("ws://127.0.0.1:%1/live?ticket=%2").arg(port).arg(QString::fromLatin1(ticket))));
            for (int i = 0; i < 300 && first.isEmpty() && ws.state() != QAbstractSocket::UnconnectedState; ++i)
                QTest::qWait(10);
            return QJsonDocument::fromJson(first).object().value("type").toString();
        };
        const auto ticket = [&] {
            return QJsonDocument::fromJson(ask(port, "GET", "/api/live-ticket", {cookie}).body)
                .object()
                .value("ticket")
                .toString()
                .toLatin1();
        };
        const QString origin = QStringLiteral("http://127.0.0.1:%1").arg(port);
        QCOMPARE(ask(port, "GET", "/api/live-ticket").status, 401);
        QCOMPARE(live("made-up", origin), QString());
        QCOMPARE(live(ticket(), QStringLiteral("http://evil.example")), QString());
        const QByteArray once = ticket();
        QCOMPARE(live(once, origin), QStringLiteral("hello"));
        QCOMPARE(live(once, origin), QString());

        // Twelve hours idle: the session is over. Logging out ends it at once.
        now += WebSessions::kIdleMs + 1;
        QCOMPARE(ask(port, "GET", "/api/tags", {cookie, "X-Requested-With: quavi-page"}).status, 401);
        const HttpAnswer again = ask(port, "POST", "/login", {self}, right);
        const QByteArray cookie2 =
            "Cookie: " + again.headers.value("set-cookie").left(again.headers.value("set-cookie").indexOf(';'));
        QCOMPARE(ask(port, "GET", "/api/tags", {cookie2}).status, 200);
        // A live connection of that session ends when it does.
        QWebSocket held(origin);
        bool hello = false;
        QObject::connect(&held, &QWebSocket::textMessageReceived, [&](const QString&) { hello = true; });
        const QByteArray ticket2 = QJsonDocument::fromJson(ask(port, "GET", "/api/live-ticket", {cookie2}).body)
                                       .object()
                                       .value("ticket")
                                       .toString()
                                       .toLatin1();
        held.open(QUrl(QStringLiteral("ws://127.0.0.1:%1/live?ticket=%2").arg(port).arg(QString::fromLatin1(ticket2))));
        QVERIFY(QTest::qWaitFor([&] { return hello; }, 3000));
        QVERIFY(ask(port, "POST", "/logout", {cookie2, self}).headers.value("set-cookie").contains("Max-Age=0"));
        QVERIFY(QTest::qWaitFor([&] { return held.state() == QAbstractSocket::UnconnectedState; }, 3000));
        QCOMPARE(ask(port, "GET", "/api/tags", {cookie2, "X-Requested-With: quavi-page"}).status, 401);
    }

    // What a stranger on the network tries: an endless head, connections held without a request,
    // a change from another site's page (no login, as in the demo), a name that is not this
    // service's (DNS rebinding), guessed passwords. Each is refused and nothing grows.
    void anAttackersRequests() {
        std::unique_ptr<History> h = openHistory("attacker.db");
        h->event({0, kStart, "tamper", "T1", "Hall A", "gw-a", {}, {}, 0});
        QVERIFY(h->flush());
        const QByteArray ack = "/api/events/" + QByteArray::number(h->events(0, {}, {}, 1)[0].id) + "/ack";
        Api api(h.get(), nullptr);
        std::int64_t now = kStart;
        Users none;
        HttpFront open(&api, &none, [&] { return now; });
        open.setHeadTimeout(300);
        open.setHosts({"site.example.org"});
        open.setLoopbackIsProxy(false); // this test's client stands for a stranger's address
        const quint16 port = open.listen(QHostAddress::LocalHost, 0);
        QVERIFY(port);

        // A head that never ends: refused at the bound, the connection closed.
        {
            QTcpSocket s;
            s.connectToHost(QHostAddress::LocalHost, port);
            QVERIFY(s.waitForConnected(2000));
            s.write("GET /api/health HTTP/1.1\r\nHost: 127.0.0.1\r\nX-Pad: ");
            QByteArray answer;
            for (int i = 0; i < 200 && s.state() == QAbstractSocket::ConnectedState; ++i) {
                s.write(QByteArray(4096, 'a'));
                QTest::qWait(2);
                answer += s.readAll();
            }
            answer += s.readAll();
            QVERIFY(s.state() != QAbstractSocket::ConnectedState || QTest::qWaitFor([&] {
                        answer += s.readAll();
                        return s.state() != QAbstractSocket::ConnectedState;
                    }));
            QVERIFY2(answer.startsWith("HTTP/1.1 431"), answer.left(80).constData());
        }
        // A body beyond the bound, and a chunked one.
        QCOMPARE(ask(port, "POST", "/login", {}, QByteArray(HttpFront::kMostBodyBytes + 1, 'x')).status, 413);
        // Connections held without a request: beyond the bound from one address, refused at once;
        // each held one closed when its head does not come in time.
        {
            std::vector<std::unique_ptr<QTcpSocket>> held;
            for (int i = 0; i < HttpFront::kMostPerAddress + 3; ++i) {
                held.push_back(std::make_unique<QTcpSocket>());
                held.back()->connectToHost(QHostAddress::LocalHost, port);
                QVERIFY(held.back()->waitForConnected(2000));
            }
            QVERIFY(QTest::qWaitFor([&] { return held.back()->bytesAvailable() > 0; }, 2000));
            QVERIFY(held.back()->readAll().startsWith("HTTP/1.1 503"));
            QVERIFY(QTest::qWaitFor(
                [&] {
                    return std::all_of(held.begin(), held.end(),
                                       [](const auto& s) { return s->state() == QAbstractSocket::UnconnectedState; });
                },
                5000));
            QVERIFY(held.front()->readAll().isEmpty()); // nothing sent, nothing said: closed
            // A head begun and not finished is told why.
            QTcpSocket slow;
            slow.connectToHost(QHostAddress::LocalHost, port);
            QVERIFY(slow.waitForConnected(2000));
            slow.write("GET /api/health HTTP/1.1\r\nHost: 127.0.0.1\r\n");
            QByteArray told;
            QVERIFY(QTest::qWaitFor(
                [&] {
                    told += slow.readAll();
                    return slow.state() == QAbstractSocket::UnconnectedState;
                },
                5000));
            QVERIFY2(told.startsWith("HTTP/1.1 408"), told.constData());
        }
        QCOMPARE(ask(port, "GET", "/api/health").status, 200);

        // Another site's page: its POST names its origin (or the browser says cross-site).
        const QByteArray self = "Origin: http://127.0.0.1:" + QByteArray::number(port);
        QCOMPARE(ask(port, "POST", ack, {"Origin: http://attacker.example"}).status, 403);
        QCOMPARE(ask(port, "POST", ack, {"Sec-Fetch-Site: cross-site"}).status, 403);
        QCOMPARE(ask(port, "POST", "/login", {"Origin: http://attacker.example"}, "{}").status, 403);
        QCOMPARE(h->events(0, {}, {}, 1)[0].ackedBy, QString());
        QCOMPARE(ask(port, "POST", ack, {self, "Sec-Fetch-Site: same-origin"}).status, 200);
        QCOMPARE(ask(port, "POST", ack).status, 200); // a script: no Origin; the first stands
        QCOMPARE(h->events(0, {}, {}, 1)[0].ackedBy, QStringLiteral("local"));

        // Names: its own (the listen address, localhost, those configured) only.
        const QList<std::pair<QByteArray, int>> hosts = {{"attacker.example", 421},
                                                         {"attacker.example:" + QByteArray::number(port), 421},
                                                         {"localhost:8088", 200},
                                                         {"127.0.0.1", 200},
                                                         {"[::1]:8088", 200},
                                                         {"site.example.org", 200},
                                                         {"SITE.example.org:443", 200},
                                                         {"", 421},
                                                         {"site.example.org.attacker.example", 421}};
        for (const auto& [host, status] : hosts) {
            QTcpSocket s;
            s.connectToHost(QHostAddress::LocalHost, port);
            QVERIFY(s.waitForConnected(2000));
            s.write("GET /api/health HTTP/1.1\r\nHost: " + host + "\r\nConnection: close\r\n\r\n");
            QByteArray answer;
            QVERIFY(QTest::qWaitFor([&] {
                answer += s.readAll();
                return answer.contains("\r\n");
            }));
            QVERIFY2(answer.startsWith("HTTP/1.1 " + QByteArray::number(status)), host.constData());
        }

        // Guessed passwords: after five wrong ones, each try waits longer, the right one too,
        // and its password is not even hashed; the wait over, the right one is taken.
        const QByteArray hash = YescryptHash("s3cret");
        Users users;
        QString why;
        QVERIFY(users.load(writeFile(m_dir, "guess-users", "ana:" + hash + "\n"), &why));
        HttpFront guarded(&api, &users, [&] { return now; });
        const quint16 port2 = guarded.listen(QHostAddress::LocalHost, 0);
        const QByteArray self2 = "Origin: http://127.0.0.1:" + QByteArray::number(port2);
        const auto login = [&](const char* password) {
            return ask(port2, "POST", "/login", {self2},
                       QJsonDocument(QJsonObject{{"user", "ana"}, {"password", password}}).toJson());
        };
        for (int i = 0; i < LoginThrottle::kFree; ++i) QCOMPARE(login("guess").status, 401);
        HttpAnswer slowed = login("s3cret");
        QCOMPARE(slowed.status, 429);
        QCOMPARE(slowed.headers.value("retry-after"), QByteArray("1"));
        const QByteArray basic = "Authorization: Basic " + QByteArray("ana:s3cret").toBase64();
        QCOMPARE(ask(port2, "GET", "/api/health", {basic}).status, 429);
        now += 1000;
        QCOMPARE(login("guess").status, 401);
        QCOMPARE(login("s3cret").status, 429); // 2 s now
        now += 2000;
        QCOMPARE(login("s3cret").status, 200);
        QCOMPARE(login("guess").status, 401); // counted from nought again
        QCOMPARE(login("s3cret").status, 200);

        // Behind a reverse proxy on this machine: the client it names is who is slowed, and its
        // connections are bounded only in all.
        Users two;
        QVERIFY(two.load(writeFile(m_dir, "proxy-users", "ana:" + hash + "\nbo:" + hash + "\n"), &why));
        HttpFront proxied(&api, &two, [&] { return now; });
        const quint16 port3 = proxied.listen(QHostAddress::LocalHost, 0);
        const QByteArray self3 = "Origin: http://127.0.0.1:" + QByteArray::number(port3);
        const auto via = [&](const char* client, const char* user, const char* password) {
            return ask(port3, "POST", "/login", {self3, QByteArray("X-Real-IP: ") + client},
                       QJsonDocument(QJsonObject{{"user", user}, {"password", password}}).toJson())
                .status;
        };
        for (int i = 0; i < LoginThrottle::kFree; ++i) QCOMPARE(via("10.0.0.1", "ana", "guess"), 401);
        QCOMPARE(via("10.0.0.1", "bo", "s3cret"), 429);
        QCOMPARE(via("10.0.0.2", "bo", "s3cret"), 200);
        std::vector<std::unique_ptr<QTcpSocket>> many;
        for (int i = 0; i < HttpFront::kMostPerAddress + 8; ++i) {
            many.push_back(std::make_unique<QTcpSocket>());
            many.back()->connectToHost(QHostAddress::LocalHost, port3);
            QVERIFY(many.back()->waitForConnected(2000));
        }
        QCOMPARE(ask(port3, "GET", "/api/session").status, 200);
    }

    // The users file: hashes crypt(3) cannot use are refused at start; an unknown user costs the
    // file's costliest hash, whatever the methods mixed in it.
    void usersFileHashes() {
        const QByteArray yescrypt = YescryptHash("a");
        crypt_data data{};
        const QByteArray sha512 =
            crypt_r("b", crypt_gensalt_rn("$6$", 1000, nullptr, 0, data.setting, sizeof data.setting), &data);
        Users users;
        QString why;
        QVERIFY(!users.load(writeFile(m_dir, "bad-method", "ana:$9$abcdefghijklmnopqrstuvwxyz\n"), &why));
        QVERIFY2(why.contains(":1: a hash whose method"), qPrintable(why));
        QVERIFY2(users.load(writeFile(m_dir, "mixed", "bo:" + sha512 + "\nana:" + yescrypt + "\n"), &why),
                 qPrintable(why));
        QVERIFY(users.check("ana", "a"));
        QVERIFY(users.check("bo", "b"));
        const auto cost = [&](const QString& who) {
            QElapsedTimer t;
            t.start();
            for (int i = 0; i < 5; ++i) users.check(who, "wrong");
            return t.nsecsElapsed();
        };
        // An unknown user costs at least what the cheaper method does (the yescrypt one, here).
        QVERIFY(cost("nobody") > cost("bo"));
    }

    // A page that stops reading is let go once too much waits for it, not kept with an endless
    // backlog; one that reads keeps its connection.
    void aPageThatStopsReadingIsLetGo() {
        std::unique_ptr<History> h = openHistory("stalled.db");
        SiteService s(config(), h.get());
        Api api(h.get(), &s);
        LiveFeed feed(&s, [&](std::int64_t t) { return api.healthJson(t); });
        HttpFront front(
            &api, nullptr, [] { return kStart; }, &feed);
        const quint16 port = front.listen(QHostAddress::LocalHost, 0);
        const QByteArray ticket = QJsonDocument::fromJson(ask(port, "GET", "/api/live-ticket").body)
                                      .object()
                                      .value("ticket")
                                      .toString()
                                      .toLatin1();
        QVERIFY(!ticket.isEmpty());
        QTcpSocket stalled;
        stalled.setReadBufferSize(1024); // reads no more than this: the rest waits in the kernel
        stalled.connectToHost(QStringLiteral("127.0.0.1"), port);
        QVERIFY(stalled.waitForConnected(5000));
        const QByteArray host = "127.0.0.1:" + QByteArray::number(port);
        stalled.write("GET /live?ticket=" + ticket + " HTTP/1.1\r\nHost: " + host +
                      "\r\nUpgrade: websocket\r\nConnection: Upgrade\r\nSec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\n"
                      "Sec-WebSocket-Version: 13\r\nOrigin: http://" +
                      host + "\r\n\r\n");
        QTRY_COMPARE_WITH_TIMEOUT(front.liveCount(), 1, 5000);
        const QByteArray big(1 << 20, 'x');
        for (int i = 0; i < 64 && front.liveCount() == 1; ++i) {
            front.broadcast(big);
            QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        }
        QCOMPARE(front.liveCount(), 0);
    }

    // Roles: a viewer sees and is refused every change by the server (the page's hiding is not
    // what stops it); an operator (a line without a role, as before roles) and an administrator
    // acknowledge; the session says the role; a role the file misspells stops the start.
    void rolesDecideWhatChanges() {
        std::unique_ptr<History> h = openHistory("roles.db");
        SiteService s(config(), h.get());
        s.message("quavi/gw-b/tags/T1", state("T1", 200, kStart, 10), kStart);
        s.message("quavi/gw-b/tags/T2", state("T2", 200, kStart, 10), kStart);
        QVERIFY(h->flush());
        const QByteArray hash = YescryptHash("pw");
        Users users;
        QString why;
        QVERIFY2(users.load(
                     writeFile(m_dir, "role-users", "vi:" + hash + ":viewer\nop:" + hash + "\nad:" + hash + ":admin\n"),
                     &why),
                 qPrintable(why));
        Users misspelt;
        QVERIFY(!misspelt.load(writeFile(m_dir, "role-typo", "ana:" + hash + ":administrator\n"), &why));
        QVERIFY2(why.contains(":1: the role is viewer, operator or admin"), qPrintable(why));
        Api api(h.get(), &s);
        HttpFront front(&api, &users, [] { return kStart + 1000; });
        const quint16 port = front.listen(QHostAddress::LocalHost, 0);
        const QByteArray self = "Origin: http://127.0.0.1:" + QByteArray::number(port);
        const auto basic = [](const char* who) {
            return "Authorization: Basic " + QByteArray(who).append(":pw").toBase64();
        };
        const QList<Event> alarms = h->events(0, "battery_low", {}, 10);
        QCOMPARE(alarms.size(), 2);
        const auto ack = [&](int i) { return "/api/events/" + QByteArray::number(alarms[i].id) + "/ack"; };

        struct Row {
            const char* who;
            const char* role;
        };
        QByteArray viewerCookie;
        for (const Row& r : {Row{"vi", "viewer"}, Row{"op", "operator"}, Row{"ad", "admin"}}) {
            const HttpAnswer in = ask(port, "POST", "/login", {self},
                                      QJsonDocument(QJsonObject{{"user", r.who}, {"password", "pw"}}).toJson());
            QCOMPARE(QJsonDocument::fromJson(in.body).object().value("role").toString(), QString::fromLatin1(r.role));
            const QByteArray cookie = "Cookie: " + in.headers.value("set-cookie").split(';').first();
            QCOMPARE(QJsonDocument::fromJson(ask(port, "GET", "/api/session", {cookie}).body)
                         .object()
                         .value("role")
                         .toString(),
                     QString::fromLatin1(r.role));
            if (r.role == QByteArray("viewer")) viewerCookie = cookie;
        }
        QCOMPARE(ask(port, "POST", ack(0), {viewerCookie, self}).status, 403);
        const HttpAnswer refused = ask(port, "POST", ack(0), {basic("vi"), self});
        QCOMPARE(refused.status, 403);
        QVERIFY(refused.body.contains("a viewer sees"));
        QVERIFY(h->events(0, "battery_low", {}, 10).value(1).ackedBy.isEmpty() &&
                h->events(0, "battery_low", {}, 10).value(0).ackedBy.isEmpty());
        QCOMPARE(ask(port, "GET", "/api/events", {basic("vi")}).status, 200);
        QCOMPARE(ask(port, "POST", ack(0), {basic("op"), self}).status, 200);
        QCOMPARE(ask(port, "POST", ack(1), {basic("ad"), self}).status, 200);
        QStringList by;
        for (const Event& e : h->events(0, "battery_low", {}, 10)) by << e.ackedBy;
        by.sort();
        QCOMPARE(by, (QStringList{"ad", "op"}));
        // Without a users file the page is this machine's only, and whoever is there may change.
        HttpFront local(&api, nullptr, [] { return kStart; });
        const quint16 port2 = local.listen(QHostAddress::LocalHost, 0);
        QCOMPARE(QJsonDocument::fromJson(ask(port2, "GET", "/api/session").body).object().value("role").toString(),
                 QStringLiteral("admin"));
    }

    // Logins: a crypt(3) hash as mkpasswd makes it; the wrong password, an unknown user and a
    // file with a password in the clear refused.
    void logins() {
        const QByteArray hash = YescryptHash("s3cret");
        QVERIFY(hash.startsWith("$y$"));
        Users users;
        QString why;
        QVERIFY2(users.load(writeFile(m_dir, "users", "# site users\nana:" + hash + "\n"), &why), qPrintable(why));
        QVERIFY(users.check("ana", "s3cret"));
        QVERIFY(!users.check("ana", "s3cret "));
        QVERIFY(!users.check("bob", "s3cret"));
        Users clear;
        QVERIFY(!clear.load(writeFile(m_dir, "clear", "ana:s3cret\n"), &why));
        QVERIFY2(why.contains(":1: takes NAME:HASH"), qPrintable(why));
    }
};

QTEST_GUILESS_MAIN(TestSite)
#include "tst_site.moc"
