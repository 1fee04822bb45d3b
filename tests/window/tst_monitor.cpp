// The frame monitor and the event list: the rows of a command's failed attempts and of a read run
// with noise and a wrong check, empty polls counted, the bound, Save… and --trace alike, the
// monitor costing nothing while closed, events raised and acknowledged.
#include "support/test_support.h"

#include "app/frm_monitor.h"
#include "cli/command_link.h"
#include "cli/console_services.h"
#include "link/frame_codec.h"
#include "session/event_log.h"
#include "session/frame_log.h"
#include "session/reader_session.h"

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QScrollBar>
#include <QSignalSpy>
#include <QSortFilterProxyModel>
#include <QTabWidget>
#include <QTableView>
#include <QTemporaryDir>
#include <QtTest/qtestspontaneevent.h>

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

    // The trace is bounded: past its size it becomes FILE.1 (an older one replaced) and a new
    // FILE starts, so a long run keeps at most twice the bound.
    void traceIsBounded() {
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("line.trace"));
        cli::TraceFile trace;
        QString error;
        QVERIFY(trace.open(path, &error));
        trace.setMaxBytes(400);
        for (int i = 0; i < 40; ++i) trace.frame({FrameEvent::Kind::Sent, BuildCommandFrame("V"), "V"});
        QVERIFY(!trace.failed());
        QVERIFY(QFileInfo(path).size() <= 400);
        QVERIFY(QFileInfo(path + QStringLiteral(".1")).size() <= 400);
        QVERIFY(QFileInfo(path + QStringLiteral(".1")).size() > 300);
        QVERIFY(!QFileInfo::exists(path + QStringLiteral(".2")));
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
        QCOMPARE(control<QPushButton>(w, "btnMonitor")->text(), QStringLiteral("Monitor\u2026"));
        // Closed: the link has no observer, nothing is kept.
        QVERIFY(w.reader().observer() == nullptr);
        readFor(f, 1500);
        QCOMPARE(w.frameLog().added(), 0u);
        // Tamper alarms while reading are events, counted on the button.
        const int tampers = w.events().unacknowledged();
        QVERIFY2(tampers > 0, qPrintable(QString::fromLatin1(f.sent().join(' '))));
        QCOMPARE(control<QPushButton>(w, "btnMonitor")->text(), QStringLiteral("Monitor (%1)").arg(tampers));
        QCOMPARE(w.events().rows().front().kind, QStringLiteral("Tamper"));
        QCOMPARE(w.events().rows().front().text, QStringLiteral("tamper alarm from tag 0000000010000001"));

        click(control<QPushButton>(w, "btnMonitor"));
        app::TfrmMonitor* m = control<app::TfrmMonitor>(w, "frmMonitor");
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
        for (int i = 0; i < 150; ++i) w.view().recordEvent(QStringLiteral("Tag command"), QStringLiteral("x"));
        QCOMPARE(control<QPushButton>(w, "btnMonitor")->text(), QStringLiteral("Monitor (99+)"));
        control<QLineEdit>(w, "edFind")->setText(QStringLiteral("0000000010000001"));
        QCoreApplication::processEvents();
        QCOMPARE(w.width(), width);
        control<QLineEdit>(w, "edFind")->clear();
        m->btnAckEvents->click();
        QCOMPARE(w.events().unacknowledged(), 0);
        QCOMPARE(control<QPushButton>(w, "btnMonitor")->text(), QStringLiteral("Monitor\u2026"));
        QCOMPARE(m->pcMonitor->tabText(1), QStringLiteral("Events"));

        // Closed again: the frames stop.
        m->close();
        QVERIFY(w.reader().observer() == nullptr);
        const std::uint64_t kept = w.frameLog().added();
        readFor(f, 1500);
        QCOMPARE(w.frameLog().added(), kept);
        // Opened again: where no frame was kept, the list says so.
        click(control<QPushButton>(w, "btnMonitor"));
        QCOMPARE(w.frameLog().added(), kept + 1);
        const session::FrameRow& gap = w.frameLog().rows().back();
        QVERIFY(gap.gap);
        QVERIFY2(gap.meaning.startsWith(QStringLiteral("\u2026 frames not listed while the monitor was closed (")),
                 qPrintable(gap.meaning));
        m->tmrMonitorTimer();
        const QAbstractItemModel* shown = m->grdFrames->model();
        QCOMPARE(shown->index(shown->rowCount() - 1, 4).data().toString(), gap.meaning);
    }

    // Minimized is not closed: the window system's hide (spontaneous) keeps the frames coming.
    void minimizedKeepsFrames() {
        WindowFixture f;
        f.sim.populate(2, {sim::SimReader::TagKind::Standard});
        app::TfrmModule& w = f.open();
        click(control<QPushButton>(w, "btnMonitor"));
        QHideEvent minimized;
        QSpontaneKeyEvent::setSpontaneous(&minimized);
        QApplication::instance()->notify(control<app::TfrmMonitor>(w, "frmMonitor"),
                                         &minimized); // as the window system sends it
        QVERIFY(w.reader().observer() != nullptr);
        const std::uint64_t before = w.frameLog().added();
        readFor(f, 1000);
        QVERIFY(w.frameLog().added() > before + 10);
        QShowEvent restored;
        QSpontaneKeyEvent::setSpontaneous(&restored);
        QApplication::instance()->notify(control<app::TfrmMonitor>(w, "frmMonitor"), &restored);
        for (const session::FrameRow& r : w.frameLog().rows()) QVERIFY(!r.gap);
    }

    // The Events list follows the newest only while it is at its bottom: scrolled back, it stays
    // while events keep coming; back at the bottom, it follows again. Tab leaves it.
    void theEventsListFollowsOnlyAtItsBottom() {
        WindowFixture f;
        app::TfrmModule& w = f.open();
        click(control<QPushButton>(w, "btnMonitor"));
        app::TfrmMonitor* m = control<app::TfrmMonitor>(w, "frmMonitor");
        m->pcMonitor->setCurrentIndex(1);
        for (int i = 0; i < 200; ++i)
            w.view().recordEvent(QStringLiteral("Tamper"), QStringLiteral("tamper alarm %1").arg(i));
        QScrollBar* bar = m->grdEvents->verticalScrollBar();
        QVERIFY(bar->maximum() > 0);
        QCOMPARE(bar->value(), bar->maximum());
        bar->setValue(bar->maximum() / 2);
        const int readHere = bar->value();
        for (int i = 0; i < 20; ++i) w.view().recordEvent(QStringLiteral("Tamper"), QStringLiteral("later %1").arg(i));
        QCOMPARE(bar->value(), readHere);
        bar->setValue(bar->maximum());
        w.view().recordEvent(QStringLiteral("Tamper"), QStringLiteral("newest"));
        QCOMPARE(bar->value(), bar->maximum());
        m->grdEvents->setFocus();
        QTest::keyClick(m->grdEvents, Qt::Key_Tab);
        QVERIFY(!m->grdEvents->hasFocus());
    }

    // An event costs the same with 10,000 listed as with none: one row in, one out at the bound,
    // nothing rebuilt or sized again; the drops are counted.
    void anEventCostsTheSameAtTenThousand() {
        WindowFixture f;
        app::TfrmModule& w = f.open();
        click(control<QPushButton>(w, "btnMonitor"));
        app::TfrmMonitor* m = control<app::TfrmMonitor>(w, "frmMonitor");
        m->pcMonitor->setCurrentIndex(1);
        for (std::size_t i = 0; i < session::EventLog::kBound; ++i)
            w.view().recordEvent(QStringLiteral("Tamper"), QStringLiteral("tamper alarm"));
        const auto* proxy = qobject_cast<const QSortFilterProxyModel*>(m->grdEvents->model());
        QVERIFY(proxy);
        const QAbstractItemModel* events = proxy->sourceModel();
        QCOMPARE(events->rowCount(), int(session::EventLog::kBound));
        QSignalSpy resets(events, &QAbstractItemModel::modelReset);
        QSignalSpy inserted(events, &QAbstractItemModel::rowsInserted);
        QSignalSpy removed(events, &QAbstractItemModel::rowsRemoved);
        QSignalSpy changed(events, &QAbstractItemModel::dataChanged);
        for (int i = 0; i < 10; ++i)
            w.view().recordEvent(QStringLiteral("Port"), QStringLiteral("COM1 is back %1").arg(i));
        QCOMPARE(resets.count(), 0);
        QCOMPARE(changed.count(), 0);
        QCOMPARE(inserted.count(), 10);
        QCOMPARE(removed.count(), 10);
        for (const QList<QVariant>& s : inserted) QCOMPARE(s[1].toInt(), s[2].toInt()); // one row each
        QCOMPARE(events->rowCount(), int(session::EventLog::kBound));
        QCOMPARE(events->index(events->rowCount() - 1, 2).data().toString(), QStringLiteral("COM1 is back 9"));
        QCOMPARE(m->grdEvents->verticalHeader()->sectionResizeMode(0), QHeaderView::Fixed);
        QVERIFY2(m->lblEventCounts->text().contains(QStringLiteral("10 older events dropped")),
                 qPrintable(m->lblEventCounts->text()));
        // The dropped ones nobody acknowledged still count: 10,010 to acknowledge.
        QCOMPARE(w.events().unacknowledged(), int(session::EventLog::kBound) + 10);
        QCOMPARE(m->pcMonitor->tabText(1), QStringLiteral("Events (10010)"));

        // By kind (the counts say what is shown); times to the millisecond; acknowledged rows
        // look acknowledged.
        m->cmbEventKind->setCurrentText(QStringLiteral("Port"));
        QCOMPARE(proxy->rowCount(), 10);
        QVERIFY2(
            m->lblEventCounts->text().startsWith(QStringLiteral("10 shown of 10,000 events, 10,010 to acknowledge")),
            qPrintable(m->lblEventCounts->text()));
        QVERIFY(proxy->index(0, 0).data().toString().endsWith(QStringLiteral(".045")));
        m->cmbEventKind->setCurrentIndex(0);
        QCOMPARE(proxy->rowCount(), int(session::EventLog::kBound));
        QVERIFY(events->index(0, 0).data(Qt::FontRole).value<QFont>().bold());
        m->btnAckEvents->click();
        QVERIFY(!events->index(0, 0).data(Qt::FontRole).isValid());
        QCOMPARE(events->index(0, 0).data(Qt::ForegroundRole).value<QColor>(), QColor(120, 120, 120));

        // Closed, events still reach the list; opened, they are all there.
        m->close();
        for (int i = 0; i < 5; ++i) w.view().recordEvent(QStringLiteral("Log"), QStringLiteral("x"));
        click(control<QPushButton>(w, "btnMonitor"));
        QCOMPARE(events->rowCount(), int(session::EventLog::kBound));
        QCOMPARE(events->index(events->rowCount() - 1, 1).data().toString(), QStringLiteral("Log"));
    }

    // The monitor's Save… does not hold up a run: the read loop polls on while its dialog is open,
    // and the name suggested is in the home folder.
    void saveDoesNotHoldUpARun() {
        WindowFixture f;
        f.sim.populate(2, {sim::SimReader::TagKind::Standard});
        app::TfrmModule& w = f.open();
        click(control<QPushButton>(w, "btnMonitor"));
        app::TfrmMonitor* m = control<app::TfrmMonitor>(w, "frmMonitor");
        f.holdExportDialog = true;
        int pollsWhenOpened = 0;
        f.host.after(600, [&] {
            m->btnMonitorSave->click();
            pollsWhenOpened = int(f.sent().count("C"));
            QVERIFY(!m->btnMonitorSave->isEnabled());
        });
        readFor(f, 3000);
        QVERIFY(f.pendingExport);
        QVERIFY2(int(f.sent().count("C")) > pollsWhenOpened + 50, qPrintable(QString::number(f.sent().count("C"))));
        QCOMPARE(f.suggestedExport, QDir(f.home()).filePath(QStringLiteral("QuaviFrames-20240305-140709.txt")));
        const QString path = f.dir.filePath(QStringLiteral("frames.txt"));
        m->tmrMonitorTimer();
        f.pendingExport(path);
        QVERIFY(m->btnMonitorSave->isEnabled());
        QFile saved(path);
        QVERIFY(saved.open(QIODevice::ReadOnly));
        QCOMPARE(saved.readAll(), m->frames().text());
    }

    // Escape closes the monitor.
    void escapeCloses() {
        WindowFixture f;
        app::TfrmModule& w = f.open();
        click(control<QPushButton>(w, "btnMonitor"));
        QTest::keyClick(control<app::TfrmMonitor>(w, "frmMonitor"), Qt::Key_Escape);
        QVERIFY(!control<app::TfrmMonitor>(w, "frmMonitor")->isVisible());
    }

    // DI notices name the inputs that changed; one that changed nothing is not listed.
    void diNoticeEvents_data() {
        QTest::addColumn<QByteArray>("notice");
        QTest::addColumn<QByteArray>("before");
        QTest::addColumn<QString>("event");
        QTest::newRow("first") << QByteArray("CI1010000000000000") << QByteArray()
                               << QStringLiteral("DI1=1 DI2=0 DI3=1 DI4=0 (CI1010000000000000)");
        QTest::newRow("two changed") << QByteArray("CI0011000000000000") << QByteArray("CI1010000000000000")
                                     << QStringLiteral("DI1 1 \u2192 0, DI4 0 \u2192 1 (CI0011000000000000)");
        QTest::newRow("nothing changed") << QByteArray("CI1010000000000000") << QByteArray("CI1010000000000000")
                                         << QString();
        QTest::newRow("not inputs") << QByteArray("CI01X3000000000000") << QByteArray("CI1010000000000000")
                                    << QStringLiteral("CI01X3000000000000");
    }
    void diNoticeEvents() {
        QFETCH(QByteArray, notice);
        QFETCH(QByteArray, before);
        QFETCH(QString, event);
        QCOMPARE(session::DiNoticeEvent(notice, before), event);
    }

    // A port that does not open is an event with its reason in full.
    void openFailureIsAnEvent() {
        WindowFixture f;
        f.port.setOpenable(false);
        app::TfrmModule& w = f.open();
        click(control<ui::ClickPanel>(w, "btnRead"));
        QVERIFY(!w.events().rows().empty());
        QCOMPARE(w.events().rows().back().kind, QStringLiteral("Open failed"));
        QVERIFY(w.events().rows().back().text.startsWith(QStringLiteral("COM1: ")));
    }
};

QUAVI_WIDGET_TEST_MAIN(TestMonitor)
#include "tst_monitor.moc"
