/*
 * Drives the serial link against a fake port on a virtual clock, so waits cost no real time and
 * can be measured to the millisecond. A test schedules the reader's bytes or an event first, then
 * calls CommTransact, which runs the clock until a reply decides the result or the time-out ends
 * it. The result is 1 for a reply with a good check, otherwise 0. LastResponse and LastFrameLength
 * outlive a transaction, so tests also check what a failed one leaves in them.
 */
#include "host/virtual_host.h"
#include "link/frame_codec.h"
#include "link/serial_link.h"
#include "support/line_support.h"
#include "testing/fake_serial_port.h"

#include <QTest>

namespace {
// A link on the virtual clock with a bare fake port: the test injects what the "reader" sends.
struct LinkFixture {
    explicit LinkFixture(std::uint32_t tickAtZero = 0) : host(tickAtZero) {}
    // The order of these members matters: port is built from host, and link from both, so each
    // must exist before the next.
    host::VirtualHost host;
    testing::FakeSerialPort port{host, nullptr};
    SerialLink link{host, port, [](int n) { return n == 404 ? QString() : QStringLiteral("/dev/fake%1").arg(n); }};
    bool open() { return link.CommOpen(3, QStringLiteral("115200,n,8,1")); }
    // Bytes arriving `ms` after the transaction that starts now has sent its command.
    void arrive(int ms, const QByteArray& bytes) { port.inject(host.now() + std::uint64_t(ms), bytes); }
};

const QByteArray kT = QByteArray::fromHex("02543030303135370D"); // reply to "T", reader ID 0001
} // namespace

class TestSerialLink : public QObject {
    Q_OBJECT
private slots:
    // Without a port the transaction returns at once: no time passes, nothing is written, and both
    // result fields keep their earlier values.
    void noPortOpen() {
        LinkFixture f;
        f.link.LastResponse = "keep";
        f.link.LastFrameLength = 4;
        QCOMPARE(f.link.CommTransact("T"), 0);
        QCOMPARE(f.link.LastResponse, QByteArray("keep"));
        QCOMPARE(f.link.LastFrameLength, 4);
        QCOMPARE(f.host.now(), 0u);
        QVERIFY(f.port.written().isEmpty());
    }

    void writesTheFrameAfterPurging() {
        LinkFixture f;
        QVERIFY(f.open());
        QCOMPARE(f.port.lastDevice(), QStringLiteral("/dev/fake3"));
        QCOMPARE(f.port.lineSetting(), QStringLiteral("115200,n,8,1"));
        const int purgesAfterOpen = f.port.purges();
        // Opening alone purges twice, so the purge made by the transaction is counted from here.
        // The reply injected next survives that purge because it is due only 12 ms later.
        QCOMPARE(purgesAfterOpen, 2);
        f.arrive(12, kT);
        QCOMPARE(f.link.CommTransact("T"), 1);
        QCOMPARE(f.port.written(), BuildCommandFrame("T"));
        QCOMPARE(f.port.purges(), purgesAfterOpen + 1);
        QCOMPARE(f.link.LastResponse, kT);
        QCOMPARE(f.link.LastFrameLength, 9);
    }

    // Received streams and what the transaction makes of them.
    void receive_data() {
        QTest::addColumn<QList<QByteArray>>("chunks"); // each arrives 5 ms after the one before
        QTest::addColumn<int>("result");
        QTest::addColumn<QByteArray>("response");
        // Turns the check digits "57" into "58", leaving a complete frame with a false check.
        const QByteArray bad = QByteArray(kT).replace(7, 1, "8");
        QTest::newRow("whole") << QList<QByteArray>{kT} << 1 << kT;
        QTest::newRow("split over polls") << QList<QByteArray>{kT.left(3), kT.mid(3, 3), kT.mid(6)} << 1 << kT;
        // The literal is split because \x takes every hex digit that follows, and a, b and c are
        // hex digits. The CR in the noise must not end the frame.
        QTest::newRow("noise before the STX") << QList<QByteArray>{"\x7F"
                                                                   "abc\r" +
                                                                   kT}
                                              << 1 << kT;
        QTest::newRow("foreign reply first") << QList<QByteArray>{BuildReplyFrame("V1.0"), kT} << 1 << kT;
        QTest::newRow("foreign reply in the same read") << QList<QByteArray>{BuildReplyFrame("V1.0") + kT} << 1 << kT;
        QTest::newRow("two replies, the first decides") << QList<QByteArray>{kT + BuildReplyFrame("T0002")} << 1 << kT;
        // The first reply to T decides even when its check is wrong: it is kept in LastResponse,
        // and the good one 5 ms later is not used.
        QTest::newRow("wrong check") << QList<QByteArray>{bad, kT} << 0 << bad;
        QTest::newRow("lower-case check") << QList<QByteArray>{BuildReplyFrame("TK").replace("1D", "1d")} << 0
                                          << BuildReplyFrame("TK").replace("1D", "1d");
        QTest::newRow("CR without STX keeps assembling") << QList<QByteArray>{"xx\rT0001"} << 0 << QByteArray("before");
    }
    void receive() {
        QFETCH(QList<QByteArray>, chunks);
        QFETCH(int, result);
        QFETCH(QByteArray, response);
        LinkFixture f;
        QVERIFY(f.open());
        // A marker that shows whether the transaction stored a frame; the row without an STX
        // expects it untouched.
        f.link.LastResponse = "before";
        int at = 12;
        for (const QByteArray& c : chunks) {
            f.arrive(at, c);
            at += 5;
        }
        QCOMPARE(f.link.CommTransact("T"), result);
        QCOMPARE(f.link.LastResponse, response);
    }

    void wrongCheckEndsAtOnce() {
        LinkFixture f;
        QVERIFY(f.open());
        const QByteArray bad = QByteArray(kT).replace(7, 1, "8");
        f.arrive(12, bad);
        QCOMPARE(f.link.CommTransact("T"), 0);
        // Far below the time-out of about 610 ms: a bad check is not followed by more waiting.
        QVERIFY(f.host.now() < 40);
        QCOMPARE(f.link.LastFrameLength, 9);
    }

    void timeoutKeepsEarlierReply() {
        LinkFixture f;
        QVERIFY(f.open());
        f.arrive(12, kT);
        QCOMPARE(f.link.CommTransact("T"), 1);
        const std::uint64_t start = f.host.now();
        f.arrive(30, QByteArray("\x02T00", 4)); // an unfinished reply
        QCOMPARE(f.link.CommTransact("T"), 0);
        QCOMPARE(f.link.LastResponse, kT);
        // The length now counts the 4 unfinished bytes while LastResponse still holds the 9-byte
        // reply, so after a failure the two fields need not describe the same frame.
        QCOMPARE(f.link.LastFrameLength, 4);
        const std::uint64_t took = f.host.now() - start;
        // The bytes at 30 ms do not restart the wait; if they did, it would last at least 640 ms.
        QVERIFY2(took >= 610 && took <= 620, qPrintable(QString::number(took)));
    }

    void timeoutAcrossCounterWrap() {
        LinkFixture f(0xFFFFFF00u); // the millisecond counter wraps 256 ms into the wait
        QVERIFY(f.open());
        // An end time computed in 32 bits would be 0xFFFFFF00 + 610 = 0x162, already below the
        // start, and a plain comparison would end the wait at once. The clock read below is not
        // affected by the wrap.
        QCOMPARE(f.link.CommTransact("T"), 0);
        QVERIFY2(f.host.now() >= 610 && f.host.now() <= 620, qPrintable(QString::number(f.host.now())));
    }

    void longestReplyAndWrap() {
        LinkFixture f;
        QVERIFY(f.open());
        const QByteArray longest = BuildReplyFrame("T" + QByteArray(1018, 'x'));
        // T and 1018 more bytes, plus STX, two digits and CR: 1019 + 4 = 1023, the longest reply
        // accepted.
        QCOMPARE(longest.size(), 1023);
        f.arrive(12, longest);
        QCOMPARE(f.link.CommTransact("T"), 1);
        QCOMPARE(f.link.LastFrameLength, 1023);

        const QByteArray tooLong = BuildReplyFrame("T" + QByteArray(1019, 'x'));
        QCOMPARE(tooLong.size(), 1024);
        f.arrive(12, tooLong);
        QCOMPARE(f.link.CommTransact("T"), 0);
        // One byte more and the length reads 0, not 1024, and the transaction fails.
        QCOMPARE(f.link.LastFrameLength, 0);
        QCOMPARE(f.link.LastResponse.size(), 1023); // still the earlier reply
    }

    void moreThan1024WaitingIsPurged() {
        LinkFixture f;
        QVERIFY(f.open());
        f.arrive(12, kT.left(4));
        f.arrive(17, QByteArray(1100, 'z'));
        // Must come after the flood has been purged, or the end of the reply would be thrown away
        // with it.
        f.arrive(40, kT.mid(4));
        // The flood is thrown away; what was assembled before it stays and completes.
        QCOMPARE(f.link.CommTransact("T"), 1);
        QCOMPARE(f.link.LastResponse, kT);
    }

    void deviceVanishes() {
        LinkFixture f;
        QVERIFY(f.open());
        f.host.after(20, [&] { f.port.setVanished(true); });
        f.arrive(40, kT);
        QCOMPARE(f.link.CommTransact("T"), 0);
        // The transaction ends at the poll that finds the device gone, not at the time-out, and
        // the link says the port is lost until it is closed.
        QVERIFY2(f.host.now() < 100, qPrintable(QString::number(f.host.now())));
        QVERIFY(f.link.portLost());
        f.link.CommClose();
        QVERIFY(!f.link.portLost());
    }

    void nestedTransaction() {
        LinkFixture f;
        QVERIFY(f.open());
        int inner = -1;
        // Runs while the outer transaction waits, as a timer could. The inner reply is due at 30 +
        // 12 = 42 ms, well before the outer one at 100 ms.
        f.host.after(30, [&] {
            f.arrive(12, BuildReplyFrame("BTOK"));
            inner = f.link.CommTransact("BT");
        });
        f.arrive(100, kT); // comes after the inner exchange: the outer one resumes and takes it
        QCOMPARE(f.link.CommTransact("T"), 1);
        QCOMPARE(inner, 1);
        // Both transactions share LastResponse, and the outer one finishes last, so its reply is
        // what remains. Neither command was sent twice.
        QCOMPARE(f.link.LastResponse, kT);
        QCOMPARE(commandTexts(f.port.written()), (QByteArrayList{"T", "BT"}));
    }

    void closeInsideAWaitEndsTheTransaction() {
        LinkFixture f;
        QVERIFY(f.open());
        f.host.after(30, [&] { f.link.CommClose(); });
        f.arrive(100, kT);
        QCOMPARE(f.link.CommTransact("T"), 0);
        // Ended by the close at 30 ms, before the reply is due.
        QVERIFY(f.host.now() < 100);
        QVERIFY(!f.link.isOpen());
    }

    void openAndClose() {
        LinkFixture f;
        QVERIFY(!f.link.CommOpen(404, QStringLiteral("115200,n,8,1"))); // no device for that number
        QVERIFY(!f.link.isOpen());
        QCOMPARE(f.link.CommTransact("T"), 0);

        f.port.setOpenable(false);
        QVERIFY(!f.open());
        QVERIFY(!f.link.isOpen());
        f.port.setOpenable(true);

        QVERIFY(f.open());
        QVERIFY(f.open()); // closes the first port before opening again
        // Only the two successful opens count; the unmapped number and the refused open add
        // nothing.
        QCOMPARE(f.port.opens(), 2);
        QVERIFY(f.link.CommOpen(5, QStringLiteral("not a setting"))); // the line stays as it was
        QCOMPARE(f.port.lineSetting(), QStringLiteral("115200,n,8,1"));
        f.link.CommClose();
        QVERIFY(!f.port.isOpen());
        // A second close in a row must do no harm.
        f.link.CommClose();
        QVERIFY(!f.link.isOpen());
    }
};

QTEST_APPLESS_MAIN(TestSerialLink)
#include "tst_serial_link.moc"
