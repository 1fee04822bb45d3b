/*
 * Checks how command frames are built and how reply frames are judged, on plain byte arrays with
 * no port or clock. A command frame is 0x01, the text, two upper-case hex digits and 0x0D; a reply
 * starts with 0x02 instead. The digits are the XOR of the bytes before them, start byte included.
 * QtTest runs each test with a _data partner once per row of that partner.
 */
#include "link/frame_codec.h"

#include <QTest>

class TestFrameCodec : public QObject {
    Q_OBJECT
private slots:
    void commandFrames_data() {
        QTest::addColumn<QByteArray>("command");
        QTest::addColumn<QByteArray>("frame");
        // 0x01 ^ 0x56 = 0x57, sent as the two characters 5 and 7 (0x35 0x37), not as one byte.
        QTest::newRow("V") << QByteArray("V") << QByteArray::fromHex("015635370D");
        QTest::newRow("BT") << QByteArray("BT") << QByteArray::fromHex("01425431370D");
        QTest::newRow("C") << QByteArray("C") << QByteArray::fromHex("014334320D");
        QTest::newRow("A0, letter digit") << QByteArray("A0") << QByteArray::fromHex("01413037300D");
    }
    void commandFrames() {
        QFETCH(QByteArray, command);
        QFETCH(QByteArray, frame);
        QCOMPARE(BuildCommandFrame(command), frame);
    }

    void longestCommand() {
        const QByteArray c(255, 'X');
        const QByteArray f = BuildCommandFrame(c);
        // One start byte, 255 of text, two digits and the 0x0D make 259, so the digits sit at 256
        // and 257.
        QCOMPARE(f.size(), 259);
        // 0x01 XOR 255 times 'X' (odd count) = 0x01 ^ 0x58 = 0x59
        QCOMPARE(f.mid(256, 2), QByteArray("59"));
    }

    void byteToHex_data() {
        QTest::addColumn<int>("value");
        QTest::addColumn<QByteArray>("hex");
        QTest::newRow("0") << 0 << QByteArray("00");
        QTest::newRow("9") << 9 << QByteArray("09");
        QTest::newRow("A") << 10 << QByteArray("0A");
        QTest::newRow("57") << 0x57 << QByteArray("57");
        QTest::newRow("FF") << 0xFF << QByteArray("FF");
        QTest::newRow("C7") << 0xC7 << QByteArray("C7");
    }
    void byteToHex() {
        QFETCH(int, value);
        QFETCH(QByteArray, hex);
        QCOMPARE(ByteToHex(std::uint8_t(value)), hex);
    }

    void replyCheck_data() {
        QTest::addColumn<QByteArray>("frame");
        QTest::addColumn<char>("command");
        QTest::addColumn<bool>("candidate");
        QTest::addColumn<bool>("good");
        const QByteArray t = QByteArray::fromHex("02543030303135370D");
        QTest::newRow("T reply") << t << 'T' << true << true;
        QByteArray wrong = t;
        // Index 7 is the second check digit: "57" becomes "58" while the bytes before it still XOR
        // to 0x57.
        wrong[7] = 0x38;
        QTest::newRow("wrong digit") << wrong << 'T' << true << false;
        // The candidate test depends on the command asked for, the check does not: a sound T reply
        // is no candidate for V, yet passes.
        QTest::newRow("other command") << t << 'V' << false << true;
        QTest::newRow("lower-case digit") << BuildReplyFrame("TK").replace("1D", "1d") << 'T' << true << false;
        // No room for two digits, so the check fails, though it still counts as a candidate.
        QTest::newRow("3 bytes") << QByteArray("\x02T\r") << 'T' << true << false;
    }
    void replyCheck() {
        QFETCH(QByteArray, frame);
        QFETCH(char, command);
        QFETCH(bool, candidate);
        QFETCH(bool, good);
        QCOMPARE(IsReplyCandidate(frame.constData(), int(frame.size()), command), candidate);
        QCOMPARE(CheckReplyBcc(frame), good);
    }

    void lowerCaseFixtureIsReal() {
        // The lower-case row above only means something if the frame's digits hold a letter.
        QCOMPARE(BuildReplyFrame("TK").mid(3, 2), QByteArray("1D"));
    }

    void payloadCut() {
        const QByteArray t = QByteArray::fromHex("02543030303135370D");
        QCOMPARE(ReplyPayload(t, int(t.size())), QByteArray("T0001"));
        // The payload is the length less four: 9 bytes give 5, and 3 bytes give an empty array.
        QCOMPARE(ReplyPayload(t, 3), QByteArray());
    }
};

QTEST_APPLESS_MAIN(TestFrameCodec)
#include "tst_frame_codec.moc"
