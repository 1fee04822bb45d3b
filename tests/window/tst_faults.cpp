// Faults end to end: the real window, host and termios port against quavi-reader-sim.
#include "host/settings_store.h"
#include "reader/reader_page.h"
#include "reading/tag_table_model.h"
#include "support/test_support.h"
#include "testing/one_port.h"

#include <QCheckBox>
#include <QComboBox>
#include <QFile>
#include <QLineEdit>
#include <QProcess>
#include <QPushButton>
#include <QTimer>

#include "link/termios_serial_port.h"
#include "testing/sim_process.h"

#include <csignal>

namespace {
// The simulator as a child process, with --stats added so that its output at the end holds the
// count that commandsReceived() looks for.
struct Sim : testing::SimProcess {
    bool start(const QStringList& args) {
        return testing::SimProcess::start(buildProgram("QUAVI_SIM", QStringLiteral("quavi-reader-sim")),
                                          args + QStringList{QStringLiteral("--stats")});
    }
    // Stops the simulator and returns the number of commands it received.
    int commandsReceived() {
        // The count is in the text that stop() returns, so asking for it ends the simulator. The 9
        // skips "commands=", and the digits run to the next space: "commands=17 ..." gives 17.
        // Without that text the result is -1, which no real count can equal.
        const QByteArray err = stop();
        const qsizetype at = err.indexOf("commands=");
        return at < 0 ? -1 : err.mid(at + 9).split(' ').first().toInt();
    }
};

// The real window (real host and termios port) with COM90 mapped to the device.
struct RealWindow {
    // Declared before the window so that it is removed after it: the log file lies in this
    // directory.
    QTemporaryDir dir;
    std::unique_ptr<app::TfrmModule> w;
    QStringList messages;
    explicit RealWindow(const QString& device) {
        app::TfrmModule::Environment env = testing::OnePortEnvironment(dir.path(), device);
        // The hook holds a pointer to this object, so a RealWindow must stay where it was built.
        // Messages are collected here instead of opening a box that would wait for a user.
        env.messageBox = [this](const QString& text) { messages << text; };
        w = std::make_unique<app::TfrmModule>(env);
        w->show();
        // With saving on and a path set, the reports of a run go to the log, which lets the tests
        // compare its lines with reportsEntered().
        control<ui::MouseCheckBox>(*w, "cbxAutoSave")->setChecked(true);
        control<QLineEdit>(*w, "edFile")->setText(log());
    }
    QString log() const { return dir.filePath(QStringLiteral("log.txt")); }
    // Splits at '\n' only, so each line keeps its '\r' for completeLine() to check. The empty
    // piece after the final '\n' is dropped, while a half-written last line stays in the list and
    // is caught. A log that cannot be opened counts as empty.
    QList<QByteArray> logLines() const {
        QFile f(log());
        if (!f.open(QIODevice::ReadOnly)) return {};
        QList<QByteArray> lines = f.readAll().split('\n');
        if (!lines.isEmpty() && lines.last().isEmpty()) lines.removeLast();
        return lines;
    }
    // Runs one read of about the given time and returns when it has ended. The click that starts
    // the run does not return until the run is over; the loop handles events meanwhile, so the
    // timer can click the same button again to stop it. The timer must therefore be set first.
    void readFor(int ms) {
        QTimer::singleShot(ms, w.get(), [this] { click(control<ui::ClickPanel>(*w, "btnRead")); });
        click(control<ui::ClickPanel>(*w, "btnRead"));
    }
};

// Checks the shape of one log line after splitting at '\n'. The eight fields take at least 10 + 16
// + 3 + 3 + 25 + 25 + 25 + 17 = 124 characters; 7 commas and the '\r' make 132. A line cut short
// fails on its ending or length, and two lines run together fail on the comma count.
bool completeLine(const QByteArray& line) { return line.endsWith('\r') && line.count(',') == 7 && line.size() >= 132; }
} // namespace

// The runs block their caller, so faults, samples of the status line and the stopping click are
// placed on timers armed before the run starts. The checks after it then compare what was sampled
// on the way with the final state of the window, its table and its log.
class TestFaults : public QObject {
    Q_OBJECT
private slots:
    void readerDisappearsDuringARun() {
        Sim sim;
        QVERIFY(sim.start({QStringLiteral("--tags"), QStringLiteral("4")}));
        RealWindow rw(sim.device());
        app::TfrmModule& w = *rw.w;
        std::uint64_t enteredAtKill = 0;
        std::uint64_t cyclesWaiting = 0;
        QString statusWaiting;
        // The run lasts 3500 ms: the reader is killed at 1200, the waiting state is sampled at
        // 2500, and the stop comes at the end. The gap after the kill gives the window time to
        // notice the loss.
        QTimer::singleShot(1200, &w, [&] {
            enteredAtKill = w.reportsEntered();
            sim.kill();
        });
        // Without the reader the loop does not spin on a dead descriptor: it waits for the port.
        QTimer::singleShot(2500, &w, [&] {
            statusWaiting = control<ui::Panel>(w, "pnMsg")->caption();
            cyclesWaiting = w.readCycles();
        });
        rw.readFor(3500);
        // Shows that reports were flowing before the kill; without this, the checks on the log
        // could pass on an empty run.
        QVERIFY(enteredAtKill > 10);
        QCOMPARE(statusWaiting, QStringLiteral("Port lost, reconnecting\u2026"));
        // The cycle count at the end equals the one sampled a second earlier, so the loop made no
        // cycle while it waited.
        QCOMPARE(w.readCycles(), cyclesWaiting);
        QVERIFY(!w.reading());
        QCOMPARE(qint64(rw.logLines().size()), qint64(w.reportsEntered()));
        for (const QByteArray& line : rw.logLines()) QVERIFY(completeLine(line));
        // A new run on a missing device is refused at once. Waiting for the port applies to a run
        // that already had it, so this click returns without a timer to stop it.
        click(control<ui::ClickPanel>(w, "btnRead"));
        QCOMPARE(control<ui::Panel>(w, "pnMsg")->caption(), QStringLiteral("COM Port Open Error !"));
    }

    // A cable pulled in the middle of a read run and plugged in again: the run waits, goes on in
    // the same table, counter and log, and loses or doubles no line.
    void readRunAcrossAPulledCable() {
        Sim sim;
        QVERIFY(sim.start({QStringLiteral("--tags"), QStringLiteral("4"), QStringLiteral("--vanish-after"),
                           QStringLiteral("60"), QStringLiteral("--return-after"), QStringLiteral("1500")}));
        RealWindow rw(sim.device());
        app::TfrmModule& w = *rw.w;
        QStringList statuses;
        std::uint64_t enteredDuringGap = 0;
        QTimer poll;
        // Samples the status line every 20 ms while the run handles events. Only changes are
        // added, so a caption that stays for a second takes one entry and the list reads as the
        // sequence of states.
        QObject::connect(&poll, &QTimer::timeout, &w, [&] {
            if (statuses.isEmpty() || statuses.last() != control<ui::Panel>(w, "pnMsg")->caption())
                statuses << control<ui::Panel>(w, "pnMsg")->caption();
            // Overwritten at each sample in the gap, so it ends as the count just before the port
            // came back. The check below wants more than 10 reports beyond it.
            if (control<ui::Panel>(w, "pnMsg")->caption().startsWith(QStringLiteral("Port lost")))
                enteredDuringGap = w.reportsEntered();
        });
        poll.start(20);
        rw.readFor(6000);
        poll.stop();
        QVERIFY2(statuses.contains(QStringLiteral("Port lost, reconnecting\u2026")), qPrintable(statuses.join(u'|')));
        QVERIFY2(w.reportsEntered() > enteredDuringGap + 10, "reading went on after the cable came back");
        // The same four tags are read before and after the gap, so four rows mean that the
        // returning tags found their old rows instead of adding new ones.
        QCOMPARE(w.tagTable().rowCount(), 4);
        QCOMPARE(control<ui::Panel>(w, "pnCount")->caption(), QStringLiteral("4"));
        const QList<QByteArray> lines = rw.logLines();
        QCOMPARE(qint64(lines.size()), qint64(w.reportsEntered()));
        for (int i = 0; i < lines.size(); ++i) {
            QVERIFY(completeLine(lines[i]));
            QCOMPARE(lines[i].left(10), QByteArray::number(i + 1).rightJustified(10, '0'));
        }
        QVERIFY(!w.reading());
        QCOMPARE(control<ui::Panel>(w, "pnMsg")->caption(), QStringLiteral("Select Function"));
    }

    // Stop while the port is away ends the run; nothing waits for a reader that never returns.
    void stopWhileWaitingForThePort() {
        Sim sim;
        // No --return-after is given, so the run cannot end by recovering: only the stop click at
        // 2500 ms can end it, after the sample at 1800 ms has seen it waiting.
        QVERIFY(sim.start(
            {QStringLiteral("--tags"), QStringLiteral("2"), QStringLiteral("--vanish-after"), QStringLiteral("20")}));
        RealWindow rw(sim.device());
        QString waiting;
        QTimer::singleShot(1800, rw.w.get(), [&] { waiting = control<ui::Panel>(*rw.w, "pnMsg")->caption(); });
        rw.readFor(2500);
        QCOMPARE(waiting, QStringLiteral("Port lost, reconnecting\u2026"));
        QVERIFY(!rw.w->reading());
        // The window must be usable again after the stop, with the button ready for another run
        // and the main pages back in view.
        QVERIFY(control<ui::ClickPanel>(*rw.w, "btnRead")->isEnabled() &&
                control<ui::PageControl>(*rw.w, "pcMain")->isVisible());
        QCOMPARE(qint64(rw.logLines().size()), qint64(rw.w->reportsEntered()));
    }

    // The relay loop across a pulled cable: it waits, then writes the outputs again.
    void relayLoopAcrossAPulledCable() {
        Sim sim;
        QVERIFY(sim.start({QStringLiteral("--inputs"), QStringLiteral("0110"), QStringLiteral("--vanish-after"),
                           QStringLiteral("12"), QStringLiteral("--return-after"), QStringLiteral("1000")}));
        RealWindow rw(sim.device());
        ReaderPage& r = *rw.w->readerPage();
        QString waiting;
        QTimer poll;
        QObject::connect(&poll, &QTimer::timeout, rw.w.get(), [&] {
            // Keeps the caption seen during the gap, since the status line has moved on by the
            // time the loop has ended.
            if (control<ui::Panel>(*rw.w, "pnMsg")->caption().startsWith(QStringLiteral("Port lost")))
                waiting = control<ui::Panel>(*rw.w, "pnMsg")->caption();
        });
        poll.start(20);
        // The relay button works like the read button: the click below blocks in the loop until
        // this second click, 4 s later, ends it. Armed after that click, it would never be
        // reached.
        QTimer::singleShot(4000, rw.w.get(), [&r] { r.btnRelay->click(); });
        r.btnRelay->click();
        poll.stop();
        QCOMPARE(waiting, QStringLiteral("Port lost, reconnecting\u2026"));
        QVERIFY(!r.relayLoopActive());
        QCOMPARE(control<ui::Panel>(*rw.w, "pnMsg")->caption(), QStringLiteral("Command Ok."));
        // One lamp for each digit of --inputs 0110: 0 is white and 1 is yellow. They are checked
        // after the return, so the lamps must show the inputs despite the gap.
        const QColor lamps[4] = {Qt::white, Qt::yellow, Qt::yellow, Qt::white};
        for (std::size_t i = 0; i < 4; ++i) QCOMPARE(r.ShapeDI[i]->brushColor(), lamps[i]);
        // More commands came after the return than before the pull.
        QVERIFY2(sim.commandsReceived() > 12 + 4, qPrintable(QString::number(sim.commandsReceived())));
    }

    // Why an open failed: the status line keeps its text; its tooltip says why.
    void openFailureReasons() {
        Sim sim;
        QVERIFY(sim.start({QStringLiteral("--tags"), QStringLiteral("1")}));
        // Takes the device first, so that the window's own attempt in the last case is refused.
        // The holder lives in this test process, which is why the expected reason names this
        // application.
        TermiosSerialPort holder;
        QVERIFY(holder.open(sim.device()));
        const struct {
            QString device;
            QString reason;
        } cases[] = {
            {QStringLiteral("/dev/quavi-no-such-device"), QStringLiteral("no such device: /dev/quavi-no-such-device")},
            {QStringLiteral("/dev/null"), QStringLiteral("not a serial device: /dev/null")},
            {sim.device(),
             sim.device() + QStringLiteral(" is in use by another program: ") + QCoreApplication::applicationName()},
        };
        for (const auto& c : cases) {
            // A new window for each case, so a tooltip left by the case before cannot satisfy the
            // check.
            RealWindow rw(c.device);
            // Any command has to open the port first; 0 is the result when it fails.
            QCOMPARE(rw.w->runner().ExecuteCommand("V"), 0);
            QCOMPARE(control<ui::Panel>(*rw.w, "pnMsg")->caption(), QStringLiteral("COM Port Open Error !"));
            // Only the start is compared, so further details may follow the reason.
            QVERIFY2(control<ui::Panel>(*rw.w, "pnMsg")->toolTip().startsWith(c.reason),
                     qPrintable(control<ui::Panel>(*rw.w, "pnMsg")->toolTip()));
        }
        holder.close();
        // Even the case that names the simulator's device must fail before a byte is sent, so the
        // simulator has received nothing.
        QCOMPARE(sim.commandsReceived(), 0);
    }

    void anotherProgramHoldsThePort() {
        Sim sim;
        QVERIFY(sim.start({QStringLiteral("--tags"), QStringLiteral("2")}));
        TermiosSerialPort holder;
        QVERIFY(holder.open(sim.device()));
        RealWindow rw(sim.device());
        QCOMPARE(rw.w->runner().ExecuteCommand("V"), 0);
        QCOMPARE(control<ui::Panel>(*rw.w, "pnMsg")->caption(), QStringLiteral("COM Port Open Error !"));
        control<ui::MouseCheckBox>(*rw.w, "cbxAutoSave")->setChecked(false);
        // No timer is set to stop a run here: the refused open must end the click by itself, or
        // the test would hang.
        click(control<ui::ClickPanel>(*rw.w, "btnRead"));
        QCOMPARE(control<ui::Panel>(*rw.w, "pnMsg")->caption(), QStringLiteral("COM Port Open Error !"));
        holder.close();
        QCOMPARE(sim.commandsReceived(), 0);
    }

    void garbageNeverEntersTheTable() {
        Sim sim;
        // Several kinds of damage are mixed into the replies at the given rates; the fixed seed
        // keeps the simulator's random choices repeatable.
        QVERIFY(sim.start({QStringLiteral("--tags"), QStringLiteral("6"), QStringLiteral("--garbage"),
                           QStringLiteral("0.3"), QStringLiteral("--wrong-check"), QStringLiteral("0.2"),
                           QStringLiteral("--lower-check"), QStringLiteral("0.1"), QStringLiteral("--noise"),
                           QStringLiteral("0.3"), QStringLiteral("--foreign"), QStringLiteral("0.3"),
                           QStringLiteral("--split"), QStringLiteral("0.3"), QStringLiteral("--seed"),
                           QStringLiteral("7")}));
        RealWindow rw(sim.device());
        rw.readFor(4000);
        const reading::TagTableModel& t = rw.w->tagTable();
        // An empty table would pass the loop below without proving anything, so some good replies
        // must have come through the noise.
        QVERIFY(t.rowCount() > 0);
        for (int r = 0; r < t.rowCount(); ++r) {
            // The six tags have the ids 10000001 to 10000006, padded to 16 characters as in
            // 0000000010000001. Text that is not a number converts to 0 and falls outside the
            // range, and a cut or lengthened id fails on its size.
            const qlonglong id = t.cell(r, 1).toLongLong();
            QVERIFY2(id >= 10000001 && id <= 10000006 && t.cell(r, 1).size() == 16, t.cell(r, 1).constData());
        }
        QCOMPARE(qint64(rw.logLines().size()), qint64(rw.w->reportsEntered()));
    }

    void killedWhileLogging() {
        Sim sim;
        QVERIFY(sim.start({QStringLiteral("--tags"), QStringLiteral("20")}));
        QTemporaryDir dir;
        const QString log = dir.filePath(QStringLiteral("log.txt"));
        QProcess helper;
        // The logging runs in a process of its own, because it is to be killed without warning
        // while this test lives on to read the file.
        helper.start(buildProgram("QUAVI_KILL_HELPER", QStringLiteral("kill_helper")), {sim.device(), log, dir.path()});
        QVERIFY(helper.waitForStarted(5000));
        QElapsedTimer t;
        t.start();
        // The last number the helper printed, taken as the count of lines it had logged by then.
        qulonglong lastSeen = 0;
        while (t.elapsed() < 2500) {
            helper.waitForReadyRead(50);
            for (const QByteArray& line : helper.readAll().split('\n'))
                if (!line.trimmed().isEmpty()) lastSeen = line.trimmed().toULongLong();
        }
        ::kill(pid_t(helper.processId()), SIGKILL);
        // SIGKILL cannot be caught, so the helper gets no chance to flush or close the log. Once
        // it is gone, the file no longer changes and can be judged.
        helper.waitForFinished(5000);
        QVERIFY2(lastSeen > 20, qPrintable(QString::number(lastSeen)));
        QFile f(log);
        QVERIFY(f.open(QIODevice::ReadOnly));
        const QByteArray text = f.readAll();
        QVERIFY(text.endsWith("\r\n")); // no half line
        QList<QByteArray> lines = text.split('\n');
        // The text ends in '\n', so the split leaves an empty piece that is not a line.
        lines.removeLast();
        // The helper may have logged more after the last number read here, so the file can be
        // ahead but not behind: with 300 seen, 304 lines are fine and 299 would mean a lost one.
        QVERIFY(qulonglong(lines.size()) >= lastSeen);
        for (const QByteArray& line : lines) QVERIFY(completeLine(line));
    }
};

QUAVI_WIDGET_TEST_MAIN(TestFaults)
#include "tst_faults.moc"
