// quavi-cli from the outside: against quavi-reader-sim over a pseudo-terminal, its exit codes,
// an interrupt in the middle of a run, and reports onto a real mosquitto broker across a restart.
#include "link/frame_codec.h"
#include "session/frame_log.h"
#include "session/reader_commands.h"
#include "support/line_support.h"
#include "support/process_support.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QRegularExpression>
#include <QSet>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>
#include <QTime>

#include <csignal>
#include <unistd.h>

class TestCli : public QObject {
    Q_OBJECT
    QTemporaryDir m_config;

private slots:
    // A reader profile from a shell, traced: each setting's outcome, the page's frames, the baud
    // rate last; a file that cannot be used is refused.
    void readerApplyWithATrace() {
        Sim sim;
        QVERIFY(sim.start({QStringLiteral("--tags"), QStringLiteral("2")}, m_config.path()));
        QTemporaryDir dir;
        const QString profile = dir.filePath(QStringLiteral("hall.ini"));
        QFile f(profile);
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.write("[reader]\nauto_send=3\nhost_port=1\nrssi_level=20\ngain_level=6\nrelay_on_time=3\n"
                "relay_on_mode=true\noutput1=true\noutput2=false\nline=\"115200,n,8,1\"\n");
        f.close();
        const QString trace = dir.filePath(QStringLiteral("trace.txt"));
        const Run r = cli({"reader", "--device", sim.device(), "--trace", trace, "apply", profile}, m_config.path());
        QCOMPARE(r.code, 0);
        const QByteArrayList outcomes = lines(r.out);
        QCOMPARE(outcomes.size(), 8);
        QCOMPARE(outcomes.first(), QByteArray("Auto send\tMode #3 ASCII\tok"));
        QCOMPARE(outcomes.last(), QByteArray("Baud rate\t115200,n,8,1\tok"));
        QFile t(trace);
        QVERIFY(t.open(QIODevice::ReadOnly));
        QByteArrayList sent;
        for (const QByteArray& line : lines(t.readAll()))
            if (line.split('\t').value(1) == "TX") sent << line.split('\t').value(2);
        // The Reader page's commands, frame for frame: gain with its reset, relay time and mode
        // (on: no reset), the outputs, the baud rate last.
        QByteArrayList expected;
        for (const QByteArray& text :
             {reader::autoSend(3), reader::netPort(1), reader::rssiLevel(20), reader::setGain(reader::gainForLevel(6)),
              QByteArray(reader::kReset), reader::relayOnTime(3), reader::relayMode(true), reader::output(1, true),
              reader::output(2, false), reader::setBaudrate(10)})
            expected << session::FrameText(BuildCommandFrame(text)).toUtf8();
        QCOMPARE(sent, expected);

        QVERIFY(f.open(QIODevice::WriteOnly));
        f.write("[reader]\nauto_send=9\n");
        f.close();
        const Run bad = cli({"reader", "--device", sim.device(), "apply", profile}, m_config.path());
        QCOMPARE(bad.code, 2);
        QVERIFY2(bad.err.contains("auto_send takes a whole number from 0 to 4"), bad.err.constData());
    }

    void readsInEachFormat() {
        Sim sim;
        QVERIFY(sim.start({QStringLiteral("--tags"), QStringLiteral("6")}, m_config.path()));
        QTemporaryDir dir;
        const QString logFile = dir.filePath(QStringLiteral("site/log.txt"));

        // The log format is the log file's lines; --log writes the same lines.
        const Run log = cli({"read", "--device", sim.device(), "--count", "30", "--log", logFile}, m_config.path());
        QCOMPARE(log.code, 0);
        QFile f(logFile);
        QVERIFY(f.open(QIODevice::ReadOnly));
        QCOMPARE(f.readAll(), log.out);
        const QByteArrayList logLines = lines(log.out, "\r\n");
        QCOMPARE(logLines.size(), 30);
        QVERIFY(logLines.first().startsWith("0000000001,"));
        QVERIFY(logLines.last().startsWith("0000000030,"));
        QVERIFY(log.out.endsWith("\r\n"));

        const Run json = cli({"read", "--device", sim.device(), "--count", "12", "--format", "jsonl"}, m_config.path());
        QCOMPARE(json.code, 0);
        QSet<QString> kinds;
        for (const QByteArray& line : lines(json.out)) {
            QJsonParseError error;
            const QJsonObject o = QJsonDocument::fromJson(line, &error).object();
            QCOMPARE(error.error, QJsonParseError::NoError);
            QCOMPARE(o.value(QStringLiteral("uid")).toString().size(), 16);
            kinds << o.value(QStringLiteral("kind")).toString();
        }
        QCOMPARE(lines(json.out).size(), 12);
        QCOMPARE(kinds, (QSet<QString>{"standard", "one", "kind0", "kind1", "kind2", "kind3"}));

        const Run csv =
            cli({"read", "--device", sim.device(), "--count", "5", "--format", "csv", "--kinds", "standard"},
                m_config.path());
        QCOMPARE(csv.code, 0);
        const QByteArrayList rows = lines(csv.out, "\r\n");
        QCOMPARE(rows.size(), 6);
        QCOMPARE(rows.first(), QByteArray("record,uid,rssi,lqi,di,t1,t2,time,kind"));
        // As in the window, the kind switches do not hold back kind-1 reports.
        for (const QByteArray& row : rows.mid(1))
            QVERIFY2(row.endsWith(",standard") || row.endsWith(",kind1"), row.constData());
    }

    void sendsAndConfiguresTags() {
        Sim sim;
        QVERIFY(sim.start({QStringLiteral("--tags"), QStringLiteral("2")}, m_config.path()));
        const Run version = cli({"send", "--device", sim.device(), "V"}, m_config.path());
        QCOMPARE(version.code, 0);
        QVERIFY2(version.out.startsWith("V"), version.out.constData());
        const Run tamperReset = cli({"tamper-reset", "--device", sim.device()}, m_config.path());
        QCOMPARE(tamperReset.code, 0);
        QCOMPARE(tamperReset.out, QByteArray("BTOK\nBTOK\n")); // the window's two "BT" on one open port

        const Run first = cli({"read", "--device", sim.device(), "--count", "1", "--format", "csv"}, m_config.path());
        const QByteArray id = lines(first.out, "\r\n").value(1).split(',').value(1);
        QCOMPARE(id.size(), 16);
        const QStringList tag = {"tag", "--device", sim.device(), "--tag", QString::fromLatin1(id)};
        const Run set = cli(tag + QStringList{"set", "receive-count", "12"}, m_config.path());
        QCOMPARE(set.code, 0);
        QCOMPARE(set.out, QByteArray("Set TAG Receive Count Ok.\n"));
        const Run get = cli(tag + QStringList{"get", "receive-count"}, m_config.path());
        QCOMPARE(get.code, 0);
        QCOMPARE(get.out, QByteArray("12\n"));
        const Run tagVersion = cli(tag + QStringList{"get", "version"}, m_config.path());
        QCOMPARE(tagVersion.code, 0);
        QVERIFY2(tagVersion.out.startsWith("TAG Version "), tagVersion.out.constData());
    }

    // The Reader page's relay loop from a shell: the outputs asked for go out every pass, the
    // inputs are printed once while they stay; a reader that never answers, a bad value.
    void relayLoop() {
        QTemporaryDir dir;
        Sim sim;
        QVERIFY(sim.start({QStringLiteral("--inputs"), QStringLiteral("1010")}, m_config.path()));
        const QString trace = dir.filePath(QStringLiteral("relay.trace"));
        const Run relay = cli({"relay", "--device", sim.device(), "--out1", "on", "--seconds", "1", "--trace", trace},
                              m_config.path());
        QCOMPARE(relay.code, 0);
        const QByteArrayList printed = lines(relay.out);
        QCOMPARE(printed.size(), 1);
        QVERIFY2(printed[0].endsWith(" DI1=1 DI2=0 DI3=1 DI4=0"), printed[0].constData());
        QFile file(trace);
        QVERIFY(file.open(QIODevice::ReadOnly));
        const QByteArray frames = file.readAll();
        // About nine passes a second, each sending both outputs; the reader holds output 1 on.
        QVERIFY2(frames.count("<SOH>L011") >= 5 && frames.count("<SOH>L011") == frames.count("<SOH>L020"),
                 frames.constData());
        QVERIFY(frames.contains("DO10"));
        QVERIFY(!frames.contains("<SOH>L010"));

        Sim silent;
        QVERIFY(silent.start({QStringLiteral("--silent")}, m_config.path()));
        const Run none = cli({"relay", "--device", silent.device(), "--seconds", "2"}, m_config.path());
        QCOMPARE(none.code, 4);
        QVERIFY2(none.err.contains("never answered"), none.err.constData());
        const Run bad = cli({"relay", "--device", sim.device(), "--out2", "maybe"}, m_config.path());
        QCOMPARE(bad.code, 2);
        QVERIFY2(bad.err.contains("--out2 takes on or off"), bad.err.constData());
    }

    // A read from a shell keeps the window's pauses: the first poll comes after the start tone's
    // 300 ms (a silent wait here), not right after "A0". A trace that cannot take its lines (a
    // full disk) makes the command end with 1, not 0.
    void readKeepsTheStartPauseAndTracesAreChecked() {
        QTemporaryDir dir;
        Sim sim;
        QVERIFY(sim.start({QStringLiteral("--tags"), QStringLiteral("2")}, m_config.path()));
        const QString trace = dir.filePath(QStringLiteral("read.trace"));
        const Run read = cli({"read", "--device", sim.device(), "--count", "1", "--trace", trace}, m_config.path());
        QCOMPARE(read.code, 0);
        QFile file(trace);
        QVERIFY(file.open(QIODevice::ReadOnly));
        QTime start;
        QTime firstPoll;
        for (const QByteArray& line : lines(file.readAll())) {
            const QList<QByteArray> f = line.split('\t');
            const QTime at = QTime::fromString(QString::fromLatin1(f.value(0)), QStringLiteral("hh:mm:ss.zzz"));
            if (f.value(1) == "TX" && f.value(2).startsWith("<SOH>A0")) start = at;
            if (f.value(1) == "TX" && f.value(2).startsWith("<SOH>C") && !firstPoll.isValid()) firstPoll = at;
        }
        QVERIFY(start.isValid() && firstPoll.isValid());
        QVERIFY2(start.msecsTo(firstPoll) >= 300, qPrintable(QString::number(start.msecsTo(firstPoll))));

        if (!QFile::exists(QStringLiteral("/dev/full"))) QSKIP("no /dev/full here");
        const Run full = cli({"send", "--device", sim.device(), "--trace", "/dev/full", "V"}, m_config.path());
        QCOMPARE(full.code, 1);
        QVERIFY2(full.err.contains("--trace: cannot write /dev/full"), full.err.constData());
        QVERIFY(full.out.startsWith("V")); // the command itself was done
    }

    void listsThePortsTheWindowShows() {
        QTemporaryDir config;
        Sim sim;
        QVERIFY(sim.start({QStringLiteral("--com"), QStringLiteral("7")}, config.path()));
        const Run ports = cli({"ports"}, config.path());
        QCOMPARE(ports.code, 0);
        QVERIFY2(lines(ports.out).contains("COM7\t" + sim.device().toLatin1() + "\tsimulated reader"),
                 ports.out.constData());
        // The companion reaches the simulator through its COM number, as the window does.
        const Run read = cli({"read", "--port", "COM7", "--count", "2"}, config.path());
        QCOMPARE(read.code, 0);
        QCOMPARE(lines(read.out).size(), 2);
    }

    void exitCodes_data() {
        QTest::addColumn<QStringList>("args");
        QTest::addColumn<int>("code");
        QTest::addColumn<QString>("says");
        QTest::newRow("nothing") << QStringList{} << 2 << "Usage";
        QTest::newRow("unknown command") << QStringList{"frobnicate"} << 2 << "unknown command";
        QTest::newRow("no port") << QStringList{"read"} << 2 << "--port";
        QTest::newRow("both ports") << QStringList{"read", "--port", "COM1", "--device", "/dev/null"} << 2
                                    << "exactly one";
        QTest::newRow("bad format") << QStringList{"read", "--device", "/dev/null", "--format", "xml"} << 2
                                    << "--format";
        QTest::newRow("bad count") << QStringList{"read", "--device", "/dev/null", "--count", "0"} << 2 << "--count";
        QTest::newRow("bad line") << QStringList{"send", "--device", "/dev/null", "--line", "9600,x,8,1", "V"} << 2
                                  << "--line";
        QTest::newRow("bad kinds") << QStringList{"read", "--device", "/dev/null", "--kinds", "all"} << 2 << "--kinds";
        QTest::newRow("qos without mqtt")
            << QStringList{"read", "--device", "/dev/null", "--qos", "1"} << 2 << "--mqtt";
        QTest::newRow("bad broker") << QStringList{"read", "--device", "/dev/null", "--mqtt", "h:0"} << 2 << "--mqtt";
        QTest::newRow("short tag") << QStringList{"tag", "--device", "/dev/null", "--tag", "1234", "get", "pa"} << 2
                                   << "16-character";
        QTest::newRow("unknown option") << QStringList{"send", "--colour", "red"} << 2 << "unknown option";
        QTest::newRow("missing device") << QStringList{"send", "--device", "/dev/quavi-none", "V"} << 3
                                        << "COM Port Open Error ! no such device";
        QTest::newRow("unmapped port") << QStringList{"read", "--port", "COM99"} << 3 << "no device for COM99";
        // A single command or a tag exchange on a COM number that leads nowhere: the port error
        // with its reason, at the first failed open.
        QTest::newRow("send, unmapped port")
            << QStringList{"send", "--port", "COM98", "V"} << 3 << "no device for COM98";
        QTest::newRow("tag, unmapped port")
            << QStringList{"tag", "--port", "COM97", "--tag", "0000000010000004", "get", "pa"} << 3
            << "no device for COM97";
        QTest::newRow("help") << QStringList{"--help"} << 0 << "";
        QTest::newRow("version") << QStringList{"--version"} << 0 << "";
    }

    void exitCodes() {
        QFETCH(QStringList, args);
        QFETCH(int, code);
        QFETCH(QString, says);
        const Run r = cli(args, m_config.path());
        QCOMPARE(r.code, code);
        QVERIFY2(r.err.contains(says.toUtf8()), r.err.constData());
    }

    // Every line a service writes goes out one way: its own words and Qt's messages (here the
    // plugin loader's debug lines, one message over many lines) alike, each line with its program
    // and, under the journal, its priority.
    void everyLineGoesOutOneWay_data() {
        QTest::addColumn<QString>("program");
        QTest::addColumn<QStringList>("args");
        QTest::addColumn<QString>("expected");
        QTest::newRow("quavi-cli's error") << cliProgram() << QStringList{"read", "--device", "/nonexistent"}
                                           << "<3>quavi-cli: /nonexistent: COM Port Open Error !";
        QTest::newRow("Qt's debug lines in quavi-site")
            << buildProgram("QUAVI_SITE", QStringLiteral("quavi-site"))
            << QStringList{"query", "--config", m_config.filePath(QStringLiteral("lines.conf")), "tags"}
            << "<7>quavi-site: qt.core.plugin.";
    }
    void everyLineGoesOutOneWay() {
        QFETCH(QString, program);
        QFETCH(QStringList, args);
        QFETCH(QString, expected);
        QFile conf(m_config.filePath(QStringLiteral("lines.conf")));
        QVERIFY(conf.open(QIODevice::WriteOnly));
        conf.write("[history]\ndatabase = sqlite:" + QFile::encodeName(m_config.filePath(QStringLiteral("lines.db"))) +
                   "\n");
        conf.close();
        QProcess p;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("QT_DEBUG_PLUGINS"), QStringLiteral("1"));
        p.setProcessEnvironment(env);
        // Standard error the journal's stream, as systemd hands it over.
        p.start(QStringLiteral("sh"), QStringList{QStringLiteral("-c"),
                                                  QStringLiteral("JOURNAL_STREAM=$(stat -L -c %d:%i /proc/self/fd/2) "
                                                                 "exec \"$0\" \"$@\""),
                                                  program} +
                                          args);
        QVERIFY(p.waitForFinished(15000));
        const QString err = QString::fromUtf8(p.readAllStandardError());
        QVERIFY2(err.contains(expected), qPrintable(err.left(2000)));
        static const QRegularExpression oneWay(QStringLiteral("^<[3-7]>quavi-(cli|site): "));
        for (const QString& line : err.split(u'\n', Qt::SkipEmptyParts))
            QVERIFY2(oneWay.match(line).hasMatch(), qPrintable(line));
    }

    void silentReaderIsNoAnswer() {
        Sim sim;
        QVERIFY(sim.start({QStringLiteral("--silent")}, m_config.path()));
        const Run send = cli({"send", "--device", sim.device(), "V"}, m_config.path());
        QCOMPARE(send.code, 4);
        QVERIFY2(send.err.contains("Command Error !"), send.err.constData());
        const Run read = cli({"read", "--device", sim.device(), "--seconds", "1"}, m_config.path());
        QCOMPARE(read.code, 4);
        QVERIFY2(read.err.contains("did not answer"), read.err.constData());
    }

    // A deadline holds while the run waits for a lost port; the exit code and standard error say
    // the port was away, and why it was not reopened.
    void deadlineWithThePortGone() {
        Sim sim;
        QVERIFY(sim.start(
            {QStringLiteral("--tags"), QStringLiteral("2"), QStringLiteral("--vanish-after"), QStringLiteral("20")},
            m_config.path()));
        QElapsedTimer clock;
        clock.start();
        const Run r = cli({"read", "--device", sim.device(), "--seconds", "3"}, m_config.path());
        // A 3 s run ends near its deadline (before, it never ended while the port was away).
        QVERIFY2(clock.elapsed() < 15000, qPrintable(QString::number(clock.elapsed())));
        QCOMPARE(r.code, 3);
        QVERIFY2(r.err.contains("not reopened: no such device"), r.err.constData());
        QCOMPARE(r.err.count("not reopened:"), 1); // said once, the reason staying the same
        QVERIFY2(r.err.contains("the run ended with the port away"), r.err.constData());
        QVERIFY(lines(r.out, "\r\n").size() >= 1);
    }

    // The tamper alarm and DI change notices reach the output, as the window shows them.
    void tamperAndDiReachTheOutput() {
        Sim sim;
        QVERIFY(sim.start({QStringLiteral("--tags"), QStringLiteral("3"), QStringLiteral("--tamper-every"),
                           QStringLiteral("4"), QStringLiteral("--di-every"), QStringLiteral("5")},
                          m_config.path()));
        const Run r = cli({"read", "--device", sim.device(), "--count", "30", "--format", "jsonl"}, m_config.path());
        QCOMPARE(r.code, 0);
        int tamperEvents = 0, diEvents = 0, markedReports = 0;
        for (const QByteArray& line : lines(r.out)) {
            const QJsonObject o = QJsonDocument::fromJson(line).object();
            tamperEvents += o.value(QStringLiteral("event")).toString() == QStringLiteral("tamper");
            diEvents += o.value(QStringLiteral("event")).toString() == QStringLiteral("di");
            markedReports += o.value(QStringLiteral("tamper")).toBool();
        }
        QVERIFY2(tamperEvents > 0 && diEvents > 0 && markedReports > 0, r.out.constData());
        const Run log = cli({"read", "--device", sim.device(), "--count", "30"}, m_config.path());
        QVERIFY(log.out.contains("\r\n# tamper ") && log.out.contains("\r\n# di "));
    }

    // SIGINT ends a tag exchange with a silent reader within a second, as not done.
    void interruptATagExchange() {
        Sim sim;
        QVERIFY(sim.start({QStringLiteral("--silent")}, m_config.path()));
        QProcess p;
        p.start(cliProgram(), {"tag", "--device", sim.device(), "--tag", "0000000010000004", "get", "pa"});
        QVERIFY(p.waitForStarted());
        QTest::qWait(1500);
        QElapsedTimer clock;
        clock.start();
        ::kill(pid_t(p.processId()), SIGINT);
        QVERIFY(p.waitForFinished(5000));
        // Within a second of the reader's silence, with room for a loaded machine (it took 134 s).
        QVERIFY2(clock.elapsed() < 3000, qPrintable(QString::number(clock.elapsed())));
        QCOMPARE(p.exitCode(), 130);
        QVERIFY(p.readAllStandardError().contains("interrupted"));
    }

    // Reports that could not be written are lost: the run says so in its exit code.
    void fullOutputIsNotSuccess() {
        Sim sim;
        QVERIFY(sim.start({QStringLiteral("--tags"), QStringLiteral("2")}, m_config.path()));
        QProcess p;
        p.setStandardOutputFile(QStringLiteral("/dev/full"));
        p.start(cliProgram(), {"read", "--device", sim.device(), "--count", "5"});
        QVERIFY(p.waitForFinished(10000));
        QCOMPARE(p.exitCode(), 1);
        QVERIFY(p.readAllStandardError().contains("standard output: No space left on device"));
    }

    // A broker address that never answers neither holds up the end of a run after SIGTERM nor
    // lets it end as a success.
    void unreachableBrokerEndsPromptly() {
        Sim sim;
        QVERIFY(sim.start({QStringLiteral("--tags"), QStringLiteral("2")}, m_config.path()));
        QProcess p;
        // A documentation address (TEST-NET-1): nothing answers there.
        p.start(cliProgram(), {"read", "--device", sim.device(), "--mqtt", "192.0.2.1:1883"});
        QVERIFY(p.waitForStarted());
        QTest::qWait(1500);
        QElapsedTimer clock;
        clock.start();
        ::kill(pid_t(p.processId()), SIGTERM);
        QVERIFY(p.waitForFinished(10000));
        // The queue's last second and the disconnect, with room for a loaded machine (it took 124 s).
        QVERIFY2(clock.elapsed() < 8000, qPrintable(QString::number(clock.elapsed())));
        QCOMPARE(p.exitCode(), 1);
        QVERIFY(p.readAllStandardError().contains("messages delivered"));
    }

    // The simulator leaves a COM number that the user mapped by hand alone.
    void simulatorLeavesUserMappingsAlone() {
        QTemporaryDir config;
        const QString file = config.filePath(QStringLiteral("TORVAN/Quavi/QuaviUtility.ini"));
        QDir().mkpath(QFileInfo(file).path());
        {
            QFile f(file);
            QVERIFY(f.open(QIODevice::WriteOnly));
            f.write("[Ports]\nCOM5=/dev/serial/by-id/usb-FTDI_FT232R_A10K1ABC-if00-port0\n");
        }
        QProcess sim;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("XDG_CONFIG_HOME"), config.path());
        sim.setProcessEnvironment(env);
        sim.start(buildProgram("QUAVI_SIM", QStringLiteral("quavi-reader-sim")), {"--com", "5"});
        QVERIFY(sim.waitForFinished(5000));
        QCOMPARE(sim.exitCode(), 2);
        QVERIFY(sim.readAllStandardError().contains("COM5 is mapped by hand"));
        QFile f(file);
        QVERIFY(f.open(QIODevice::ReadOnly));
        QCOMPARE(f.readAll(), QByteArray("[Ports]\nCOM5=/dev/serial/by-id/usb-FTDI_FT232R_A10K1ABC-if00-port0\n"));
        // Another number is free to take, and the simulator removes only its own entry.
        Sim other;
        QVERIFY(other.start({QStringLiteral("--com"), QStringLiteral("6")}, config.path()));
        other.stop();
        QVERIFY(f.seek(0));
        QCOMPARE(f.readAll(), QByteArray("[Ports]\nCOM5=/dev/serial/by-id/usb-FTDI_FT232R_A10K1ABC-if00-port0\n"));
    }

    // SIGINT in the middle of a run: the port and the log are closed, every line is whole, and
    // the port can be opened at once by the next run.
    void interruptMidRun() {
        Sim sim;
        QVERIFY(sim.start({QStringLiteral("--tags"), QStringLiteral("5")}, m_config.path()));
        QTemporaryDir dir;
        const QString logFile = dir.filePath(QStringLiteral("log.txt"));
        QProcess p;
        p.start(cliProgram(), {"read", "--device", sim.device(), "--log", logFile});
        QByteArray out;
        QVERIFY(waitFor(
            [&] {
                out += p.readAllStandardOutput();
                return out.count('\n') >= 20;
            },
            10000));
        ::kill(pid_t(p.processId()), SIGINT);
        QVERIFY(p.waitForFinished(5000));
        QCOMPARE(p.exitStatus(), QProcess::NormalExit);
        QCOMPARE(p.exitCode(), 0);
        out += p.readAllStandardOutput();
        QVERIFY(out.endsWith("\r\n"));
        QFile f(logFile);
        QVERIFY(f.open(QIODevice::ReadOnly));
        QCOMPARE(f.readAll(), out);
        // No lock left behind for the device.
        for (const QFileInfo& lock :
             QDir(QStringLiteral("/var/lock")).entryInfoList({QStringLiteral("LCK..*")}, QDir::Files)) {
            QFile l(lock.filePath());
            if (l.open(QIODevice::ReadOnly)) QVERIFY(l.readAll().trimmed().toLongLong() != p.processId());
        }
        const Run again = cli({"read", "--device", sim.device(), "--count", "1"}, m_config.path());
        QCOMPARE(again.code, 0);
    }

    // Every report reaches the broker once and in order, also when the broker restarts in the
    // middle of the run.
    void reportsReachTheBrokerAcrossARestart() {
        const QString broker = QStandardPaths::findExecutable(QStringLiteral("mosquitto"), {"/usr/sbin", "/usr/bin"});
        const QString sub = QStandardPaths::findExecutable(QStringLiteral("mosquitto_sub"));
        if (broker.isEmpty() || sub.isEmpty()) QSKIP("mosquitto and mosquitto_sub are not installed");
        QTemporaryDir dir;
        const int port = freePort();
        QFile conf(dir.filePath(QStringLiteral("broker.conf")));
        QVERIFY(conf.open(QIODevice::WriteOnly));
        // The broker keeps the subscriber's session over its restart, as a site's broker does. Run
        // as root, it would change to the user "mosquitto", who cannot write the test's folder.
        conf.write(
            QStringLiteral("listener %1 127.0.0.1\nallow_anonymous true\npersistence true\npersistence_location %2/\n")
                .arg(port)
                .arg(dir.path())
                .toUtf8());
        if (::geteuid() == 0) conf.write("user root\n");
        conf.close();
        QProcess mosquitto;
        mosquitto.setProcessChannelMode(QProcess::MergedChannels);
        QByteArray brokerOutput;
        const auto startBroker = [&] {
            mosquitto.start(broker, {"-c", conf.fileName()});
            return mosquitto.waitForStarted() &&
                   waitFor(
                       [&] {
                           QProcess probe;
                           probe.start(QStandardPaths::findExecutable(QStringLiteral("mosquitto_pub")),
                                       {"-h", "127.0.0.1", "-p", QString::number(port), "-t", "probe", "-m", "x"});
                           return probe.waitForFinished(2000) && probe.exitCode() == 0;
                       },
                       5000);
        };
        const auto brokerSaid = [&] {
            brokerOutput += mosquitto.readAll();
            return brokerOutput;
        };
        const bool started = startBroker();
        if (!started && brokerSaid().contains("denied access by tcpd"))
            QSKIP("the broker's TCP wrappers refuse loopback clients here (a system without /etc/hosts)");
        QVERIFY2(started, brokerSaid().constData());
        QProcess subscriber;
        subscriber.start(sub, {"-h", "127.0.0.1", "-p", QString::number(port), "-t", "site/#", "-q", "1", "-c", "-i",
                               "quavi-test-sub", "-v"});
        QVERIFY(subscriber.waitForStarted());
        QTest::qWait(500);

        Sim sim;
        QVERIFY(sim.start({QStringLiteral("--tags"), QStringLiteral("6")}, m_config.path()));
        QProcess reader;
        reader.start(cliProgram(), {"read", "--device", sim.device(), "--count", "300", "--format", "jsonl", "--mqtt",
                                    QStringLiteral("127.0.0.1:%1").arg(port), "--topic", "site/gw1"});
        QByteArray out;
        QVERIFY(waitFor(
            [&] {
                out += reader.readAllStandardOutput();
                return out.count('\n') >= 80;
            },
            10000));
        mosquitto.terminate();
        QVERIFY(mosquitto.waitForFinished(5000));
        QTest::qWait(1500);
        QVERIFY2(startBroker(), brokerSaid().constData());
        QVERIFY(reader.waitForFinished(30000));
        out += reader.readAllStandardOutput();
        QCOMPARE(reader.exitCode(), 0);
        const QByteArray readerErr = reader.readAllStandardError();
        QVERIFY2(readerErr.contains("retrying"), readerErr.constData());
        const QByteArrayList sent = lines(out);
        QCOMPARE(sent.size(), 300);

        QByteArray received;
        waitFor(
            [&] {
                received += subscriber.readAllStandardOutput();
                return received.count('\n') >= 300;
            },
            20000);
        QTest::qWait(500);
        received += subscriber.readAllStandardOutput();

        // QoS 0 on a steady broker: every report, sent once.
        const Run qos0 = cli({"read", "--device", sim.device(), "--count", "50", "--format", "jsonl", "--mqtt",
                              QStringLiteral("127.0.0.1:%1").arg(port), "--topic", "site/gw2", "--qos", "0"},
                             m_config.path());
        QCOMPARE(qos0.code, 0);
        QByteArray second;
        waitFor(
            [&] {
                second += subscriber.readAllStandardOutput();
                return second.count('\n') >= 50;
            },
            10000);
        QCOMPARE(lines(second).size(), 50);
        QVERIFY(lines(second).first().startsWith("site/gw2/"));
        subscriber.terminate();
        subscriber.waitForFinished(3000);
        mosquitto.terminate();
        mosquitto.waitForFinished(3000);
        // Every report arrives, in order. QoS 1 is at least once: a report whose acknowledgement
        // was lost with the connection may come again, as a repeat of one already received
        // (each report's time makes it unique); never more than the publisher had in flight.
        const QByteArrayList messages = lines(received);
        QSet<QByteArray> seen;
        int next = 0;
        int repeats = 0;
        for (const QByteArray& m : messages) {
            if (seen.contains(m)) {
                ++repeats;
                continue;
            }
            QVERIFY2(next < sent.size(), m.constData());
            const QByteArray uid =
                QJsonDocument::fromJson(sent[next]).object().value(QStringLiteral("uid")).toString().toLatin1();
            QCOMPARE(m, "site/gw1/" + uid + ' ' + sent[next]);
            seen.insert(m);
            ++next;
        }
        QCOMPARE(next, int(sent.size()));
        QVERIFY2(repeats <= 20, qPrintable(QString::number(repeats)));
        if (repeats > 0) qInfo("%d report(s) delivered again across the restart (QoS 1)", repeats);
    }
};

QTEST_GUILESS_MAIN(TestCli)
#include "tst_cli.moc"
