// Faults end to end: the real window, host and termios port against quavi-reader-sim.
#include "host/settings_store.h"
#include "reading/tag_table_model.h"
#include "support/test_support.h"
#include "testing/one_port.h"

#include <QCheckBox>
#include <QComboBox>
#include <QFile>
#include <QLineEdit>
#include <QProcess>
#include <QTimer>

#include "link/termios_serial_port.h"
#include "testing/sim_process.h"

#include <csignal>

namespace {
// Runs quavi-reader-sim as a separate process, with --stats added to the test's arguments because
// commandsReceived() takes its number from that output.
struct Sim : SimProcess {
    bool start(const QStringList& args) {
        return SimProcess::start(buildProgram("QUAVI_SIM", QStringLiteral("quavi-reader-sim")),
                                 args + QStringList{QStringLiteral("--stats")});
    }
    // Stops the simulator and returns the number of commands it received.
    int commandsReceived() {
        // Stopping the simulator yields its error output, so this comes last in a test. The 9
        // skips "commands=": "commands=12 ..." gives 12. Without the marker the result is -1,
        // which cannot be mistaken for zero commands.
        const QByteArray err = stop();
        const qsizetype at = err.indexOf("commands=");
        return at < 0 ? -1 : err.mid(at + 9).split(' ').first().toInt();
    }
};

// The real window (real host and termios port) with COM90 mapped to the device.
struct RealWindow {
    // Declared before the window, so the folder with the log is removed only after the window is
    // gone.
    QTemporaryDir dir;
    std::unique_ptr<TfrmModule> w;
    QStringList messages;
    explicit RealWindow(const QString& device) {
        TfrmModule::Environment env = OnePortEnvironment(dir.path(), device);
        // Messages are collected instead of shown, so no modal box can hold up a test.
        env.messageBox = [this](const QString& text) { messages << text; };
        w = std::make_unique<TfrmModule>(env);
        w->show();
        w->cbxAutoSave->setChecked(true);
        w->edFile->setText(log());
    }
    QString log() const { return dir.filePath(QStringLiteral("log.txt")); }
    QList<QByteArray> logLines() const {
        QFile f(log());
        if (!f.open(QIODevice::ReadOnly)) return {};
        // Text that ends in a line feed splits into one empty piece too many: "a\r\nb\r\n" gives
        // "a\r", "b\r" and "", and the last is dropped so that the size is the number of lines. A
        // half-written last line would stay and be seen by completeLine().
        QList<QByteArray> lines = f.readAll().split('\n');
        if (!lines.isEmpty() && lines.last().isEmpty()) lines.removeLast();
        return lines;
    }
    // btnReadClick() both starts and stops a run, and the starting call returns only when the run
    // is over. The timer that stops it therefore has to be set first; here the time is real, not
    // virtual.
    void readFor(int ms) {
        QTimer::singleShot(ms, w.get(), [this] { w->btnReadClick(); });
        w->btnReadClick();
    }
};

// Expects a line without its line feed but with the carriage return: eight fields, so seven
// commas, and at least 132 bytes.
bool completeLine(const QByteArray& line) { return line.endsWith('\r') && line.count(',') == 7 && line.size() >= 132; }
} // namespace

class TestFaults : public QObject {
    Q_OBJECT
private slots:
    void readerDisappearsDuringARun() {
        Sim sim;
        QVERIFY(sim.start({QStringLiteral("--tags"), QStringLiteral("4")}));
        RealWindow rw(sim.device());
        TfrmModule& w = *rw.w;
        std::uint64_t enteredAtKill = 0;
        std::uint64_t cyclesAtKill = 0;
        // Fires inside the read loop started below, 1200 ms into a run of 3500 ms. The counts are
        // taken just before the kill, so any later cycle was polled without a reader.
        QTimer::singleShot(1200, &w, [&] {
            enteredAtKill = w.reportsEntered();
            cyclesAtKill = w.readCycles();
            sim.kill();
        });
        rw.readFor(3500);
        // Proves that reports were arriving before the kill; otherwise the log checks below could
        // pass on an empty file.
        QVERIFY(enteredAtKill > 10);
        QVERIFY2(w.readCycles() > cyclesAtKill, "the loop went on polling after the reader was gone");
        QVERIFY(!w.ReadActive);
        QCOMPARE(qint64(rw.logLines().size()), qint64(w.reportsEntered()));
        for (const QByteArray& line : rw.logLines()) QVERIFY(completeLine(line));
        // No Stop is scheduled for this click: it returns because the port can no longer be
        // opened.
        w.btnReadClick();
        QCOMPARE(w.pnMsg->caption(), QStringLiteral("COM Port Open Error !"));
    }

    void anotherProgramHoldsThePort() {
        Sim sim;
        QVERIFY(sim.start({QStringLiteral("--tags"), QStringLiteral("2")}));
        // Takes the device before the window exists, so both of the window's attempts meet a port
        // already in use.
        TermiosSerialPort holder;
        QVERIFY(holder.open(sim.device()));
        RealWindow rw(sim.device());
        QCOMPARE(rw.w->ExecuteCommand("V"), 0);
        QCOMPARE(rw.w->pnMsg->caption(), QStringLiteral("COM Port Open Error !"));
        rw.w->cbxAutoSave->setChecked(false);
        rw.w->btnReadClick();
        QCOMPARE(rw.w->pnMsg->caption(), QStringLiteral("COM Port Open Error !"));
        holder.close();
        // Neither the command nor the read click may have put anything on the line held by the
        // other port.
        QCOMPARE(sim.commandsReceived(), 0);
    }

    void garbageNeverEntersTheTable() {
        Sim sim;
        QVERIFY(sim.start({QStringLiteral("--tags"), QStringLiteral("6"), QStringLiteral("--garbage"),
                           QStringLiteral("0.3"), QStringLiteral("--wrong-check"), QStringLiteral("0.2"),
                           QStringLiteral("--lower-check"), QStringLiteral("0.1"), QStringLiteral("--noise"),
                           QStringLiteral("0.3"), QStringLiteral("--foreign"), QStringLiteral("0.3"),
                           QStringLiteral("--split"), QStringLiteral("0.3"), QStringLiteral("--seed"),
                           QStringLiteral("7")}));
        RealWindow rw(sim.device());
        rw.readFor(4000);
        const TagTableModel& t = rw.w->tagTable();
        // Without a row the loop below would check nothing and pass.
        QVERIFY(t.rowCount() > 0);
        for (int r = 0; r < t.rowCount(); ++r) {
            // Six simulated tags have the IDs 10000001 to 10000006, padded with zeros to 16
            // characters. Text that is not a number converts to 0 and falls outside the range; the
            // size is checked as well because the conversion ignores leading zeros.
            const qlonglong id = t.cell(r, 1).toLongLong();
            QVERIFY2(id >= 10000001 && id <= 10000006 && t.cell(r, 1).size() == 16, t.cell(r, 1).constData());
        }
        QCOMPARE(qint64(rw.logLines().size()), qint64(rw.w->reportsEntered()));
    }

    // The logging runs in a helper process, since SIGKILL gives a process no chance to flush or
    // close its file and would end the test itself.
    void killedWhileLogging() {
        Sim sim;
        QVERIFY(sim.start({QStringLiteral("--tags"), QStringLiteral("20")}));
        QTemporaryDir dir;
        const QString log = dir.filePath(QStringLiteral("log.txt"));
        QProcess helper;
        helper.start(buildProgram("QUAVI_KILL_HELPER", QStringLiteral("kill_helper")), {sim.device(), log, dir.path()});
        QVERIFY(helper.waitForStarted(5000));
        QElapsedTimer t;
        t.start();
        qulonglong lastSeen = 0;
        // The helper prints numbers as it goes, and the last one read is kept. Each wait is
        // limited to 50 ms so that the loop ends near 2500 ms even when nothing arrives; blank
        // pieces are skipped because they would reset the number to 0.
        while (t.elapsed() < 2500) {
            helper.waitForReadyRead(50);
            for (const QByteArray& line : helper.readAll().split('\n'))
                if (!line.trimmed().isEmpty()) lastSeen = line.trimmed().toULongLong();
        }
        ::kill(pid_t(helper.processId()), SIGKILL);
        // Waits for the process to be gone, so the file can no longer change while it is examined.
        helper.waitForFinished(5000);
        QVERIFY2(lastSeen > 20, qPrintable(QString::number(lastSeen)));
        QFile f(log);
        QVERIFY(f.open(QIODevice::ReadOnly));
        const QByteArray text = f.readAll();
        QVERIFY(text.endsWith("\r\n")); // no half line
        QList<QByteArray> lines = text.split('\n');
        lines.removeLast();
        // The helper may log more after the last number read here, so extra lines are fine: with
        // 57 seen, 59 lines pass and 56 fail.
        QVERIFY(qulonglong(lines.size()) >= lastSeen);
        for (const QByteArray& line : lines) QVERIFY(completeLine(line));
    }
};

QUAVI_WIDGET_TEST_MAIN(TestFaults)
#include "tst_faults.moc"
