// The site's web page with many tags live, in Debian's Chromium (headless): a mosquitto broker,
// quavi-site without a login on loopback, synthetic gateways (site_load) walking the tags past
// three gateways, and the page open on each view. Printed: the page's first load (navigation to
// the live state, median of runs), then for each view over a while: frames a second, long tasks
// (their count and time), the page's JavaScript heap. Nothing is asserted.
//   site_page_bench BUILD_DIR [--tags N] [--seconds S] [--rate STATES_PER_S]
#include "testing/browser.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonObject>
#include <QProcess>
#include <QTcpServer>
#include <QTemporaryDir>
#include <QThread>

#include <algorithm>
#include <cstdio>

namespace {
// Listening on port 0 makes the system pick an unused loopback port. The server closes as it goes
// out of scope, which leaves the number for a child process to bind.
int freePort() {
    QTcpServer s;
    s.listen(QHostAddress::LocalHost, 0);
    return s.serverPort();
}
// Waits by running the event loop, so that the child processes and their output are still served
// meanwhile. The 20 ms only bounds one pass over the pending events; the clock decides when the
// wait ends, so it can overrun by about one pass.
void wait(int ms) {
    const qint64 until = QDateTime::currentMSecsSinceEpoch() + ms;
    while (QDateTime::currentMSecsSinceEpoch() < until) QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
}
} // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    const QStringList a = app.arguments();
    // The number after the named option, or the fallback when the option is absent or is the last
    // word. Text that is no number gives 0.
    const auto option = [&](const char* name, int fallback) {
        const qsizetype i = a.indexOf(QLatin1String(name));
        return i >= 0 && i + 1 < a.size() ? a[i + 1].toInt() : fallback;
    };
    // The directory is taken by position, so it has to come before the options; the default
    // applies only when there are no arguments at all.
    const QString build = a.value(1, QStringLiteral("build-bench"));
    const int tags = option("--tags", 1000);
    const int seconds = option("--seconds", 20);
    const int rate = option("--rate", 1000);
    // Declared before the child processes and so destroyed after them: on an early return the
    // QProcess destructors end the children first, and only then are their files removed.
    QTemporaryDir dir;
    const int mqtt = freePort();
    const int http = freePort();
    QFile conf(dir.filePath(QStringLiteral("mosquitto.conf")));
    conf.open(QIODevice::WriteOnly);
    // Without persistence the retained states live in the broker's memory only. Started as root,
    // mosquitto would switch to its own account unless the configuration names a user, hence the
    // extra line.
    conf.write(QStringLiteral("listener %1 127.0.0.1\nallow_anonymous true\npersistence false\n%2")
                   .arg(mqtt)
                   .arg(getuid() == 0 ? QStringLiteral("user root\n") : QString())
                   .toUtf8());
    // Closing flushes the buffered text, which has to be on disk before the broker reads it.
    conf.close();
    QProcess broker;
    broker.start(QStringLiteral("mosquitto"), {QStringLiteral("-c"), conf.fileName()});
    broker.waitForStarted();
    // waitForStarted only says that the process exists, not that it listens yet; the pause gives
    // the broker time to open its port before the clients connect.
    wait(500);
    QFile site(dir.filePath(QStringLiteral("site.conf")));
    site.open(QIODevice::WriteOnly);
    site.write(
        QStringLiteral("[mqtt]\nhost=127.0.0.1\nport=%1\n[presence]\ndwell=2\nwindow=5\n[history]\nstate_dir=%2\n"
                       "[http]\nlisten=127.0.0.1:%3\n[homeassistant]\ndiscovery=false\n")
            .arg(mqtt)
            .arg(dir.filePath(QStringLiteral("state")))
            .arg(http)
            .toUtf8());
    site.close();
    QProcess service;
    // Errors of the service go to this program's stderr, while its standard output is held back
    // and doesn't mix with the figures.
    service.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    service.start(build + QStringLiteral("/quavi-site"),
                  {QStringLiteral("run"), QStringLiteral("--config"), site.fileName()});
    service.waitForStarted();
    QProcess load;
    load.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    // The number of states only has to outlast the run: 100,000,000 at 1000 a second is more than
    // a day, so the load ends when it is killed below. A rate of 0 would turn its pacing off.
    load.start(build + QStringLiteral("/bench/site_load"),
               {"--port", QString::number(mqtt), "--gateways", "3", "--tags", QString::number(tags), "--leg", "20",
                "--rate", QString::number(rate), "--states", "100000000"});
    load.waitForStarted();
    // A head start for the load. Three gateways give at most 3 states a tag in one round, so the
    // default 1000 tags at 1000 states a second need up to about 3 s for a round.
    wait(3000);

    testing::Browser browser;
    QString why;
    if (!browser.start(&why)) {
        std::fprintf(stderr, "site_page_bench: %s\n", qPrintable(why));
        return 1;
    }
    browser.viewport(1920, 1080, false);
    const QString url = QStringLiteral("http://127.0.0.1:%1/").arg(http);
    // Every tag counted in a zone's card (a card lists the first 50 by name).
    const QString live =
        QStringLiteral(
            "document.getElementById('link-state')?.textContent === 'Live' && "
            "[...document.querySelectorAll('.zone .count')].reduce((n, c) => n + Number(c.textContent), 0) >= %1")
            .arg(tags);
    QList<qint64> loads;
    for (int run = 0; run < 7; ++run) {
        // The blank page in between forces a real load: going to the same address with the same
        // fragment would stay within the document already open.
        browser.open(QStringLiteral("about:blank"));
        // The clock starts before the navigation, so fetching the page, its scripts and the first
        // data all count.
        const qint64 started = QDateTime::currentMSecsSinceEpoch();
        browser.open(url + QStringLiteral("#/zones"));
        if (!browser.waitFor(live, 30000)) {
            std::fprintf(stderr, "site_page_bench: the page never showed %d tags\n", tags);
            load.kill();
            service.kill();
            broker.kill();
            return 1;
        }
        loads << QDateTime::currentMSecsSinceEpoch() - started;
    }
    // Sorted, the seven runs have their median at index 7 / 2 = 3, and the first and last are the
    // fastest and slowest.
    std::sort(loads.begin(), loads.end());
    // The rate printed is the one asked for, not one measured.
    std::printf("%d tags, %d states/s from 3 gateways; Chromium %s\n", tags, rate,
                qPrintable(browser.call(QStringLiteral("Browser.getVersion")).value("product").toString()));
    std::printf("first load, navigation to every tag shown live: median %lld ms (of %lld, %lld..%lld)\n",
                loads[loads.size() / 2], qint64(loads.size()), loads.first(), loads.last());
    // The browser gives performance metrics only once this domain is enabled, so this comes before
    // the getMetrics calls in the loop.
    browser.call(QStringLiteral("Performance.enable"));
    for (const char* view : {"zones", "tags", "health", "events"}) {
        // Only the fragment changes, so the page switches views without being loaded again.
        browser.eval(QStringLiteral("location.hash = '#/%1'").arg(QLatin1String(view)));
        // Time for the new view to be built, so that the switch itself stays out of the figures.
        wait(1000);
        browser.eval(QStringLiteral("window.bench = { frames: 0, long: 0, longMs: 0 };"
                                    "(function f() { window.bench.frames++; requestAnimationFrame(f); })();"
                                    "new PerformanceObserver((l) => { for (const e of l.getEntries()) {"
                                    "  window.bench.long++; window.bench.longMs += e.duration; } })"
                                    ".observe({ type: 'longtask' }); true"));
        wait(seconds * 1000);
        const QJsonObject b = browser.eval(QStringLiteral("window.bench")).toObject();
        // One sample at the end of the view's time, not a peak, and it can include garbage not yet
        // collected. It stays 0 if the metric is not in the reply.
        double heap = 0;
        for (const QJsonValue& m : browser.call(QStringLiteral("Performance.getMetrics")).value("metrics").toArray())
            if (m.toObject().value("name") == QStringLiteral("JSHeapUsedSize"))
                heap = m.toObject().value("value").toDouble();
        std::printf("%-7s %5.1f frames/s, %3d long tasks (%5.0f ms in %d s), JS heap %.1f MB\n", view,
                    b.value("frames").toDouble() / seconds, b.value("long").toInt(), b.value("longMs").toDouble(),
                    seconds, heap / 1e6);
    }
    // The load goes first, since it would not end by itself soon. The service is then asked to
    // stop and given up to 5 s while its broker is still there; the broker goes last.
    load.kill();
    service.terminate();
    service.waitForFinished(5000);
    broker.terminate();
    broker.waitForFinished(5000);
    return 0;
}
