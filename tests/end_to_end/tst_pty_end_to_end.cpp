// The real termios port against quavi-reader-sim over a pseudo-terminal, in real time.
#include "app/frm_module.h"
#include "host/real_host.h"
#include "host/settings_store.h"
#include "link/com_port_map.h"
#include "link/serial_link.h"
#include "link/termios_serial_port.h"
#include "reader/reader_page.h"
#include "reading/tag_table_model.h"
#include "support/test_support.h"
#include "testing/one_port.h"
#include "testing/sim_process.h"
#include "ui/shape.h"

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QFile>
#include <QLineEdit>
#include <QProcess>
#include <QPushButton>
#include <QScrollBar>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include <fcntl.h>
#include <unistd.h>

namespace {
// The simulator named by the test environment, with the given options.
struct SimUnderTest : testing::SimProcess {
    // Hides the base start so that the child's environment is set first; QProcess hands it over at
    // launch, and a later change would not reach the running simulator. With a configHome the
    // simulator keeps its settings under that folder instead of the user's own; an empty one
    // leaves the inherited environment as it is.
    bool start(const QStringList& args, const QString& configHome = {}) {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        if (!configHome.isEmpty()) env.insert(QStringLiteral("XDG_CONFIG_HOME"), configHome);
        process().setProcessEnvironment(env);
        return testing::SimProcess::start(buildProgram("QUAVI_SIM", QStringLiteral("quavi-reader-sim")), args);
    }
};
} // namespace

// The class has no data members: each slot builds what it needs as locals, so a slot can be run
// alone. Where a link or a window talks to a simulator, the simulator is declared first and so is
// destroyed last.
class TestPtyEndToEnd : public QObject {
    Q_OBJECT
private slots:
    void answersOverThePseudoTerminal() {
        SimUnderTest sim;
        QVERIFY(sim.start({QStringLiteral("--tags"), QStringLiteral("3")}));
        host::RealHost host;
        TermiosSerialPort port;
        // The lambda ignores the port number it is given, so the 7 passed to CommOpen leads to the
        // simulator's device without any settings store.
        SerialLink link(host, port, [&](int) { return sim.device(); });
        QVERIFY(link.CommOpen(7, QStringLiteral("115200,n,8,1")));

        // CommTransact gives 1 when a reply came and 0 on a time-out, as the silent reader below
        // shows. The reply repeats the command letter at index 1, after one leading byte.
        QCOMPARE(link.CommTransact("V"), 1);
        QCOMPARE(link.LastResponse.mid(1, 1), QByteArray("V"));
        QCOMPARE(link.CommTransact("T"), 1);
        QCOMPARE(link.LastFrameLength, 9);
        QCOMPARE(link.CommTransact("C"), 1);
        // A report of one of the three lengths, for a tag of the simulated population.
        QVERIFY(link.LastFrameLength == 27 || link.LastFrameLength == 31 || link.LastFrameLength == 35);
        QCOMPARE(link.LastResponse.size(), link.LastFrameLength);
        const reading::TReplyInfo report =
            reading::DecodeTagReply(link.LastResponse, link.LastFrameLength, reading::KindFilter{});
        QCOMPARE(report.Kind, reading::ReplyKind::TagReport);
        // The prefix covers 14 of the 16 UID digits; the last two tell the simulated tags apart,
        // as in 0000000010000001.
        QVERIFY(report.UID.startsWith("00000000100000"));

        // The port is held exclusively while open.
        TermiosSerialPort other;
        QVERIFY(!other.open(sim.device()));
        link.CommClose();
        // The same open that was just refused now succeeds, which ties the refusal to the link's
        // hold on the port and shows that CommClose gives it up.
        QVERIFY(other.open(sim.device()));
        other.close();
    }

    void silentReaderTimesOut() {
        SimUnderTest sim;
        QVERIFY(sim.start({QStringLiteral("--silent")}));
        host::RealHost host;
        TermiosSerialPort port;
        SerialLink link(host, port, [&](int) { return sim.device(); });
        QVERIFY(link.CommOpen(7, QStringLiteral("9600,e,8,1")));
        QElapsedTimer t;
        // Started after CommOpen, so that only the transaction is measured and a slow open cannot
        // make up the 600 ms.
        t.start();
        QCOMPARE(link.CommTransact("V"), 0);
        // A time-out never comes early; how long it takes is the transaction benchmark's figure.
        QVERIFY2(t.elapsed() >= 600, qPrintable(QString::number(t.elapsed())));
    }

    void registersItsComPort() {
        QTemporaryDir config;
        // This path must be the one the simulator derives from XDG_CONFIG_HOME, since the test
        // reads through its own store what the other process wrote.
        host::SettingsStore store(config.filePath(QStringLiteral("TORVAN/Quavi/QuaviUtility.ini")));
        SimUnderTest sim;
        QVERIFY(sim.start({QStringLiteral("--com"), QStringLiteral("77")}, config.path()));
        QCOMPARE(store.portDevice(77), sim.device());
        QCOMPARE(comports::deviceFor(77, store), sim.device());
        QVERIFY(store.simulatorOwner(77).has_value());
        // An orderly stop lets the simulator take its entry and its owner record out again; the
        // next test uses kill, which leaves both behind.
        sim.stop();
        QCOMPARE(store.portDevice(77), QString());
        QVERIFY(!store.simulatorOwner(77).has_value());
    }

    // A simulator killed before it could remove its mapping: the system gives its /dev/pts/N to
    // the next terminal that opens, so the mapping must lead nowhere.
    void staleMappingLeadsNowhere() {
        QTemporaryDir config;
        host::SettingsStore store(config.filePath(QStringLiteral("TORVAN/Quavi/QuaviUtility.ini")));
        SimUnderTest killed;
        QVERIFY(killed.start({QStringLiteral("--com"), QStringLiteral("77")}, config.path()));
        const QString device = killed.device();
        killed.kill();
        QCOMPARE(store.portDevice(77), device);
        // portDevice returns the stored text as it stands, while deviceFor yields an empty string
        // once the simulator behind the entry is gone. Code that opens a port has to go through
        // deviceFor.
        QCOMPARE(comports::deviceFor(77, store), QString());

        // A terminal that now takes the same number (a user's shell) receives nothing.
        const int master = posix_openpt(O_RDWR | O_NOCTTY | O_NONBLOCK);
        // The other side of the pair can be opened only after grantpt and unlockpt have succeeded.
        // O_NONBLOCK on the master lets the read further down return at once when there is nothing
        // to read.
        QVERIFY(master >= 0 && grantpt(master) == 0 && unlockpt(master) == 0);
        const QString terminal = QString::fromLocal8Bit(ptsname(master));
        const int held = ::open(ptsname(master), O_RDWR | O_NOCTTY);
        QVERIFY(held >= 0);
        app::TfrmModule::Environment env = testing::OnePortEnvironment(config.path(), QStringLiteral("/dev/null"));
        env.settingsFile = store.file();
        // Replaces the prepared single port with COM77, so the window has to look the device up in
        // the store that holds the stale entry.
        env.deviceNames = [](bool* readable) {
            *readable = true;
            return QStringList{QStringLiteral("COM77")};
        };
        // Swallows messages, so that no dialog waits for a user who is not there.
        env.messageBox = [](const QString&) {};
        {
            app::TfrmModule w(env);
            w.show();
            QCOMPARE(control<QComboBox>(w, "cmbCOM")->currentText(), QStringLiteral("COM77"));
            // The port cannot be opened, so the command ends with 0 and the panel names the open
            // error.
            QCOMPARE(w.runner().ExecuteCommand("V"), 0);
            QCOMPARE(control<ui::Panel>(w, "pnMsg")->caption(), QStringLiteral("COM Port Open Error !"));
        }
        char buf[64];
        QCOMPARE(int(::read(master, buf, sizeof buf)), -1); // nothing reached the terminal
        ::close(held);
        ::close(master);
        qInfo() << "dead simulator's device" << device << "next terminal" << terminal;

        // The next simulator cleans up what the killed one left.
        SimUnderTest next;
        // Registers 78 rather than 77, so the old entry can vanish only by being cleaned up, not
        // by being overwritten.
        QVERIFY(next.start({QStringLiteral("--com"), QStringLiteral("78")}, config.path()));
        QCOMPARE(store.portDevice(77), QString());
        QVERIFY(!store.simulatorOwner(77).has_value());
        QCOMPARE(store.portDevice(78), next.device());
    }

    // The real window, host and termios port against the simulator: the table and the log agree
    // with what the reader reported.
    void readLoopWithTheRealWindow() {
        SimUnderTest sim;
        QVERIFY(sim.start(
            {QStringLiteral("--tags"), QStringLiteral("5"), QStringLiteral("--tamper-every"), QStringLiteral("7")}));
        QTemporaryDir dir;
        app::TfrmModule::Environment env = testing::OnePortEnvironment(dir.path(), sim.device());
        QStringList messages;
        // Collected by reference, so the list is declared before the window that may write to it;
        // the test ends by requiring it to be empty.
        env.messageBox = [&messages](const QString& text) { messages << text; };
        app::TfrmModule w(env);
        w.show();
        control<ui::MouseCheckBox>(w, "cbxAutoSave")->setChecked(true);
        const QString log = dir.filePath(QStringLiteral("log.txt"));
        control<QLineEdit>(w, "edFile")->setText(log);
        QCOMPARE(control<QComboBox>(w, "cmbCOM")->currentText(), QStringLiteral("COM90"));
        // The click on the next line returns only when the read loop has ended, so the click that
        // stops it must be queued beforehand. It fires from the events handled while the loop
        // runs.
        QTimer::singleShot(2500, &w, [&w] { click(control<ui::ClickPanel>(w, "btnRead")); });
        click(control<ui::ClickPanel>(w, "btnRead"));

        const reading::TagTableModel& t = w.tagTable();
        QCOMPARE(t.rowCount(), 5);
        QFile f(log);
        QVERIFY(f.open(QIODevice::ReadOnly));
        const QList<QByteArray> lines = f.readAll().split('\n');
        QVERIFY(lines.size() > 20);
        // The log ends with a line break, so the split leaves one empty piece at the end; more
        // than 20 pieces therefore means at least 20 records.
        QVERIFY(lines.last().isEmpty());
        // The last line of each tag holds what its row shows.
        for (int r = 0; r < t.rowCount(); ++r) {
            QByteArray last;
            // A record opens with a ten-digit number and a comma, 11 characters as in
            // "0000000001,", so the 16 UID digits start at index 11. Later matches overwrite
            // earlier ones, which leaves the tag's newest record.
            for (const QByteArray& line : lines)
                if (line.mid(11, 16) == t.cell(r, 1)) last = line;
            QVERIFY2(!last.isEmpty(), t.cell(r, 1).constData());
            const QList<QByteArray> fields = last.split(',');
            QCOMPARE(fields.size(), 8);
            // Fields 2 to 6 line up with the table columns of the same index; trimming drops the
            // padding around them in the log.
            for (int c = 2; c < 7; ++c) QCOMPARE(fields[c].trimmed(), t.cell(r, c));
            // Splitting at the line feed alone leaves the carriage return on the eighth field,
            // which shows that records end in CR LF.
            QVERIFY(fields[7].endsWith("\r"));
        }
        QCOMPARE(lines.first().left(11), QByteArray("0000000001,"));
        QVERIFY(messages.isEmpty());
    }

    // A tag selected by reading, then its receive count set and read back through the reader.
    void receiveCountThroughTheReader() {
        SimUnderTest sim;
        QVERIFY(sim.start({QStringLiteral("--tags"), QStringLiteral("1")}));
        QTemporaryDir dir;
        app::TfrmModule w(testing::OnePortEnvironment(dir.path(), sim.device()));
        w.show();
        QTimer::singleShot(800, &w, [&w] { click(control<ui::ClickPanel>(w, "btnRead")); });
        click(control<ui::ClickPanel>(w, "btnRead"));
        // Reading must leave a tag selected, because the set and get below act on the selected
        // tag.
        QVERIFY(w.view().tagSelected());
        QCOMPARE(control<ui::Panel>(w, "pnTagID")->caption(), QStringLiteral("0000000010000001"));
        auto* bar = w.findChild<QScrollBar*>(QStringLiteral("sbTagRecv"));
        bar->setValue(77);
        w.findChild<QPushButton*>(QStringLiteral("btnSetTagRecv"))->click();
        QCOMPARE(control<ui::Panel>(w, "pnMsg")->caption(), QStringLiteral("Set TAG Receive Count Ok."));
        // Moves the bar away from 77, so that finding 77 there after the get proves the value came
        // back from the reader.
        bar->setValue(3);
        w.findChild<QPushButton*>(QStringLiteral("btnGetTagRecv"))->click();
        QCOMPARE(control<ui::Panel>(w, "pnMsg")->caption(), QStringLiteral("Get TAG Receive Count Ok."));
        QCOMPARE(bar->value(), 77);
        // The last command sent carries the selected UID between the E and the X0000, so the get
        // was addressed to that tag.
        QCOMPARE(control<QLineEdit>(w, "edSend")->text(), QStringLiteral("E0000000010000001X0000"));
    }

    // The relay loop against the simulator: both outputs written again and again, the lamps
    // following the simulated inputs, stopped by a click.
    void relayLoopWithTheRealWindow() {
        SimUnderTest sim;
        QVERIFY(sim.start({QStringLiteral("--inputs"), QStringLiteral("0110")}));
        QTemporaryDir dir;
        app::TfrmModule w(testing::OnePortEnvironment(dir.path(), sim.device()));
        w.show();
        ReaderPage& r = *w.readerPage();
        r.cbxDO02->setChecked(true);
        // As with reading, the first click stays inside the loop until this queued one ends it.
        QTimer::singleShot(700, &w, [&r] { r.btnRelay->click(); });
        r.btnRelay->click();
        QVERIFY(!r.relayLoopActive());
        QCOMPARE(control<QLineEdit>(w, "edSend")->text(), QStringLiteral("L021"));
        QCOMPARE(control<ui::Panel>(w, "pnMsg")->caption(), QStringLiteral("Command Ok."));
        // A 0 input shows white and a 1 yellow, so 0110 gives white, yellow, yellow, white.
        const QColor lamps[4] = {Qt::white, Qt::yellow, Qt::yellow, Qt::white};
        for (std::size_t i = 0; i < 4; ++i) QCOMPARE(r.ShapeDI[i]->brushColor(), lamps[i]);
        // The port is free again.
        TermiosSerialPort other;
        // Opened while the window still exists, so it is the end of the loop that releases the
        // port, not the window's destruction.
        QVERIFY(other.open(sim.device()));
    }

    void absentDevice() {
        TermiosSerialPort port;
        QVERIFY(!port.open(QStringLiteral("/dev/quavi-no-such-device")));
        QVERIFY(!port.open(QStringLiteral("/dev/null"))); // not a terminal
        // Checked after both failures: a refused open must not leave the port counted as open,
        // even for /dev/null, which exists but is no terminal.
        QVERIFY(!port.isOpen());
    }
};

QUAVI_WIDGET_TEST_MAIN(TestPtyEndToEnd)
#include "tst_pty_end_to_end.moc"
