// The session on its own: one reader command end to end, the read run's loop (a lost port and its
// return), a tag exchange and the relay loop, on one small line fixture (the virtual clock, the
// simulated reader, the fake port, the reader session) with a front end that only records what
// it is asked to show. It also counts the crossings: how often the session turns to its front
// end for one command, printed for the record.
#include "host/virtual_host.h"
#include "reading/tag_reply_decoder.h"
#include "session/command_runner.h"
#include "session/read_cycle.h"
#include "session/reader_commands.h"
#include "session/reader_runs.h"
#include "session/reader_session.h"
#include "session/reader_view.h"
#include "session/tag_exchange.h"
#include "session/tag_parameters.h"
#include "sim/sim_reader.h"
#include "testing/fake_serial_port.h"

#include <QTest>

#include <stdexcept>

namespace {

// The line, the runner, and a front end that records: each call of the view is one crossing
// from the session to its front end.
struct Line : session::ReaderView, session::TagTarget {
    host::VirtualHost clock;
    sim::SimReader sim;
    testing::FakeSerialPort port{clock, &sim};
    session::ReaderSession line{clock, port, [](int) { return QStringLiteral("/dev/fake"); }};
    session::CommandRunner::PortNews news;
    session::CommandRunner runner{clock, line, *this, news};
    QByteArray tag;
    QStringList statuses;
    QByteArray sent;
    QByteArray received;
    QStringList openFailures;
    int crossings = 0;
    bool stop = false;

    Line() {
        line.choose(1, QStringLiteral("115200,n,8,1"));
        runner.setStop([this] { return stop; });
    }

    void showStatus(const QString& text) override {
        ++crossings;
        statuses << text;
    }
    void showSent(const QByteArray& text) override {
        ++crossings;
        sent = text;
    }
    void showReceived(const QByteArray& text) override {
        ++crossings;
        received = text;
    }
    void SetBusy(int) override { ++crossings; }
    void reportOpenFailure(const QString& reason) override {
        ++crossings;
        openFailures << reason;
    }
    void recordEvent(const QString&, const QString&) override { ++crossings; }
    bool tagSelected() const override { return !tag.isEmpty(); }
    QByteArray selectedTagId() const override { return tag; }
    void lockForTagCommand(bool) override { ++crossings; }
};

// The read loop's display: the reports entered.
struct Reports : session::ReadDisplay {
    QByteArrayList ids;
    bool enter(const reading::TTagReport& report, bool, std::uint64_t, const QDateTime&) override {
        ids << report.UID;
        return true;
    }
};

} // namespace

class TestSession : public QObject {
    Q_OBJECT

private slots:
    // One reader command: the port opened, the command sent with its attempts, the reply shown,
    // "Command Ok." with its tone, the port closed; a port that does not open says so.
    void aReaderCommand_data() {
        QTest::addColumn<bool>("openable");
        QTest::addColumn<int>("result");
        QTest::addColumn<QString>("status");
        QTest::newRow("answered") << true << 1 << QStringLiteral("Command Ok.");
        QTest::newRow("no port") << false << 0 << QStringLiteral("COM Port Open Error !");
    }
    void aReaderCommand() {
        QFETCH(bool, openable);
        QFETCH(int, result);
        QFETCH(QString, status);
        Line line;
        line.port.setOpenable(openable);
        QCOMPARE(line.runner.ExecuteCommand(reader::kVersion), result);
        QCOMPARE(line.statuses, QStringList{status});
        QVERIFY(!line.line.isOpen());
        QCOMPARE(line.clock.tones().size(), std::size_t(1));
        QCOMPARE(line.clock.tones().front().frequencyHz,
                 openable ? host::tones::kReplyOk.frequencyHz : host::tones::kFailure.frequencyHz);
        QCOMPARE(line.openFailures.size(), openable ? 0 : 1);
        if (!openable) QCOMPARE(line.openFailures.first(), line.runner.openFailure());
        if (openable) QVERIFY(!line.received.isEmpty());
        qInfo("crossings to the front end for one reader command (%s): %d", QTest::currentDataTag(), line.crossings);
        // The status, and what was sent and received: nothing more for one command.
        QVERIFY2(line.crossings <= 3, qPrintable(QString::number(line.crossings)));
    }

    // A reader that never answers: three attempts 20 ms apart, "Command Error !" with the low
    // tone; a stop asked for leaves the attempts after the first.
    void aSilentReader_data() {
        QTest::addColumn<bool>("stop");
        QTest::addColumn<int>("attempts");
        QTest::newRow("three attempts") << false << 3;
        QTest::newRow("stopped after one") << true << 1;
    }
    void aSilentReader() {
        QFETCH(bool, stop);
        QFETCH(int, attempts);
        Line line;
        line.sim.setSilent(true);
        line.stop = stop;
        QCOMPARE(line.runner.ExecuteCommand(reader::kVersion), 0);
        QCOMPARE(int(line.sim.commands().size()), attempts);
        QCOMPARE(line.statuses, QStringList{QStringLiteral("Command Error !")});
        QCOMPARE(line.clock.tones().back().frequencyHz, host::tones::kFailure.frequencyHz);
        QVERIFY(!line.line.isOpen());
    }

    // What a front end does around a command runs around it, before the port opens and after it
    // is closed; an exception out of a command still closes the port, and goes on to the caller.
    void aroundACommand() {
        Line line;
        QStringList order;
        line.runner.setBeforeOpen([&] { order << QStringLiteral("before open"); });
        line.runner.setAround([&](const std::function<void()>& command) {
            order << QStringLiteral("around");
            command();
            order << (line.line.isOpen() ? QStringLiteral("open") : QStringLiteral("closed"));
        });
        QCOMPARE(line.runner.ExecuteCommand(reader::kVersion), 1);
        QCOMPARE(order, (QStringList{"around", "before open", "open"}));
        QVERIFY(!line.line.isOpen());

        line.runner.setAround([](const std::function<void()>& command) {
            command();
            throw std::runtime_error("the front end failed");
        });
        QVERIFY_THROWS_EXCEPTION(std::runtime_error, line.runner.ExecuteCommand(reader::kVersion));
        QVERIFY(!line.line.isOpen());
    }

    // The wait for a lost port: lost told once, each reason it does not reopen told once (again
    // when it changes), then its end; the reason stays when the wait ends with the port away.
    void thePortsNews() {
        struct Told : session::CommandRunner::PortNews {
            QStringList said;
            void lost() override { said << QStringLiteral("lost"); }
            void notReopened(const QString& reason) override { said << reason; }
            void waitEnded(bool back) override { said << (back ? QStringLiteral("back") : QStringLiteral("away")); }
        };
        for (const bool comesBack : {true, false}) {
            Line line;
            Told told;
            session::CommandRunner runner(line.clock, line.line, line, told);
            QVERIFY(runner.open());
            line.line.startRun();
            line.port.setVanished(true);
            line.port.setOpenFailure(QStringLiteral("no such device"));
            line.clock.after(1500, [&] { line.port.setOpenFailure(QStringLiteral("in use")); });
            if (comesBack) line.clock.after(3000, [&] { line.port.setVanished(false); });
            const bool back = runner.reconnect([&] { return line.clock.now() < 6000; });
            QCOMPARE(back, comesBack);
            QCOMPARE(told.said.first(), QStringLiteral("lost"));
            QCOMPARE(told.said.last(), comesBack ? QStringLiteral("back") : QStringLiteral("away"));
            QCOMPARE(int(told.said.count(QStringLiteral("no such device"))), 1);
            QCOMPARE(int(told.said.count(QStringLiteral("in use"))), 1);
            QCOMPARE(runner.openFailure().isEmpty(), comesBack);
            line.line.close();
        }
    }

    // The read run's loop: cycles while running, the front end's step after each, a lost port
    // told, waited for and back, the reader told to send again, reports entered before and after.
    void theReadRunLoop() {
        Line line;
        line.sim.populate(3, {sim::SimReader::TagKind::Standard});
        session::ReadCycle cycle(line.clock, line.line);
        session::ReadRun run(line.runner, cycle);
        QVERIFY(line.runner.open());
        run.begin(nullptr);
        Reports reports;
        int cycles = 0;
        int lost = 0;
        int back = 0;
        qsizetype beforeLoss = 0;
        session::ReadRun::Loop loop;
        loop.running = [&] { return cycles < 300; };
        loop.cycle = [&] { return cycle.run(reading::KindFilter{}, 0, reports); };
        loop.afterCycle = [&] {
            if (++cycles == 100) {
                beforeLoss = reports.ids.size();
                line.port.setVanished(true);
                line.clock.after(2500, [&] { line.port.setVanished(false); });
            }
        };
        loop.portLost = [&] { ++lost; };
        loop.portBack = [&] { ++back; };
        run.run(loop);
        run.end();
        QCOMPARE(cycles, 300);
        QCOMPARE(lost, 1);
        QCOMPARE(back, 1);
        QVERIFY(!run.portAway());
        QVERIFY(beforeLoss > 0);
        QVERIFY2(reports.ids.size() > beforeLoss + 50, qPrintable(QString::number(reports.ids.size())));
        // Told to send at the start and again after the return.
        QCOMPARE(int(line.sim.commands().count(reader::kStartReports)), 2);
        QVERIFY(!line.line.isOpen());
    }

    // A run whose port does not come back ends with the port away when running() ends.
    void aRunEndsWithThePortAway() {
        Line line;
        line.sim.populate(1, {sim::SimReader::TagKind::Standard});
        session::ReadCycle cycle(line.clock, line.line);
        session::ReadRun run(line.runner, cycle);
        QVERIFY(line.runner.open());
        run.begin(nullptr);
        Reports reports;
        session::ReadRun::Loop loop;
        loop.running = [&] { return line.clock.now() < 10000; };
        loop.cycle = [&] { return cycle.run(reading::KindFilter{}, 0, reports); };
        loop.afterCycle = [&] { line.port.setVanished(true); };
        int back = 0;
        loop.portBack = [&] { ++back; };
        run.run(loop);
        run.end();
        QVERIFY(run.portAway());
        QCOMPARE(back, 0);
    }

    // A tag exchange: acknowledged, or a tag that never answers (60 polls, then the failure);
    // the crossings each costs, printed.
    void aTagExchange_data() {
        QTest::addColumn<bool>("answers");
        QTest::newRow("acknowledged") << true;
        QTest::newRow("silent tag") << false;
    }
    void aTagExchange() {
        QFETCH(bool, answers);
        Line line;
        line.sim.addTag("0000000010000001", sim::SimReader::TagKind::Standard);
        if (!answers) line.sim.setMutedTags({"0000000010000001"});
        line.tag = "0000000010000001";
        session::TagExchange exchange(line.runner, line);
        QString value;
        QString usage;
        QCOMPARE(session::RunNamedParameter(exchange, QStringLiteral("receive-count"), true, QStringLiteral("12"),
                                            &value, &usage),
                 answers);
        QVERIFY(usage.isEmpty());
        QVERIFY(!line.line.isOpen());
        // Acknowledged: released. Silent: polled for the acknowledgement to the end, then given up
        // (no release for a command the tag never took).
        const QList<QByteArray>& sent = line.sim.commands();
        QCOMPARE(sent.contains("E0000000010000001X0000"), answers);
        if (!answers) QCOMPARE(int(sent.count(reader::kPoll)), session::TagExchange::kPolls);
        qInfo("crossings to the front end for one tag Set (%s): %d", QTest::currentDataTag(), line.crossings);
        // What the front end is told stays within its budget: the lock, the lamp and the status,
        // and for each exchange on the line what was sent and received (the window paints each
        // of them; a front end turned to for every step of the exchange would show it here).
        const int exchanges = answers ? 4 : session::TagExchange::kPolls + 1;
        QVERIFY2(line.crossings <= 3 * exchanges + 8, qPrintable(QString::number(line.crossings)));
    }

    // The relay loop: each pass sends both outputs and brings the inputs back; the port closed
    // at the end.
    void theRelayLoop() {
        Line line;
        line.sim.setInputs("1010");
        int passes = 0;
        QList<session::InputStates> seen;
        QVERIFY(session::RunRelayLoop(
            line.runner, [&] { return passes < 3; }, [](int output) { return output == 1; },
            [&](const session::InputStates& states) {
                ++passes;
                seen << states;
            }));
        QCOMPARE(passes, 3);
        QCOMPARE(seen.first(), (session::InputStates{true, false, true, false}));
        QVERIFY(!line.line.isOpen());
        QCOMPARE(line.statuses.last(), QStringLiteral("Command Ok."));
    }
};

QTEST_GUILESS_MAIN(TestSession)
#include "tst_session.moc"
