// The read loop, whole program: the real window on the offscreen platform with the real host and
// termios port, against quavi-reader-sim over a pseudo-terminal, Auto Save on.
//
//   read_loop_bench [--tags N] [--cycles N] [--new] [--stats] [--monitor | --monitor-closed] [--alarms]
//   [--events N] [--baud SETTING] [--soak SECONDS --sample SECONDS]
//
// Settled (the default): the table holds the simulator's N tags before the run, so every report
// updates a row. --new: the table starts empty and the simulator reports its N tags in turn, so
// every report of the first N inserts a row (a site survey's first minutes). Prints one row of
// figures; --soak prints RSS and open descriptors over time. The platform is QT_QPA_PLATFORM's
// (offscreen unless set; xcb under Xvfb for a real X server).
#include "app/frm_module.h"
#include "app/frm_monitor.h"
#include "host/real_host.h"
#include "link/termios_serial_port.h"
#include "testing/one_port.h"
#include "ui/click_panel.h"
#include "ui/mouse_check_box.h"
#include "ui/tone_player.h"

#include "reading/tag_table_model.h"
#include "testing/find_control.h"
#include "testing/sim_process.h"

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QGuiApplication>
#include <QLineEdit>
#include <QTemporaryDir>
#include <QTimer>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <sys/resource.h>
#include <vector>

using testing::control;

namespace {
// The real host, timing where the loop's wall time goes.
struct TimingHost : host::RealHost {
    using host::RealHost::RealHost;
    double sleepMs = 0, beepMs = 0, messagesMs = 0;
    static double now() {
        return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now().time_since_epoch()).count();
    }
    void sleep(int ms) override {
        const double t = now();
        host::RealHost::sleep(ms);
        sleepMs += now() - t;
    }
    void beep(int f, int ms) override {
        const double t = now();
        host::RealHost::beep(f, ms);
        beepMs += now() - t;
    }
    void processMessages() override {
        const double t = now();
        host::RealHost::processMessages();
        messagesMs += now() - t;
    }
    // The protocol pauses: their whole time (message processing inside included), and each one's
    // length from its start to its return, after which the next byte is written.
    double pauseMs = 0, messagesInPausesMs = 0;
    std::vector<double> pauseLengths, pollPeriods;
    void pauseSince(std::int64_t since, int ms) override {
        const double t = now();
        const double messagesBefore = messagesMs;
        host::RealHost::pauseSince(since, ms);
        pauseMs += now() - t;
        messagesInPausesMs += messagesMs - messagesBefore;
        if (ms == 10) pauseLengths.push_back(double(mark() - since) / 1000.0);
    }
};

// The real port, noting when each poll "C" starts on the wire (its SOH written): the loop's pace
// as this side writes it, free of the simulator's own scheduling.
struct TimingPort : TermiosSerialPort {
    std::vector<double> pollPeriods;
    double lastPoll = -1;
    bool afterSoh = false;
    double sohAt = 0;
    int write(const char* data, int count) override {
        const double t = TimingHost::now();
        const int n = TermiosSerialPort::write(data, count);
        if (count == 1 && data[0] == 0x01) {
            afterSoh = true;
            sohAt = t;
        } else if (afterSoh) {
            afterSoh = false;
            if (data[0] == 'C' && count == 1) {
                if (lastPoll >= 0) pollPeriods.push_back(sohAt - lastPoll);
                lastPoll = sohAt;
            } else {
                lastPoll = -1;
            }
        }
        return n;
    }
};

// "min/median" of a list of milliseconds.
QByteArray minMedian(std::vector<double> v) {
    if (v.empty()) return "-";
    std::sort(v.begin(), v.end());
    return QByteArray::number(v.front(), 'f', 2) + "/" + QByteArray::number(v[v.size() / 2], 'f', 2);
}

long rssKb() {
    QFile f(QStringLiteral("/proc/self/status"));
    if (!f.open(QIODevice::ReadOnly)) return -1;
    for (const QByteArray& line : f.readAll().split('\n'))
        if (line.startsWith("VmRSS:")) return line.mid(6).trimmed().split(' ').first().toLong();
    return -1;
}
long peakRssKb() {
    rusage u{};
    getrusage(RUSAGE_SELF, &u);
    return u.ru_maxrss;
}
double cpuSeconds() {
    rusage u{};
    getrusage(RUSAGE_SELF, &u);
    return double(u.ru_utime.tv_sec + u.ru_stime.tv_sec) + double(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}
int openFds() {
    return int(QDir(QStringLiteral("/proc/self/fd")).entryList(QDir::NoDotAndDotDot | QDir::AllEntries).size());
}

int argValue(const QStringList& args, const QString& name, int fallback) {
    const qsizetype i = args.indexOf(name);
    return i >= 0 && i + 1 < args.size() ? args[i + 1].toInt() : fallback;
}
} // namespace

int main(int argc, char** argv) {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    const QStringList args = app.arguments();
    const int tags = argValue(args, QStringLiteral("--tags"), 10);
    const int cycles = argValue(args, QStringLiteral("--cycles"), 400);
    const int soak = argValue(args, QStringLiteral("--soak"), 0);
    const int sample = argValue(args, QStringLiteral("--sample"), 60);
    const qsizetype b = args.indexOf(QStringLiteral("--baud"));
    const QString baud = b >= 0 && b + 1 < args.size() ? args[b + 1] : QStringLiteral("115200,n,8,1");

    // --alarms: a tamper alarm with every second report (each one an event of the window).
    const bool alarms = args.contains(QStringLiteral("--alarms"));
    QStringList simArgs{QStringLiteral("--tags"), QString::number(tags), QStringLiteral("--kinds"),
                        QStringLiteral("standard,one,kind0,kind2,kind3"), QStringLiteral("--stats")};
    if (alarms) simArgs << QStringLiteral("--tamper-every") << QStringLiteral("2");
    testing::SimProcess sim;
    if (!sim.start(testing::simProgram(argv[0]), simArgs)) {
        std::fprintf(stderr, "read_loop_bench: the simulator did not start\n");
        return 1;
    }
    QTemporaryDir dir;
    ui::TonePlayer tones; // the window's tones, as the program has them
    TimingHost host(&tones);
    app::TfrmModule::Environment env = testing::OnePortEnvironment(dir.path(), sim.device());
    env.host = &host;
    TimingPort port;
    env.port = &port;
    app::TfrmModule w(env);
    // --hidden: the same run without painting, to see what the display costs.
    if (!args.contains(QStringLiteral("--hidden"))) w.show();
    control<QComboBox>(w, "cmbBaud")->setCurrentText(baud);
    control<ui::MouseCheckBox>(w, "cbxAutoSave")->setChecked(true);
    const QString log = dir.filePath(QStringLiteral("log.txt"));
    control<QLineEdit>(w, "edFile")->setText(log);
    const bool fresh = args.contains(QStringLiteral("--new"));
    // --stats: the statistics columns and the RSSI chart shown, as the technician turns them on.
    const bool stats = args.contains(QStringLiteral("--stats"));
    if (stats) control<QCheckBox>(w, "cbxStats")->click();
    // --events N: the event list holds N events before the run (10,000 is its bound).
    const int events = argValue(args, QStringLiteral("--events"), 0);
    for (int i = 0; i < events; ++i) w.view().recordEvent(QStringLiteral("Tamper"), QStringLiteral("tamper alarm"));
    // --monitor: the frame monitor open beside the window, listing every frame. --monitor-closed:
    // opened, then closed again before the run.
    const bool monitorClosed = args.contains(QStringLiteral("--monitor-closed"));
    const bool monitor = args.contains(QStringLiteral("--monitor")) || monitorClosed;
    if (monitor) {
        w.btnMonitorClick();
        control<app::TfrmMonitor>(w, "frmMonitor")->cbxMonitorPolls->setChecked(true);
        control<app::TfrmMonitor>(w, "frmMonitor")->cbxMonitorPollsClick();
        control<app::TfrmMonitor>(w, "frmMonitor")
            ->pcMonitor->setCurrentIndex(events > 0 ? 1 : 0); // the event list in view
        if (monitorClosed) control<app::TfrmMonitor>(w, "frmMonitor")->close();
    }
    if (!fresh)
        for (int i = 0; i < tags; ++i)
            w.tagTable().enter(QByteArray::number(10000001 + i).rightJustified(16, '0'), 0, 0, "-", "-");

    const long rssBefore = rssKb();
    QElapsedTimer clock;
    std::uint64_t startCycles = 0;
    std::uint64_t startReports = 0;
    double startCpu = 0;
    bool started = false;
    // Figures are taken at the stop click: the shutdown (end tone, close) is not a cycle.
    double stopSeconds = 0, stopCpu = 0;
    std::uint64_t stopCycles = 0, stopReports = 0;
    double stopSleep = 0, stopBeep = 0, stopMessages = 0, stopLog = 0, startLog = 0, stopPause = 0,
           stopMessagesInPauses = 0;
    std::vector<double> pauseLengths, pollPeriods;
    int rowsAtStop = 0;
    const auto stop = [&] {
        stopSeconds = clock.elapsed() / 1000.0;
        stopCpu = cpuSeconds();
        stopCycles = w.readCycles();
        stopReports = w.reportsEntered();
        stopSleep = host.sleepMs;
        stopBeep = host.beepMs;
        stopMessages = host.messagesMs;
        stopPause = host.pauseMs;
        stopMessagesInPauses = host.messagesInPausesMs;
        pauseLengths = host.pauseLengths;
        pollPeriods = port.pollPeriods;
        stopLog = double(w.readLog().appendNanoseconds()) / 1e6;
        rowsAtStop = w.tagTable().rowCount();
        w.btnReadClick();
    };
    QTimer watch;
    watch.setInterval(1);
    QObject::connect(&watch, &QTimer::timeout, [&] {
        if (!w.reading()) return;
        if (!started) { // measure from the first cycle on, after the start-up pauses
            if (w.readCycles() == 0) return;
            started = true;
            clock.start();
            startCycles = w.readCycles();
            startReports = w.reportsEntered();
            startCpu = cpuSeconds();
            host.sleepMs = host.beepMs = host.messagesMs = host.pauseMs = host.messagesInPausesMs = 0;
            host.pauseLengths.clear();
            port.pollPeriods.clear();
            startLog = double(w.readLog().appendNanoseconds()) / 1e6;
            return;
        }
        if (soak > 0) {
            static qint64 nextSample = 0;
            if (clock.elapsed() >= nextSample) {
                std::printf("soak t=%5llds rss=%7ld kB fds=%3d cycles=%llu reports=%llu rows=%d\n",
                            (long long)(clock.elapsed() / 1000), rssKb(), openFds(), (unsigned long long)w.readCycles(),
                            (unsigned long long)w.reportsEntered(), w.tagTable().rowCount());
                std::fflush(stdout);
                nextSample += qint64(sample) * 1000;
            }
            if (clock.elapsed() >= qint64(soak) * 1000 && control<ui::ClickPanel>(w, "btnRead")->isEnabled()) stop();
        } else if (w.readCycles() - startCycles >= std::uint64_t(cycles) &&
                   control<ui::ClickPanel>(w, "btnRead")->isEnabled()) {
            stop();
        }
    });
    watch.start();
    w.btnReadClick();
    const double seconds = stopSeconds;
    const double cpu = stopCpu - startCpu;
    const std::uint64_t ran = stopCycles - startCycles;
    const std::uint64_t entered = stopReports - startReports;

    QFile f(log);
    f.open(QIODevice::ReadOnly);
    const qsizetype lines = f.readAll().count("\r\n");
    // The floor: the 10 ms cycle sleep, the link's 10 ms after sending (or the wire time of
    // command and reply if longer), and the 5 ms tone of a report entered.
    const int rate = baud.section(u',', 0, 0).toInt();
    const double wireMs = (5 + 31) * 10.0 * 1000.0 / rate;
    const double floorMs =
        10 + std::max(10.0, wireMs) + 5.0 * double(entered) / double(std::max<std::uint64_t>(ran, 1));
    const double measuredMs = seconds * 1000.0 / double(std::max<std::uint64_t>(ran, 1));
    std::printf("%-8s %-15s ", qPrintable(QGuiApplication::platformName()),
                qPrintable(QString::fromLatin1(fresh ? "new" : "settled") + (stats ? "+stats" : "") +
                           (alarms ? "+alarms" : "") +
                           (monitorClosed ? "+monitor(closed)"
                            : monitor     ? "+monitor"
                                          : "") +
                           (events > 0 ? QStringLiteral("+%1ev").arg(events) : QString())));
    std::printf("tags=%-6d cycles=%-5llu cycles/s=%6.2f reports/s=%6.2f floor=%5.2f ms/cycle measured=%5.2f ms/cycle "
                "ratio=%.3f peakRSS=%ld kB (start %ld kB) cpu/cycle=%.3f ms log=%s (%lld lines, %llu entered)\n",
                tags, (unsigned long long)ran, ran / seconds, entered / seconds, floorMs, measuredMs,
                floorMs / measuredMs, peakRssKb(), rssBefore, cpu * 1000.0 / double(std::max<std::uint64_t>(ran, 1)),
                qint64(lines) == qint64(w.reportsEntered()) ? "ok" : "MISMATCH", (long long)lines,
                (unsigned long long)w.reportsEntered());
    const double perCycle = 1.0 / double(std::max<std::uint64_t>(ran, 1));
    const double logMs = (stopLog - startLog) * perCycle;
    // Message processing inside the pauses costs the cycle nothing. The processing that ends a
    // cycle (and the front end's work on a report after its tone) is counted from the start of
    // the next cycle's pause, so it too lies inside the quiet time; it is shown on its own.
    const double messagesOutside = stopMessages - stopMessagesInPauses;
    std::printf("           per cycle: pauses %.2f ms (message processing inside them %.2f ms), other sleeps %.2f ms, "
                "tone %.2f ms, message processing at a cycle's end %.2f ms, log %.3f ms, the rest %.2f ms; rows at "
                "the end %d\n",
                stopPause * perCycle, stopMessagesInPauses * perCycle, stopSleep * perCycle, stopBeep * perCycle,
                messagesOutside * perCycle, logMs,
                measuredMs - (stopPause + stopSleep + stopBeep + messagesOutside) * perCycle - logMs, rowsAtStop);
    // The pauses as the reader sees them (quiet from its reply to the next command, command to
    // command) and as the link measures them (10 ms pauses, start to the next byte written).
    QByteArray readerSide;
    for (const QByteArray& line : sim.stop().split('\n'))
        if (line.contains("quiet-after-reply")) readerSide = line.mid(line.indexOf("quiet-after-reply"));
    std::printf("           pauses: the link's 10 ms pauses min/median=%s ms, poll-to-poll as written min/median=%s "
                "ms; the reader's side: %s\n",
                minMedian(pauseLengths).constData(), minMedian(pollPeriods).constData(), readerSide.constData());
    return qint64(lines) == qint64(w.reportsEntered()) ? 0 : 1;
}
