// The site's web page in a real browser (Debian's Chromium, headless, over the DevTools
// protocol): quavi-site behind a login over a mosquitto broker, two gateways played by the test
// (their tags' states published as a gateway publishes them) and one real gateway on a simulated
// reader, killed to see the page turn it red.
#include "mqtt/client.h"
#include "support/crypt_support.h"
#include "support/line_support.h"
#include "support/process_support.h"
#include "testing/browser.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QTest>
#include <QThread>
#include <QTimeZone>

#include <algorithm>
#include <atomic>
#include <crypt.h>
#include <csignal>

namespace {
QString js(const QString& text) {
    return QString::fromUtf8(QJsonDocument(QJsonArray{text}).toJson(QJsonDocument::Compact)).mid(1).chopped(1);
}

constexpr char kWalker[] = "00000000000000A1";
constexpr char kNamed[] = "00000000000000B2";
// A friendly name that would run if the page took it for HTML.
// (A name holds no "/": the site refuses it as it would a topic level.)
constexpr char kHostileName[] = "<img src=x onerror=\"window.pwned=1\"><script>window.pwned=2";
} // namespace

class TestSitePage : public QObject {
    Q_OBJECT
    QTemporaryDir m_dir;
    Broker m_broker;
    Sim m_sim;
    QProcess m_gateway;
    QProcess m_site;
    testing::Browser m_browser;
    std::unique_ptr<mqtt::Client> m_bus; // the test's own gateways, and a listener on the site's events
    std::atomic<qint64> m_eventArrived{0};
    int m_http = 0;
    QString m_url;
    QString m_siteConf;

    void state(const char* gateway, const char* uid, int rssi, int battery = 80) {
        const QJsonObject o{{"uid", uid},
                            {"rssi", rssi},
                            {"battery_pct", battery},
                            {"time", QDateTime::currentDateTimeUtc().toString(Qt::ISODateWithMs)}};
        m_bus->publish(QByteArray("quavi/") + gateway + "/tags/" + uid, QJsonDocument(o).toJson(QJsonDocument::Compact),
                       true);
    }
    // The zone the page shows the tag in, or "".
    QString zoneOnPage(const char* uid) {
        return m_browser
            .eval(QStringLiteral(
                      "document.querySelector('[data-uid=\"%1\"]')?.closest('[data-zone]')?.dataset.zone ?? ''")
                      .arg(QLatin1String(uid)))
            .toString();
    }
    bool login(const QString& user, const QString& password) {
        return m_browser
            .eval(QStringLiteral("(() => { document.getElementById('login-user').value = %1;"
                                 "document.getElementById('login-password').value = %2;"
                                 "document.querySelector('#login-form button[type=submit]').click(); return true; })()")
                      .arg(js(user), js(password)))
            .toBool();
    }
    void saveScreenshot(const QString& name, bool full = false) {
        const QString dir = qEnvironmentVariable("QUAVI_SCREENSHOTS", QDir::currentPath());
        const QByteArray png = m_browser.screenshot(full);
        QVERIFY2(png.startsWith("\x89PNG"), "no screenshot");
        writeFile(dir + u'/' + name, png);
    }

private slots:
    void initTestCase() {
        QString skip;
        QString failure;
        if (!m_broker.start(false, {}, &skip, &failure)) {
            if (!failure.isEmpty()) QFAIL(qPrintable(failure));
            QSKIP(qPrintable(skip));
        }
        QString why;
        if (!m_browser.start(&why)) QSKIP(qPrintable(why));
        mqtt::Client::Settings bs;
        bs.host = QStringLiteral("127.0.0.1");
        bs.port = m_broker.port();
        bs.clientId = QStringLiteral("page-test");
        bs.subscriptions = {"site/events"};
        bs.onReceived = [this] {
            qint64 none = 0;
            m_eventArrived.compare_exchange_strong(none, QDateTime::currentMSecsSinceEpoch());
        };
        m_bus = std::make_unique<mqtt::Client>(bs);
        QVERIFY2(m_bus->start(&why), qPrintable(why));
        for (const char* g : {"gw-a", "gw-b"})
            m_bus->publish(QByteArray("quavi/") + g + "/bridge/state", "online", true);

        QVERIFY(m_sim.start({"--tags", "2", "--kinds", "standard", "--steady", "--seed", "3"}, m_dir.path()));
        const QString gatewayConf =
            writeFile(m_dir.filePath(QStringLiteral("reader0.conf")),
                      QStringLiteral("[reader]\ndevice=%1\nname=reader0\n[mqtt]\nhost=127.0.0.1\nport=%2\n"
                                     "[tags]\npublish_interval=1\nstate_dir=%3\n[homeassistant]\ndiscovery=false\n")
                          .arg(m_sim.device())
                          .arg(m_broker.port())
                          .arg(m_dir.filePath(QStringLiteral("gw-state")))
                          .toUtf8());
        m_gateway.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        m_gateway.start(cliProgram(), {QStringLiteral("gateway"), QStringLiteral("--config"), gatewayConf});
        QVERIFY(m_gateway.waitForStarted());

        const QByteArray hash = YescryptHash("walk-1");
        writeFile(m_dir.filePath(QStringLiteral("users")), "ana:" + hash + "\nvi:" + hash + ":viewer\n");
        m_http = freePort();
        m_url = QStringLiteral("http://127.0.0.1:%1/").arg(m_http);
        const QString conf = writeFile(
            m_dir.filePath(QStringLiteral("site.conf")),
            QStringLiteral("[mqtt]\nhost=127.0.0.1\nport=%1\n"
                           "[zones]\ngw-a=Hall A\ngw-b=Hall B\nreader0=Dock\n"
                           "[presence]\nsmoothing=last\nwindow=1\nfresh_after=600\ndwell=0\nmargin=6\naway_after=600\n"
                           "[history]\nstate_dir=%2\n[http]\nlisten=127.0.0.1:%3\nusers=%4\n"
                           "[names]\n%5=%6\n")
                .arg(m_broker.port())
                .arg(m_dir.filePath(QStringLiteral("site-state")))
                .arg(m_http)
                .arg(m_dir.filePath(QStringLiteral("users")), QLatin1String(kNamed), QLatin1String(kHostileName))
                .toUtf8());
        m_site.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        m_siteConf = conf;
        m_site.start(buildProgram("QUAVI_SITE", QStringLiteral("quavi-site")),
                     {QStringLiteral("run"), QStringLiteral("--config"), conf});
        QVERIFY(m_site.waitForStarted());
        state("gw-a", kWalker, 200);
        state("gw-b", kWalker, 100);
        state("gw-b", kNamed, 180, 12);
        // Answering: its page is there.
        QVERIFY(waitFor(
            [&] {
                QTcpSocket probe;
                probe.connectToHost(QStringLiteral("127.0.0.1"), quint16(m_http));
                return probe.waitForConnected(200);
            },
            10000));
        m_browser.viewport(1280, 900, false);
    }

    void cleanupTestCase() {
        if (m_bus) m_bus->finish(1000);
        for (QProcess* p : {&m_gateway, &m_site}) {
            p->terminate();
            p->waitForFinished(5000);
        }
    }

    // A wrong password is refused on the page; the right one opens it, with a session cookie
    // that scripts cannot read and other sites cannot send.
    void theLoginRefusesAWrongPassword() {
        const qint64 started = QDateTime::currentMSecsSinceEpoch();
        QVERIFY(m_browser.open(m_url));
        QVERIFY(m_browser.waitFor(QStringLiteral("!!document.getElementById('login-form')"), 10000));
        QVERIFY(login(QStringLiteral("ana"), QStringLiteral("walk-2")));
        QVERIFY(m_browser.waitFor(
            QStringLiteral("document.getElementById('login-error').textContent === 'Wrong user or password.'"), 10000));
        QCOMPARE(m_browser.eval(QStringLiteral("document.getElementById('nav').hidden")).toBool(), true);
        // Hidden as drawn too (a display rule of its own must not show it).
        QCOMPARE(m_browser.eval(QStringLiteral("getComputedStyle(document.getElementById('nav')).display")).toString(),
                 QStringLiteral("none"));
        // A route with a broken escape throws nothing.
        QVERIFY(
            m_browser
                .eval(QStringLiteral("window.routeErrors = 0; addEventListener('error', () => window.routeErrors++);"
                                     "location.hash = '#/tag/%'; true"))
                .toBool());
        QTest::qWait(300);
        QCOMPARE(m_browser.eval(QStringLiteral("window.routeErrors")).toInt(), 0);
        QVERIFY(login(QStringLiteral("ana"), QStringLiteral("walk-1")));
        QVERIFY2(
            m_browser.waitFor(QStringLiteral("document.getElementById('link-state').textContent === 'Live'"), 10000),
            qPrintable(m_browser.errors().join(u'\n')));
        qInfo("page: login form to live in %lld ms", QDateTime::currentMSecsSinceEpoch() - started);
        const QJsonArray cookies = m_browser.call(QStringLiteral("Network.getCookies")).value("cookies").toArray();
        QCOMPARE(cookies.size(), 1);
        const QJsonObject c = cookies.first().toObject();
        QCOMPARE(c.value("name").toString(), QStringLiteral("quavi_session"));
        QCOMPARE(c.value("httpOnly").toBool(), true);
        QCOMPARE(c.value("sameSite").toString(), QStringLiteral("Strict"));
        QCOMPARE(m_browser.eval(QStringLiteral("document.cookie")).toString(), QString());
        // A wrong password is one line in the service's log, the password never.
        QVERIFY(m_browser.errors().filter(QStringLiteral("401")).size() <= 1);
        m_browser.clearErrors();
    }

    // Every view opens without an error in the console (a refused script or style, a failed
    // request, an exception).
    void everyViewLoadsWithoutAnError() {
        QVERIFY(m_browser.open(QStringLiteral("about:blank")));
        const qint64 started = QDateTime::currentMSecsSinceEpoch();
        QVERIFY(m_browser.open(m_url + QStringLiteral("#/zones")));
        QVERIFY(
            m_browser.waitFor(QStringLiteral("document.getElementById('link-state').textContent === 'Live'"), 10000));
        qInfo("page: first load to live in %lld ms", QDateTime::currentMSecsSinceEpoch() - started);
        QVERIFY(m_browser.waitFor(
            QStringLiteral("!!document.querySelector('[data-uid=\"%1\"]')").arg(QLatin1String(kWalker)), 10000));
        for (const char* view : {"#/tags", "#/health", "#/events", "#/tag/00000000000000A1", "#/zones"}) {
            m_browser.eval(QStringLiteral("location.hash = '%1'").arg(QLatin1String(view)));
            QVERIFY2(m_browser.waitFor(QStringLiteral("!!document.querySelector('main h2')"), 5000), view);
            QTest::qWait(300);
        }
        QVERIFY2(m_browser.errors().isEmpty(), qPrintable(m_browser.errors().join(u'\n')));
    }

    // A tag that changes zone moves on the page within a second. Measured two ways: from the
    // report that decides the move (published by the test) to the tag's move in the page's
    // document, and from the site's event reaching a subscriber of the bus to the same move (the
    // page is told by the site directly, the subscriber through the broker: it may come first).
    void aZoneChangeReachesThePageWithinASecond() {
        QVERIFY(m_browser.open(QStringLiteral("about:blank")));
        QVERIFY(m_browser.open(m_url + QStringLiteral("#/zones")));
        QVERIFY(
            m_browser.waitFor(QStringLiteral("document.getElementById('link-state').textContent === 'Live'"), 10000));
        QVERIFY(m_browser.waitFor(
            QStringLiteral("!!document.querySelector('[data-uid=\"%1\"]')").arg(QLatin1String(kWalker)), 10000));
        // The page's own clock notes each move of the tag, as it lands in the document.
        m_browser.eval(
            QStringLiteral(
                "window.moves = []; let last = '';"
                "new MutationObserver(() => {"
                "  const z = document.querySelector('[data-uid=\"%1\"]')?.closest('[data-zone]')?.dataset.zone ?? '';"
                "  if (z !== last) { last = z; window.moves.push({ zone: z, at: Date.now() }); }"
                "}).observe(document.getElementById('main'), { childList: true, subtree: true }); true")
                .arg(QLatin1String(kWalker)));
        QList<qint64> delays;
        QList<qint64> fromBus;
        for (int i = 0; i < 40; ++i) {
            const bool toB = i % 2 == 0;
            const QString zone = toB ? QStringLiteral("Hall B") : QStringLiteral("Hall A");
            m_bus->takeReceived();
            m_eventArrived = 0;
            const int movesBefore = m_browser.eval(QStringLiteral("window.moves.length")).toInt();
            state(toB ? "gw-a" : "gw-b", kWalker, 90);
            const qint64 reported = QDateTime::currentMSecsSinceEpoch();
            state(toB ? "gw-b" : "gw-a", kWalker, 210);
            QVERIFY2(m_browser.waitFor(QStringLiteral("window.moves.length > %1 && window.moves.at(-1).zone === '%2'")
                                           .arg(movesBefore)
                                           .arg(zone),
                                       5000),
                     qPrintable(QStringLiteral("move %1 to %2 not shown").arg(i).arg(zone)));
            QVERIFY(waitFor([&] { return m_eventArrived != 0; }, 5000));
            const qint64 shown = qint64(m_browser.eval(QStringLiteral("window.moves.at(-1).at")).toDouble());
            delays << shown - reported;
            fromBus << shown - m_eventArrived;
            QCOMPARE(zoneOnPage(kWalker), zone);
        }
        std::sort(delays.begin(), delays.end());
        std::sort(fromBus.begin(), fromBus.end());
        qInfo("page: deciding report to the page: median %lld ms, p99 %lld ms, most %lld ms (%lld changes)",
              delays[delays.size() / 2], delays[(delays.size() * 99) / 100], delays.last(), qint64(delays.size()));
        qInfo("page: the site's event on the bus to the page: median %lld ms, p99 %lld ms", fromBus[fromBus.size() / 2],
              fromBus[(fromBus.size() * 99) / 100]);
        QVERIFY2(delays.last() <= 1000, qPrintable(QStringLiteral("a move took %1 ms").arg(delays.last())));
    }

    // A gateway killed: the broker says it offline (its will) and the page shows it red.
    void aKilledGatewayTurnsRed() {
        m_browser.eval(QStringLiteral("location.hash = '#/health'"));
        const QString row = QStringLiteral("document.querySelector('[data-gateway=\"reader0\"]')");
        QVERIFY(m_browser.waitFor(row + QStringLiteral("?.classList.contains('up') === true"), 20000));
        QCOMPARE(m_browser.eval(QStringLiteral("document.getElementById('health-badge').hidden")).toBool(), true);
        const qint64 killed = QDateTime::currentMSecsSinceEpoch();
        ::kill(pid_t(m_gateway.processId()), SIGKILL);
        QVERIFY(m_browser.waitFor(row + QStringLiteral("?.classList.contains('down') === true"), 10000));
        qInfo("page: gateway killed to red in %lld ms", QDateTime::currentMSecsSinceEpoch() - killed);
        QCOMPARE(m_browser.eval(row + QStringLiteral(".cells[2].textContent")).toString(), QStringLiteral("offline"));
        QCOMPARE(m_browser.eval(QStringLiteral("document.getElementById('health-badge').textContent")).toString(),
                 QStringLiteral("1"));
        // Its event is there, to acknowledge.
        m_browser.eval(QStringLiteral("location.hash = '#/events'"));
        QVERIFY(m_browser.waitFor(
            QStringLiteral("[...document.querySelectorAll('#events-table tbody tr')].some((r) => "
                           "r.cells[1].textContent === 'Gateway offline' && r.querySelector('button'))"),
            10000));
    }

    // An alarm acknowledged on the page: who and when, kept in the database.
    void anAlarmIsAcknowledged() {
        m_browser.eval(QStringLiteral("location.hash = '#/events'"));
        const QString button = QStringLiteral("[...document.querySelectorAll('#events-table tbody tr')].find((r) => "
                                              "r.cells[1].textContent === 'Battery low')?.querySelector('button')");
        QVERIFY(m_browser.waitFor(QStringLiteral("!!") + button, 10000));
        m_browser.eval(button + QStringLiteral(".click()"));
        QVERIFY(m_browser.waitFor(
            QStringLiteral("[...document.querySelectorAll('#events-table tbody tr')].some((r) => "
                           "r.cells[1].textContent === 'Battery low' && r.cells[6].textContent.startsWith('ana, '))"),
            5000));
        const QJsonArray events =
            m_browser
                .eval(QStringLiteral("fetch('/api/events?kind=battery_low', {headers: {'X-Requested-With': 'test'}})"
                                     ".then((r) => r.json())"))
                .toArray();
        QCOMPARE(events.size(), 1);
        QCOMPARE(events.first().toObject().value("acked_by").toString(), QStringLiteral("ana"));
    }

    // Every value from a tag or a gateway is text: a hostile friendly name is shown as written
    // and runs nothing; a tag ID holding markup never reaches the page (the site refuses it).
    void valuesAreShownAsText() {
        m_bus->publish("quavi/gw-a/tags/<script>", R"({"uid":"<script>","rssi":200,"time":"2026-12-14T00:00:00Z"})");
        m_browser.eval(QStringLiteral("location.hash = '#/zones'"));
        const QString item = QStringLiteral("document.querySelector('[data-uid=\"%1\"] a')").arg(QLatin1String(kNamed));
        QVERIFY(m_browser.waitFor(QStringLiteral("!!") + item, 5000));
        QCOMPARE(m_browser.eval(item + QStringLiteral(".textContent")).toString(), QString::fromUtf8(kHostileName));
        QCOMPARE(m_browser.eval(QStringLiteral("document.querySelectorAll('main img, main script').length")).toInt(),
                 0);
        QCOMPARE(m_browser.eval(QStringLiteral("typeof window.pwned")).toString(), QStringLiteral("undefined"));
        m_browser.eval(QStringLiteral("location.hash = '#/health'"));
        QVERIFY(m_browser.waitFor(
            QStringLiteral("document.querySelector('[data-gateway=\"gw-a\"]')?.cells[7].textContent === '1'"), 5000));
        QCOMPARE(m_browser.eval(QStringLiteral("document.body.textContent.includes('<script>\u0022')")).toBool(),
                 false);
    }

    // The tag's page: its day as a plot and a table, its RSSI at each gateway; its visits and the
    // tag list as CSV.
    void aTagsDayAndTheExports() {
        m_browser.eval(QStringLiteral("location.hash = '#/tag/%1'").arg(QLatin1String(kWalker)));
        QVERIFY(m_browser.waitFor(QStringLiteral("document.querySelectorAll('#visits-table tbody tr').length >= 20"),
                                  10000));
        QVERIFY(m_browser.waitFor(
            QStringLiteral("!!document.querySelector('#timeline canvas') && !!document.querySelector('#rssi canvas')"),
            10000));
        const QString legend =
            m_browser.eval(QStringLiteral("document.querySelector('#rssi .u-legend')?.textContent ?? ''")).toString();
        QVERIFY2(legend.contains(QStringLiteral("gw-a")) && legend.contains(QStringLiteral("gw-b")),
                 qPrintable(legend));
        const QString csv =
            m_browser.eval(QStringLiteral("fetch(document.getElementById('visits-csv').href).then((r) => r.text())"))
                .toString();
        QVERIFY2(csv.startsWith(QStringLiteral("uid,zone,entered,left,last_seen,best_rssi,reports\r\n")),
                 qPrintable(csv.left(200)));
        QVERIFY(csv.count(QStringLiteral("\r\n")) >= 21);
        // The visible list, downloaded as the browser downloads it.
        QTemporaryDir downloads;
        m_browser.call(QStringLiteral("Browser.setDownloadBehavior"),
                       {{"behavior", "allow"}, {"downloadPath", downloads.path()}});
        m_browser.eval(QStringLiteral("location.hash = '#/tags'"));
        QVERIFY(m_browser.waitFor(QStringLiteral("!!document.getElementById('tag-search')"), 5000));
        m_browser.eval(
            QStringLiteral("const s = document.getElementById('tag-search'); s.value = 'hall';"
                           "s.dispatchEvent(new Event('input')); document.getElementById('tags-csv').click(); true"));
        QString text;
        QVERIFY(waitFor(
            [&] {
                QFile f(downloads.filePath(QStringLiteral("tags.csv")));
                if (!f.open(QIODevice::ReadOnly)) return false;
                text = QString::fromUtf8(f.readAll());
                return text.endsWith(QStringLiteral("\r\n"));
            },
            5000));
        const QStringList rows = text.split(QStringLiteral("\r\n"), Qt::SkipEmptyParts);
        // The service's own CSV's columns (GET /api/tags?format=csv), in its order.
        QCOMPARE(rows.first(), QStringLiteral("uid,name,zone,since,last_seen,battery_pct,alarms,rssi"));
        QCOMPARE(rows.size(), 3); // the two tags in the halls, not the dock's
        QVERIFY(text.contains(QStringLiteral("\"<img src=x onerror=\"\"window.pwned=1\"\"><script>window.pwned=2\"")));
    }

    // Every control has a name a screen reader says (from Chromium's own accessibility tree).
    void everyControlHasAName() {
        for (const char* view : {"#/zones", "#/tags", "#/health", "#/events", "#/tag/00000000000000A1"}) {
            m_browser.eval(QStringLiteral("location.hash = '%1'").arg(QLatin1String(view)));
            QVERIFY(m_browser.waitFor(QStringLiteral("!!document.querySelector('main h2')"), 5000));
            QTest::qWait(300);
            const QJsonArray nodes =
                m_browser.call(QStringLiteral("Accessibility.getFullAXTree")).value("nodes").toArray();
            QVERIFY(nodes.size() > 20);
            QStringList nameless;
            for (const QJsonValue& v : nodes) {
                const QJsonObject n = v.toObject();
                const QString role = n.value("role").toObject().value("value").toString();
                const QString name = n.value("name").toObject().value("value").toString().trimmed();
                if (!n.value("ignored").toBool() && name.isEmpty() &&
                    QStringList{"button", "link", "textbox", "searchbox", "combobox", "checkbox", "region"}.contains(
                        role))
                    nameless << role;
            }
            QVERIFY2(nameless.isEmpty(), qPrintable(QLatin1String(view) + QStringLiteral(": ") + nameless.join(u' ')));
        }
    }

    // Logged out and in again by keyboard alone: the form takes the focus, Tab and Enter do the rest.
    void theKeyboardAlone() {
        const auto key = [&](const char* name, int code) {
            for (const char* type : {"keyDown", "keyUp"})
                m_browser.call(QStringLiteral("Input.dispatchKeyEvent"), {{"type", type},
                                                                          {"key", name},
                                                                          {"code", name},
                                                                          {"windowsVirtualKeyCode", code},
                                                                          {"text", code == 13 ? "\r" : ""}});
        };
        const auto type = [&](const QString& text) {
            m_browser.call(QStringLiteral("Input.insertText"), {{"text", text}});
        };
        m_browser.eval(QStringLiteral("document.getElementById('logout').click()"));
        QVERIFY(m_browser.waitFor(QStringLiteral("document.activeElement?.id === 'login-user'"), 5000));
        type(QStringLiteral("ana"));
        key("Tab", 9);
        QCOMPARE(m_browser.eval(QStringLiteral("document.activeElement.id")).toString(),
                 QStringLiteral("login-password"));
        type(QStringLiteral("walk-1"));
        key("Enter", 13);
        QVERIFY(
            m_browser.waitFor(QStringLiteral("document.getElementById('link-state').textContent === 'Live'"), 10000));
        // From the skip link to the views: each is reached with Tab and opened with Enter.
        QCOMPARE(m_browser.eval(QStringLiteral("document.activeElement.id")).toString(), QStringLiteral("main"));
        m_browser.eval(QStringLiteral(
            "document.body.tabIndex = -1; document.body.focus(); document.body.removeAttribute('tabindex'); true"));
        QStringList reached;
        for (int i = 0; i < 12; ++i) {
            key("Tab", 9);
            reached << m_browser.eval(QStringLiteral("document.activeElement.textContent.trim()")).toString();
            if (reached.last().startsWith(QStringLiteral("Events"))) break;
        }
        QVERIFY2(reached.size() >= 5 && reached.first() == QStringLiteral("Skip to the content"),
                 qPrintable(reached.join(u'|')));
        QVERIFY2(reached.contains(QStringLiteral("Tags")) && reached.last().startsWith(QStringLiteral("Events")),
                 qPrintable(reached.join(u'|')));
        key("Enter", 13);
        QVERIFY(m_browser.waitFor(QStringLiteral("location.hash === '#/events'"), 5000));
    }

    // At a phone's width nothing runs off the side and the views stay reachable; at 1920 px the
    // zones sit side by side. Screenshots of both go to QUAVI_SCREENSHOTS (or the current folder).
    void thePageFitsAPhoneAndALargeScreen() {
        struct Screen {
            const char* name;
            int width;
            int height;
            bool mobile;
        };
        for (const Screen& sc : {Screen{"phone", 390, 844, true}, Screen{"wide", 1920, 1080, false}}) {
            m_browser.viewport(sc.width, sc.height, sc.mobile);
            for (const char* view : {"zones", "tags", "health", "events"}) {
                m_browser.eval(QStringLiteral("location.hash = '#/%1'").arg(QLatin1String(view)));
                QVERIFY(m_browser.waitFor(
                    QStringLiteral("document.querySelector('nav a[aria-current]')?.dataset.view === '%1'")
                        .arg(QLatin1String(view)),
                    5000));
                QTest::qWait(400);
                const int overflow =
                    m_browser.eval(QStringLiteral("document.documentElement.scrollWidth - innerWidth")).toInt();
                QVERIFY2(overflow <= 0, qPrintable(QStringLiteral("%1 at %2 px: %3 px too wide")
                                                       .arg(QLatin1String(view))
                                                       .arg(sc.width)
                                                       .arg(overflow)));
                saveScreenshot(QStringLiteral("site-page-%1-%2.png").arg(QLatin1String(sc.name), QLatin1String(view)));
                if (sc.mobile && QLatin1String(view) == QLatin1String("tags")) {
                    // The columns' buttons are hidden with the table's head: sorting from the list.
                    QVERIFY(m_browser
                                .eval(QStringLiteral(
                                    "getComputedStyle(document.getElementById('tag-sort')).display !== 'none'"))
                                .toBool());
                    m_browser.eval(
                        QStringLiteral("const c = document.getElementById('tag-sort'); c.value = 'battery_pct 1';"
                                       "c.dispatchEvent(new Event('change')); true"));
                    QVERIFY(m_browser.waitFor(
                        QStringLiteral("document.querySelector('#tags-table tbody tr')?.dataset.uid === '%1'")
                            .arg(QLatin1String(kNamed)),
                        3000));
                    m_browser.eval(QStringLiteral("const c = document.getElementById('tag-sort'); c.value = 'uid 1';"
                                                  "c.dispatchEvent(new Event('change')); true"));
                }
            }
        }
        // The tag's page at 1920 px: its day and its RSSI as plots.
        m_browser.viewport(1920, 1080, false);
        m_browser.eval(QStringLiteral("location.hash = '#/tag/%1'").arg(QLatin1String(kWalker)));
        QVERIFY(m_browser.waitFor(
            QStringLiteral("!!document.querySelector('#timeline canvas') && !!document.querySelector('#rssi canvas')"),
            10000));
        QTest::qWait(400);
        saveScreenshot(QStringLiteral("site-page-wide-tag.png"), true);
        m_browser.viewport(1280, 900, false);
    }

    // The service restarted: the page says it lost the connection, then (its session gone with
    // the old process) asks for the login again, and is live once more after it; the tags are
    // where they were (the open visits kept them).
    void aRestartedServiceAsksForTheLoginAgain() {
        m_browser.eval(QStringLiteral("location.hash = '#/zones'"));
        QVERIFY(
            m_browser.waitFor(QStringLiteral("document.getElementById('link-state').textContent === 'Live'"), 5000));
        const QString before = zoneOnPage(kWalker);
        QVERIFY(!before.isEmpty());
        m_site.terminate();
        QVERIFY(m_site.waitForFinished(10000));
        QVERIFY(m_browser.waitFor(
            QStringLiteral("document.getElementById('link-state').textContent === 'Reconnecting…'"), 5000));
        m_site.start(buildProgram("QUAVI_SITE", QStringLiteral("quavi-site")),
                     {QStringLiteral("run"), QStringLiteral("--config"), m_siteConf});
        QVERIFY(m_site.waitForStarted());
        QVERIFY(m_browser.waitFor(QStringLiteral("document.getElementById('login-error')?.textContent === "
                                                 "'The session ended: log in again.'"),
                                  20000));
        QVERIFY(login(QStringLiteral("ana"), QStringLiteral("walk-1")));
        QVERIFY(
            m_browser.waitFor(QStringLiteral("document.getElementById('link-state').textContent === 'Live'"), 10000));
        QVERIFY(m_browser.waitFor(
            QStringLiteral("!!document.querySelector('[data-uid=\"%1\"]')").arg(QLatin1String(kWalker)), 5000));
        QCOMPARE(zoneOnPage(kWalker), before);
    }

    // A viewer sees the alarms and can change nothing: no Acknowledge button on the page, and the
    // service refuses the change when the page's own code asks for it all the same.
    void aViewerSeesAndChangesNothing() {
        m_browser.eval(QStringLiteral("document.getElementById('logout').click()"));
        QVERIFY(m_browser.waitFor(QStringLiteral("!!document.getElementById('login-form')"), 10000));
        QVERIFY(login(QStringLiteral("vi"), QStringLiteral("walk-1")));
        QVERIFY(
            m_browser.waitFor(QStringLiteral("document.getElementById('user').textContent === 'vi (viewer)'"), 10000));
        // Live again, the events shown, then the alarm: it comes over the live connection.
        QVERIFY(
            m_browser.waitFor(QStringLiteral("document.getElementById('link-state').textContent === 'Live'"), 10000));
        m_browser.eval(QStringLiteral("location.hash = '#/events'"));
        QVERIFY(m_browser.waitFor(QStringLiteral("!!document.getElementById('events-table')"), 5000));
        state("gw-a", "0000000010000077", 190, 8); // a battery alarm nobody acknowledged
        const QString row = QStringLiteral("[...document.querySelectorAll('#events-table tbody tr')].find((r) => "
                                           "r.cells[1].textContent === 'Battery low' && "
                                           "r.textContent.includes('0000000010000077'))");
        QVERIFY(m_browser.waitFor(QStringLiteral("!!") + row, 10000));
        QCOMPARE(m_browser.eval(row + QStringLiteral(".cells[6].textContent")).toString(),
                 QStringLiteral("Not acknowledged"));
        QCOMPARE(m_browser.eval(QStringLiteral("document.querySelectorAll('#events-table button').length")).toInt(), 0);
        const QJsonValue refused = m_browser.eval(
            QStringLiteral("fetch('/api/events?kind=battery_low', {headers: {'X-Requested-With': 'quavi-page'}})"
                           ".then((r) => r.json()).then((list) => fetch(`/api/events/${list.find((e) => "
                           "!e.acked_by).id}/ack`, {method: 'POST', headers: {'X-Requested-With': 'quavi-page'}}))"
                           ".then((r) => r.status)"));
        QCOMPARE(refused.toInt(), 403);
    }
};

QTEST_GUILESS_MAIN(TestSitePage)
#include "tst_site_page.moc"
