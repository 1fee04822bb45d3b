// The companion's pieces that need no process: the report formats, CSV and JSON quoting, the
// broker address, and a tag parameter by name through the exchange on the virtual clock.
#include "cli/console_services.h"
#include "cli/report_output.h"
#include "host/virtual_host.h"
#include "mqtt/client.h"
#include "reading/csv.h"
#include "reading/read_log.h"
#include "session/reader_session.h"
#include "session/tag_exchange.h"
#include "session/tag_parameters.h"
#include "sim/sim_reader.h"
#include "support/line_support.h"
#include "testing/fake_serial_port.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QTest>

// Checks the command line companion from the outside: text built from reports and events, quoting,
// broker address parsing, the bounded publish queue, and tag parameters run by name. Qt Test runs
// each private slot by itself and, where a slot with the same name plus _data exists, calls that
// first and then runs the test once per row. The class has no fields, so tests share nothing and
// each builds its own objects. The three tag parameter tests build the same chain of virtual host,
// simulated reader, fake port, session, console services and exchange, then judge the result by
// the bytes the fake port recorded.
class TestCliOutput : public QObject {
    Q_OBJECT
private slots:
    void formatsOfEachKind_data() {
        // The enum travels through the table as an int, which needs no metatype declaration, and
        // the test casts it back. The temperature columns are plain text and must come out
        // unchanged, whether empty, a dash, hex digits or a number with a percent sign.
        QTest::addColumn<int>("layout");
        QTest::addColumn<QByteArray>("t1");
        QTest::addColumn<QByteArray>("t2");
        QTest::addColumn<QByteArray>("kind");
        QTest::newRow("standard") << int(reading::ReportLayout::Standard) << QByteArray("-") << QByteArray("-")
                                  << QByteArray("standard");
        QTest::newRow("one") << int(reading::ReportLayout::OneTemperature) << QByteArray("25.25") << QByteArray("-")
                             << QByteArray("one");
        QTest::newRow("kind0") << int(reading::ReportLayout::Kind0) << QByteArray("24.94") << QByteArray("27.94")
                               << QByteArray("kind0");
        QTest::newRow("kind1") << int(reading::ReportLayout::Kind1) << QByteArray() << QByteArray("12AB")
                               << QByteArray("kind1");
        QTest::newRow("kind2") << int(reading::ReportLayout::Kind2) << QByteArray("24.50") << QByteArray("45.12%")
                               << QByteArray("kind2");
        QTest::newRow("kind3") << int(reading::ReportLayout::Kind3) << QByteArray("-12.50") << QByteArray("3.75")
                               << QByteArray("kind3");
    }

    void formatsOfEachKind() {
        QFETCH(int, layout);
        QFETCH(QByteArray, t1);
        QFETCH(QByteArray, t2);
        QFETCH(QByteArray, kind);
        const reading::TTagReport r{"0000000010000004", 125, 7, "[BAT=05][SW]", t1, t2, reading::ReportLayout(layout)};
        // A fixed offset of 3600 seconds makes the expected +01:00 the same on every machine,
        // whatever its own time zone. The 123 milliseconds prove that the fraction is kept.
        const QDateTime when(QDate(2026, 12, 13), QTime(9, 41, 5, 123), Qt::OffsetFromUTC, 3600);

        // The log format is the log file's line, byte for byte.
        QCOMPARE(cli::ReportLine(cli::Format::Log, 12, r, when), reading::FormatReadLogLine(12, r, when));
        // Nine CSV fields in fixed order: sequence number, uid, rssi, lqi, DI text, t1, t2, time,
        // kind. The DI text holds brackets and an equals sign but no comma, so it stays unquoted,
        // and the record ends in CR LF.
        QCOMPARE(cli::ReportLine(cli::Format::Csv, 12, r, when), "12,0000000010000004,125,7,[BAT=05][SW]," + t1 + ',' +
                                                                     t2 + ",2026-12-13T09:41:05.123+01:00," + kind +
                                                                     "\r\n");
        const QByteArray json = cli::ReportLine(cli::Format::Jsonl, 12, r, when);
        // One report must be exactly one line, since a reader of this format splits on newlines.
        // It ends in a bare LF, unlike the CSV record's CR LF.
        QVERIFY(json.endsWith("}\n") && json.count('\n') == 1);
        QJsonParseError error;
        const QJsonObject o = QJsonDocument::fromJson(json, &error).object();
        QCOMPARE(error.error, QJsonParseError::NoError);
        QCOMPARE(o.keys().size(), 9);
        QCOMPARE(o.value(QStringLiteral("tamper")).toBool(), false);
        QCOMPARE(o.value(QStringLiteral("uid")).toString(), QStringLiteral("0000000010000004"));
        // Checked separately because the value has to be a JSON number: a quoted "125" would still
        // look right to someone reading the output.
        QVERIFY(o.value(QStringLiteral("rssi")).isDouble());
        QCOMPARE(o.value(QStringLiteral("rssi")).toInt(), 125);
        QCOMPARE(o.value(QStringLiteral("lqi")).toInt(), 7);
        QCOMPARE(o.value(QStringLiteral("di")).toString(), QStringLiteral("[BAT=05][SW]"));
        QCOMPARE(o.value(QStringLiteral("t1")).toString().toLatin1(), t1);
        QCOMPARE(o.value(QStringLiteral("t2")).toString().toLatin1(), t2);
        QCOMPARE(o.value(QStringLiteral("time")).toString(), QStringLiteral("2026-12-13T09:41:05.123+01:00"));
        QCOMPARE(o.value(QStringLiteral("kind")).toString().toLatin1(), kind);
        // The keys in the documented order.
        QVERIFY(json.startsWith("{\"uid\":") && json.indexOf("\"rssi\"") < json.indexOf("\"kind\""));
    }

    // The tamper alarm and the DI change notice reach every format; in the log format as a line
    // no report line can be, so the report lines stay the log file's.
    void eventLines_data() {
        // Event rows keep the nine CSV columns of a report, leaving unused ones empty. For tamper
        // the uid sits in column 2; for a DI change the notice sits in column 5, where a report
        // has its DI text. Time stays in column 8, and column 9 names the event instead of the
        // report kind.
        QTest::addColumn<int>("format");
        QTest::addColumn<bool>("tamper");
        QTest::addColumn<QByteArray>("expected");
        // The log form packs the time into digits only, year down to milliseconds, with no offset:
        // 09:41:05.123 on 13 December 2026 becomes 20261213094105123. The leading # is what sets
        // the line apart from a report.
        QTest::newRow("log tamper") << int(cli::Format::Log) << true
                                    << QByteArray("# tamper 0000000010000004 20261213094105123\r\n");
        QTest::newRow("log di") << int(cli::Format::Log) << false << QByteArray("# di I1010 20261213094105123\r\n");
        QTest::newRow("csv tamper") << int(cli::Format::Csv) << true
                                    << QByteArray(",0000000010000004,,,,,,2026-12-13T09:41:05.123+01:00,tamper\r\n");
        QTest::newRow("csv di") << int(cli::Format::Csv) << false
                                << QByteArray(",,,,I1010,,,2026-12-13T09:41:05.123+01:00,di\r\n");
        QTest::newRow("jsonl tamper")
            << int(cli::Format::Jsonl) << true
            << QByteArray(
                   "{\"event\":\"tamper\",\"uid\":\"0000000010000004\",\"time\":\"2026-12-13T09:41:05.123+01:00\"}\n");
        QTest::newRow("jsonl di")
            << int(cli::Format::Jsonl) << false
            << QByteArray("{\"event\":\"di\",\"notice\":\"I1010\",\"time\":\"2026-12-13T09:41:05.123+01:00\"}\n");
    }
    void eventLines() {
        QFETCH(int, format);
        QFETCH(bool, tamper);
        QFETCH(QByteArray, expected);
        const QDateTime when(QDate(2026, 12, 13), QTime(9, 41, 5, 123), Qt::OffsetFromUTC, 3600);
        // The third argument depends on the event: a tag's uid for tamper, the notice text for a
        // DI change.
        const QByteArray line = cli::EventLine(cli::Format(format), tamper ? cli::Event::Tamper : cli::Event::DiChange,
                                               tamper ? "0000000010000004" : "I1010", when);
        QCOMPARE(line, expected);
        // A marked report's own JSON line says so.
        const reading::TTagReport r{
            "0000000010000004", 125, 7, "[BAT=05][SW]", "", "", reading::ReportLayout::Standard};
        // The closing brace in the searched text pins tamper as the last key, and the value must
        // be a bare true, not a string.
        QVERIFY(cli::JsonLine(r, when, true).contains(",\"tamper\":true}"));
    }

    void timeOffsets() {
        const QDate d(2026, 1, 2);
        const QTime t(3, 4, 5, 6);
        // The offset is -(18000 + 1800) = -19800 seconds, which must print as -05:30. A half-hour
        // zone west of UTC catches errors in both the sign and the minutes. The 6 milliseconds
        // must be padded to .006.
        QCOMPARE(cli::IsoTime(QDateTime(d, t, Qt::OffsetFromUTC, -(5 * 3600 + 30 * 60))),
                 QByteArray("2026-01-02T03:04:05.006-05:30"));
        // UTC is written as +00:00 and not as Z, so every time string has the same shape and
        // length.
        QCOMPARE(cli::IsoTime(QDateTime(d, t, Qt::UTC)), QByteArray("2026-01-02T03:04:05.006+00:00"));
    }

    void quoting_data() {
        QTest::addColumn<QByteArray>("text");
        QTest::addColumn<QByteArray>("csv");
        QTest::addColumn<QByteArray>("json");
        QTest::newRow("plain") << QByteArray("12AB") << QByteArray("12AB") << QByteArray("\"12AB\"");
        QTest::newRow("empty") << QByteArray() << QByteArray() << QByteArray("\"\"");
        QTest::newRow("comma") << QByteArray("a,b") << QByteArray("\"a,b\"") << QByteArray("\"a,b\"");
        QTest::newRow("quote") << QByteArray("say \"hi\"") << QByteArray("\"say \"\"hi\"\"\"")
                               << QByteArray("\"say \\\"hi\\\"\"");
        QTest::newRow("line breaks") << QByteArray("a\r\nb") << QByteArray("\"a\r\nb\"")
                                     << QByteArray("\"a\\u000d\\u000ab\"");
        QTest::newRow("backslash") << QByteArray("a\\b") << QByteArray("a\\b") << QByteArray("\"a\\\\b\"");
        QTest::newRow("utf-8") << QByteArray("45.1\xc2\xb0") << QByteArray("45.1\xc2\xb0")
                               << QByteArray("\"45.1\xc2\xb0\"");
    }

    void quoting() {
        QFETCH(QByteArray, text);
        QFETCH(QByteArray, csv);
        QFETCH(QByteArray, json);
        QCOMPARE(reading::CsvField(text), csv);
        QCOMPARE(cli::JsonString(text), json);
        // A record applies the field quoting to each part before joining, so the text "a,b"
        // followed by x gives "a,b",x and still reads back as two fields.
        QCOMPARE(reading::CsvRecord({text, "x"}), csv + ",x\r\n");
    }

    void brokerAddress_data() {
        QTest::addColumn<QString>("text");
        QTest::addColumn<bool>("ok");
        QTest::addColumn<QString>("host");
        QTest::addColumn<int>("port");
        // Without a port the address falls back to 1883, the standard MQTT port.
        QTest::newRow("host") << "broker.site" << true << "broker.site" << 1883;
        QTest::newRow("host:port") << "10.0.0.5:8883" << true << "10.0.0.5" << 8883;
        // An IPv6 address has colons of its own, so brackets mark where it ends and the port
        // begins. They are stripped from the returned host.
        QTest::newRow("ipv6") << "[::1]:1884" << true << "::1" << 1884;
        QTest::newRow("ipv6 bare") << "[fe80::1]" << true << "fe80::1" << 1883;
        // The next two rows sit just outside the valid range of 1 to 65535 on either side.
        QTest::newRow("port 0") << "h:0" << false << "" << 0;
        QTest::newRow("port too big") << "h:65536" << false << "" << 0;
        QTest::newRow("not a port") << "h:x" << false << "" << 0;
        QTest::newRow("empty host") << ":1883" << false << "" << 0;
        QTest::newRow("empty") << "" << false << "" << 0;
    }

    void brokerAddress() {
        QFETCH(QString, text);
        QFETCH(bool, ok);
        QFETCH(QString, host);
        QFETCH(int, port);
        QString h;
        int p = 0;
        QCOMPARE(mqtt::ParseBrokerAddress(text, &h, &p), ok);
        // For a refused address only the return value is checked; the empty host and 0 in those
        // rows are fillers that are never compared.
        if (!ok) return;
        QCOMPARE(h, host);
        QCOMPARE(p, port);
    }

    // With no broker to take them, reports wait up to the bound; beyond it the oldest go, counted.
    void queueBoundWithoutBroker() {
        mqtt::Client::Settings settings;
        settings.host = QStringLiteral("127.0.0.1");
        settings.port = 1; // nothing listens: every connection is refused
        settings.bound = 5;
        mqtt::Client publisher(settings);
        QString error;
        // Starting succeeds even though the broker can't be reached: a refused connection is not a
        // start error, and messages may be queued meanwhile.
        QVERIFY(publisher.start(&error));
        for (int i = 0; i < 12; ++i) publisher.publish("t/x", QByteArray::number(i));
        const mqtt::Client::Counts waiting = publisher.counts();
        // The queued count covers every message taken, including those dropped later, so the
        // numbers add up: 12 queued = 7 dropped + 5 waiting + 0 delivered.
        QCOMPARE(waiting.queued, 12u);
        QCOMPARE(waiting.dropped, 7u);
        QCOMPARE(waiting.waiting, 5u);
        QCOMPARE(waiting.delivered, 0u);
        QVERIFY(!waiting.connected);
        // Nothing delivered: finish says so and stops the thread at once.
        QVERIFY(!publisher.finish(0));
        // After finish nothing counts as waiting any more, even though the five messages were
        // never delivered.
        QCOMPARE(publisher.counts().waiting, 0u);
    }

    // An interrupt in the middle of an exchange: no more polls, and the release goes out once to
    // the reader that took the command, so the tag is not left waiting.
    void interruptedExchangeReleasesTheTag() {
        // Each object is handed the ones declared before it. Locals are destroyed in reverse
        // order, so keep this order or a later object could outlive something it was given.
        host::VirtualHost host;
        sim::SimReader reader;
        reader.addTag("0000000010000001", sim::SimReader::TagKind::Standard);
        // With no acknowledgement the exchange can't complete by itself and keeps polling, which
        // leaves it still running when the interrupt comes.
        reader.setAckMode(sim::SimReader::AckMode::Never);
        testing::FakeSerialPort port(host, &reader);
        session::ReaderSession line(host, port, [](int) { return QStringLiteral("/dev/fake"); });
        line.choose(1, QStringLiteral("115200,n,8,1"));
        cli::ConsoleServices services(host, line, "0000000010000001");
        bool stop = false;
        services.setStop([&] { return stop; });
        // The flag flips at 300 on the virtual clock, from inside the blocking call below. It has
        // to be scheduled before that call, as the test gets no control back until the exchange
        // ends.
        host.after(300, [&] { stop = true; });
        session::TagExchange exchange(services.runner(), services);
        QString value;
        QString usage;
        QVERIFY(!session::RunNamedParameter(exchange, QStringLiteral("pa"), false, {}, &value, &usage));
        const QByteArrayList sent = commandTexts(port.written());
        QCOMPARE(sent.first(), QByteArray("E0000000010000001r3000"));
        QCOMPARE(sent.last(), QByteArray("E0000000010000001X0000"));
        // Together with the check on the last frame, this shows that the release is sent exactly
        // once and that nothing follows it.
        QCOMPARE(int(std::count(sent.begin(), sent.end(), QByteArray("E0000000010000001X0000"))), 1);
        QVERIFY(sent.size() < 20); // polls stopped at the interrupt, not after 60
        QVERIFY(host.now() < 1000);
    }

    // A named parameter runs the page's exchange: the same frames, polls and release.
    void namedParameterFrames() {
        host::VirtualHost host;
        sim::SimReader reader;
        reader.addTag("0000000010000001", sim::SimReader::TagKind::Standard);
        testing::FakeSerialPort port(host, &reader);
        session::ReaderSession line(host, port, [](int) { return QStringLiteral("/dev/fake"); });
        line.choose(1, QStringLiteral("115200,n,8,1"));
        cli::ConsoleServices services(host, line, "0000000010000001");
        session::TagExchange exchange(services.runner(), services);
        QString value;
        QString usage;

        // The value is count and unit, and the unit goes out first. After the uid a write frame
        // has w, two hex digits of register and two of value, so "10,5" becomes w4005 (5 into
        // register 40) and then w410A (10 = hex 0A into register 41).
        QVERIFY(session::RunNamedParameter(exchange, QStringLiteral("active-time"), true, QStringLiteral("10,5"),
                                           &value, &usage));
        QVERIFY(usage.isEmpty());
        QCOMPARE(services.status(), QStringLiteral("Set TAG Active Time Ok."));
        const QByteArrayList sent = commandTexts(port.written());
        QCOMPARE(sent.first(), QByteArray("E0000000010000001w4005"));
        QVERIFY(sent.contains("E0000000010000001w410A"));
        QCOMPARE(sent.last(), QByteArray("E0000000010000001X0000"));
        // The test only chose the line and never opened it: the exchange opens the port itself and
        // must close it again when done.
        QVERIFY(!line.isOpen());

        // Forgets the first exchange's frames, so the search at the end can only match what was
        // sent from here on.
        port.clearWritten();
        // Reads back what the set above stored in the simulated reader's tag, so this step depends
        // on that one having run first. The two registers are joined again in the order the user
        // typed, "10,5".
        QVERIFY(session::RunNamedParameter(exchange, QStringLiteral("active-time"), false, {}, &value, &usage));
        QCOMPARE(value, QStringLiteral("10,5"));
        // The written value 15 is hex 0F, the last two digits of the frame searched for below.
        QVERIFY(session::RunNamedParameter(exchange, QStringLiteral("low-level"), true, QStringLiteral("86"), &value,
                                           &usage));
        QCOMPARE(services.status(), QStringLiteral("Low Level (Setup) OK!"));
        // The alarm page's low level bar runs the other way: position 86 is register value 15.
        QVERIFY(commandTexts(port.written()).contains("E0000000010000001w590F"));
    }

    void namedParameterUsage_data() {
        QTest::addColumn<QString>("name");
        QTest::addColumn<bool>("set");
        QTest::addColumn<QString>("value");
        // The first three rows fail on the name or the direction, the rest on the value. Some
        // values are not of the right form, such as "lots" or an active time without its unit;
        // others are well formed but out of range, such as unit 21, where the frames test shows 5
        // is accepted.
        QTest::newRow("unknown") << "colour" << false << "";
        QTest::newRow("get a set-only") << "power" << false << "";
        QTest::newRow("set a get-only") << "version" << true << "1";
        QTest::newRow("pa too high") << "pa" << true << "101";
        QTest::newRow("pa not a number") << "pa" << true << "lots";
        QTest::newRow("active time one part") << "active-time" << true << "10";
        QTest::newRow("active time unit") << "active-time" << true << "10,21";
        QTest::newRow("led mode") << "led-mode" << true << "led3";
        QTest::newRow("on off") << "anti-tamper" << true << "maybe";
        QTest::newRow("standard temp") << "standard-temp" << true << "19";
    }

    // A name or value that does not fit sends nothing and says why.
    void namedParameterUsage() {
        QFETCH(QString, name);
        QFETCH(bool, set);
        QFETCH(QString, value);
        host::VirtualHost host;
        // No tag is added to the reader, since a refused request must never get as far as the
        // radio.
        sim::SimReader reader;
        testing::FakeSerialPort port(host, &reader);
        session::ReaderSession line(host, port, [](int) { return QStringLiteral("/dev/fake"); });
        line.choose(1, QStringLiteral("115200,n,8,1"));
        cli::ConsoleServices services(host, line, "0000000010000001");
        session::TagExchange exchange(services.runner(), services);
        QString read;
        QString usage;
        QVERIFY(!session::RunNamedParameter(exchange, name, set, value, &read, &usage));
        // The usage text is what tells a wrong request from an exchange that failed: a request
        // that ran successfully leaves it empty.
        QVERIFY(!usage.isEmpty());
        // Checking the opens as well as the bytes shows that the request is judged before the port
        // is touched; an open and close without sending would leave the written bytes empty too.
        QCOMPARE(port.opens(), 0);
        QVERIFY(port.written().isEmpty());
    }
};

// The guiless main creates a QCoreApplication, so the tests run without a display. The moc include
// after it is needed because the Q_OBJECT class is defined in a source file and not in a header.
QTEST_GUILESS_MAIN(TestCliOutput)
#include "tst_cli_output.moc"
