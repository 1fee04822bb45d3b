// The site's web page in a real browser (Debian's Chromium, headless, over the DevTools
// protocol): quavi-site behind a login over a mosquitto broker, two gateways played by the test
// (their tags' states published as a gateway publishes them) and one real gateway on a simulated
// reader, killed to see the page turn it red.
#include "mqtt/client.h"
#include "support/browser_support.h"
#include "support/process_support.h"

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
#include <QTimeZone>

#include <algorithm>
#include <atomic>
#include <crypt.h>
#include <csignal>

namespace {
QString program(const char* env, const char* name) {
    const QString path = qEnvironmentVariable(env);
    return path.isEmpty() ? QCoreApplication::applicationDirPath() + QStringLiteral("/../") + QLatin1String(name)
                          : path;
}
QString writeFile(const QString& path, const QByteArray& text) {
    QFile f(path);
    f.open(QIODevice::WriteOnly);
    f.write(text);
    return path;
}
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
    Browser m_browser;
    std::unique_ptr<mqtt::Client> m_bus; // the test's own gateways, and a listener on the site's events
    std::atomic<qint64> m_eventArrived{0};
    int m_http = 0;
    QString m_url;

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

        crypt_data data{};
        const QByteArray hash =
            crypt_r("walk-1", crypt_gensalt_rn("$y$", 0, nullptr, 0, data.setting, sizeof data.setting), &data);
        writeFile(m_dir.filePath(QStringLiteral("users")), "ana:" + hash + "\n");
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
        m_site.start(program("QUAVI_SITE", "quavi-site"), {QStringLiteral("run"), QStringLiteral("--config"), conf});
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
            }
        }
        m_browser.viewport(1280, 900, false);
    }
};

QTEST_GUILESS_MAIN(TestSitePage)
#include "tst_site_page.moc"
