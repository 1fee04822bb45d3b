// The frame monitor and the event list: the rows of a command's failed attempts and of a read run
// with noise and a wrong check, empty polls counted, the bound, Save… and --trace alike, the
// monitor costing nothing while closed, events raised and acknowledged.
#include "support/test_support.h"

#include "app/frm_monitor.h"
#include "cli/command_link.h"
#include "cli/console_services.h"
#include "session/command_executor.h"
#include "session/frame_log.h"
#include "session/reader_session.h"

#include <QCheckBox>
#include <QFile>
#include <QLineEdit>
#include <QPushButton>
#include <QTabWidget>
#include <QTableView>
#include <QTemporaryDir>

namespace {
const QDateTime kStart(QDate(2024, 3, 5), QTime(14, 7, 9, 45));

// The reader session on the virtual clock with a frame log whose clock follows it.
struct LinkFixture {
    host::VirtualHost host;
    sim::SimReader sim;
    testing::FakeSerialPort port{host, &sim};
    session::ReaderSession reader{host, port, [](int) { return QStringLiteral("/dev/fake"); }};
    session::FrameLog log{[this] { return kStart.addMSecs(qint64(host.now())); }};
    LinkFixture() {
        host.setProcessQtEvents(false);
        reader.choose(1, QStringLiteral("115200,n,8,1"));
        reader.open();
        reader.setObserver(&log);
    }
    QByteArrayList lines() const {
        QByteArrayList out;
        for (const session::FrameRow& r : log.rows()) out << session::FrameLine(r);
        return out;
    }
};

// Every frame to two observers.
struct Tee : FrameObserver {
    FrameObserver* a;
    FrameObserver* b;
    Tee(FrameObserver* x, FrameObserver* y) : a(x), b(y) {}
    void frame(const FrameEvent& e) override {
        a->frame(e);
        b->frame(e);
    }
};

QByteArray withoutTimes(const QByteArray& text) {
    QByteArrayList out;
    for (const QByteArray& line : text.split('\n'))
        if (!line.isEmpty()) out << line.mid(line.indexOf('\t'));
    return out.join('\n');
}

void readFor(WindowFixture& f, std::uint64_t ms) {
    f.host.after(ms, [&f] { f.w().btnReadClick(); });
    f.w().btnReadClick();
}
} // namespace

class TestMonitor : public QObject {
    Q_OBJECT
private slots:
    // A reader that does not answer: the command and each of its three attempts, each with its
    // "no reply", at their times on the line.
    void commandWithThreeFailedAttempts() {
        LinkFixture f;
        f.sim.setSilent(true);
        cli::ConsoleServices services(f.host, f.reader);
        QCOMPARE(services.ExecuteCommand("V"), 0);
        const QByteArrayList lines = f.lines();
        QCOMPARE(lines.size(), 6);
        for (int attempt = 0; attempt < 3; ++attempt) {
            QVERIFY2(lines[attempt * 2].endsWith("\tTX\t<SOH>V57<CR>\t\tfirmware version\n"),
                     lines[attempt * 2].constData());
            QVERIFY2(lines[attempt * 2 + 1].endsWith("\tRX\t\tno reply\tnothing within 600 ms\n"),
                     lines[attempt * 2 + 1].constData());
        }
        // The first goes out at once, its "no reply" after the time-out.
        QVERIFY(lines[0].startsWith("14:07:09."));
        const QTime sent = QTime::fromString(QString::fromLatin1(lines[0].left(12)), QStringLiteral("hh:mm:ss.zzz"));
        const QTime gaveUp = QTime::fromString(QString::fromLatin1(lines[1].left(12)), QStringLiteral("hh:mm:ss.zzz"));
        QVERIFY(sent.msecsTo(gaveUp) > SerialLink::kTimeoutMs);
    }

    // A read run: the start, a report, noise before a reply, a reply with a wrong check, and the
    // tamper alarm and DI change named.
    void readRunFrames() {
        LinkFixture f;
        f.sim.queuePollReply("C0000000010000001903C7E");
        f.sim.queuePollReply("CJ010000000010000002903C7E");
        f.sim.queuePollReply("CI0103000000000000");
        QCOMPARE(int(f.reader.transact("A0").checked), 1);
        QCOMPARE(int(f.reader.transact("C").checked), 1);
        QCOMPARE(int(f.reader.transact("C").checked), 1);
        QCOMPARE(int(f.reader.transact("C").checked), 1);
        sim::SimReader::Faults noise;
        noise.noiseBefore = 1;
        f.sim.setFaults(noise);
        QCOMPARE(int(f.reader.transact("C").checked), 1);
        sim::SimReader::Faults wrong;
        wrong.wrongCheck = 1;
        f.sim.setFaults(wrong);
        QCOMPARE(int(f.reader.transact("C").checked), 0);
        QByteArrayList rows;
        for (const session::FrameRow& r : f.log.rows())
            rows << (session::FrameDirection(r.kind) + u'|' + session::FrameCheck(r.kind) + u'|' + r.meaning).toUtf8();
        QCOMPARE(rows.mid(0, 8), (QByteArrayList{
                                     "TX||start reports (auto-send mode 0)",
                                     "RX|ok|answer to start reports (auto-send mode 0): 0OK",
                                     "TX||poll",
                                     "RX|ok|report 0000000010000001 RSSI 144 (standard)",
                                     "TX||poll",
                                     "RX|ok|tamper alarm; report 0000000010000002 RSSI 144 (standard)",
                                     "TX||poll",
                                     "RX|ok|DI change CI0103000000000000",
                                 }));
        QCOMPARE(rows[8], QByteArray("TX||poll"));
        QCOMPARE(rows[9], QByteArray("RX|noise|bytes before the reply"));
        QVERIFY(rows[10].startsWith("RX|ok|"));
        QCOMPARE(rows[11], QByteArray("TX||poll"));
        QVERIFY2(rows[12].startsWith("RX|bad check|"), rows[12].constData());
        // Control bytes by name, others that are not printable in hexadecimal.
        QCOMPARE(session::FrameText(QByteArray("\x01"
                                               "C42\r\x02\x7f<",
                                               8)),
                 QStringLiteral("<SOH>C42<CR><STX><7f><3c>"));
    }

    // A flood of garbage (more than the link's buffer waiting at once) is thrown away unread: the
    // monitor says so rather than "nothing within 600 ms".
    void garbageThrownAwayIsSaid() {
        LinkFixture f;
        f.sim.setSilent(true);
        f.port.inject(f.host.now() + 12, QByteArray(5000, 'x'));
        QCOMPARE(int(f.reader.transact("C").checked), 0);
        const session::FrameRow& last = f.log.rows().back();
        QCOMPARE(last.kind, FrameEvent::Kind::NoReply);
        QCOMPARE(last.meaning, QStringLiteral("no whole reply within 600 ms; 5000 more bytes arrived and were "
                                              "thrown away unread"));
    }

    // Empty polls are counted, not listed (unless asked); the log keeps the last frames only.
    void emptyPollsAndTheBound() {
        LinkFixture f;
        session::FrameLog small([&f] { return kStart.addMSecs(qint64(f.host.now())); }, 10);
        f.reader.setObserver(&small);
        for (int i = 0; i < 20; ++i) f.reader.transact("C");
        QCOMPARE(small.rows().size(), 10u);
        QCOMPARE(small.dropped(), 30u);
        QCOMPARE(small.emptyPolls(), 20u);
        app::FramesModel model(small);
        model.rebuild();
        QCOMPARE(model.rowCount(), 0);
        model.setShowEmptyPolls(true);
        QCOMPARE(model.rowCount(), 10);
        // A report among them is listed, and its poll with it.
        f.sim.addTag("0000000010000001", sim::SimReader::TagKind::Standard);
        f.reader.transact("C");
        model.setShowEmptyPolls(false);
        QCOMPARE(model.rowCount(), 2);
        model.setFilter(QStringLiteral("RSSI"));
        QCOMPARE(model.rowCount(), 1);
    }

    // Save… writes the listed rows; the companion's trace of the same frames has the same lines
    // (their times apart, taken from the wall clock).
    void saveAndTraceAlike() {
        WindowFixture w;
        LinkFixture f;
        f.sim.addTag("0000000010000001", sim::SimReader::TagKind::OneTemp);
        cli::TraceFile trace;
        QString error;
        const QString traceFile = w.dir.filePath(QStringLiteral("trace.txt"));
        QVERIFY(trace.open(traceFile, &error));
        Tee tee(&f.log, &trace);
        f.reader.setObserver(&tee);
        f.reader.transact("V");
        f.reader.transact("C");
        f.reader.transact("BT");
        app::FramesModel model(f.log);
        model.setShowEmptyPolls(true);
        QFile file(traceFile);
        QVERIFY(file.open(QIODevice::ReadOnly));
        const QByteArray traced = file.readAll();
        QCOMPARE(traced.count('\n'), 6);
        QCOMPARE(withoutTimes(traced), withoutTimes(model.text()));
        QCOMPARE(model.text(), f.lines().join());
    }

    // The monitor in the window: frames kept only while it is open, listed as the read run goes,
    // saved; events raised while reading, counted on the button, acknowledged.
    void monitorInTheWindow() {
        WindowFixture f;
        f.sim.addTag("0000000010000001", sim::SimReader::TagKind::Standard);
        f.sim.setTamperEvery(2);
        app::TfrmModule& w = f.open();
        QCOMPARE(w.btnMonitor->text(), QStringLiteral("Monitor\u2026"));
        // Closed: the link has no observer, nothing is kept.
        QVERIFY(w.reader().observer() == nullptr);
        readFor(f, 1500);
        QCOMPARE(w.frameLog().added(), 0u);
        // Tamper alarms while reading are events, counted on the button.
        const int tampers = w.events().unacknowledged();
        QVERIFY2(tampers > 0, qPrintable(QString::fromLatin1(f.sent().join(' '))));
        QCOMPARE(w.btnMonitor->text(), QStringLiteral("Monitor (%1)").arg(tampers));
        QCOMPARE(w.events().rows().front().kind, QStringLiteral("Tamper"));
        QCOMPARE(w.events().rows().front().text, QStringLiteral("tamper alarm from tag 0000000010000001"));

        w.btnMonitorClick();
        app::TfrmMonitor* m = w.frmMonitor;
        QVERIFY(m && m->isVisible());
        QCOMPARE(m->objectName(), QStringLiteral("frmMonitor"));
        QVERIFY(w.reader().observer() != nullptr);
        readFor(f, 1500);
        m->tmrMonitorTimer();
        const int listed = m->grdFrames->model()->rowCount();
        QVERIFY(listed > 10);
        QCOMPARE(m->grdFrames->model()->index(0, 4).data().toString(),
                 QStringLiteral("start reports (auto-send mode 0)"));
        QCOMPARE(m->pcMonitor->tabText(1), QStringLiteral("Events (%1)").arg(w.events().unacknowledged()));

        f.nextSaveChoice = f.dir.filePath(QStringLiteral("frames.txt"));
        m->btnMonitorSave->click();
        QFile saved(f.nextSaveChoice);
        QVERIFY(saved.open(QIODevice::ReadOnly));
        QCOMPARE(saved.readAll(), m->frames().text());

        // Many events, a long count: the window keeps its width.
        const int width = w.width();
        for (int i = 0; i < 150; ++i) w.recordEvent(QStringLiteral("Tag command"), QStringLiteral("x"));
        QCOMPARE(w.btnMonitor->text(), QStringLiteral("Monitor (99+)"));
        w.edFind->setText(QStringLiteral("0000000010000001"));
        QCoreApplication::processEvents();
        QCOMPARE(w.width(), width);
        w.edFind->clear();
        m->btnAckEvents->click();
        QCOMPARE(w.events().unacknowledged(), 0);
        QCOMPARE(w.btnMonitor->text(), QStringLiteral("Monitor\u2026"));
        QCOMPARE(m->pcMonitor->tabText(1), QStringLiteral("Events"));

        // Closed again: the frames stop.
        m->close();
        QVERIFY(w.reader().observer() == nullptr);
        const std::uint64_t kept = w.frameLog().added();
        readFor(f, 1500);
        QCOMPARE(w.frameLog().added(), kept);
    }

    // A port that does not open is an event with its reason in full.
    void openFailureIsAnEvent() {
        WindowFixture f;
        f.port.setOpenable(false);
        app::TfrmModule& w = f.open();
        w.btnReadClick();
        QVERIFY(!w.events().rows().empty());
        QCOMPARE(w.events().rows().back().kind, QStringLiteral("Open failed"));
        QVERIFY(w.events().rows().back().text.startsWith(QStringLiteral("COM1: ")));
    }
};

QUAVI_WIDGET_TEST_MAIN(TestMonitor)
#include "tst_monitor.moc"
