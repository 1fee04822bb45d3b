/*
 * Checks how a reader's reply frame becomes a tag reading: which kind it is, whether it is
 * announced, whether it is shown, and which ID and sensor texts come out. Payloads mostly pass
 * through BuildReplyFrame into DecodeTagReply, and the tests compare fields of the TReplyInfo that
 * comes back. The conversions for hexadecimal digits, status flags and decimal IDs have tables of
 * their own, so a wrong reading can be traced to its step. Qt Test runs a slot once per row of the
 * function named like it plus _data, and the tests share no state.
 */
#include "link/frame_codec.h"
#include "reading/tag_reply_decoder.h"

#include <QTest>

// Without this, addColumn and QFETCH could not carry a ReplyKind, since test data is stored
// through Qt's meta-type system.
Q_DECLARE_METATYPE(reading::ReplyKind)

class TestTagDecoder : public QObject {
    Q_OBJECT
private slots:
    // The worked examples and the edges that matter; all four switches on unless the row says.
    void decode_data() {
        // Values are matched to columns by position in the row helper, and to QFETCH by name and
        // type, so a change here must be made in both places.
        QTest::addColumn<QByteArray>("payload");
        QTest::addColumn<QByteArray>("bcc"); // the check digits the frame must carry ("" = not given)
        QTest::addColumn<int>("filterMask"); // bits 0..3: standard, one, two, humidity
        QTest::addColumn<reading::ReplyKind>("kind");
        QTest::addColumn<bool>("announced");
        QTest::addColumn<bool>("shown");
        QTest::addColumn<QByteArray>("uid");
        QTest::addColumn<QByteArray>("t1");
        QTest::addColumn<QByteArray>("t2");
        // The texts are wrapped in QByteArray because Qt Test stores a streamed const char* as a
        // QString, which would not fit these columns.
        const auto row = [](const char* tag, const QByteArray& p, const char* bcc, int mask, reading::ReplyKind k,
                            bool a, bool s, const char* uid, const char* t1, const char* t2) {
            QTest::newRow(tag) << p << QByteArray(bcc) << mask << k << a << s << QByteArray(uid) << QByteArray(t1)
                               << QByteArray(t2);
        };
        const auto R = reading::ReplyKind::TagReport;
        // After the C come 16 ID digits, then two digits each for RSSI, LQI and status: 23
        // characters, or 27 once framed.
        row("standard", "C00000000123456785A3C7E", "3F", 15, R, true, true, "0000000012345678", "-", "-");
        // The extra word counts 1/32 degrees: 0329 is 809, and 809 / 32 gives 25.28.
        row("one temperature", "C00000000123456796450F70329", "36", 15, R, true, true, "0000000012345679", "25.28",
            "-");
        // The word is a 14-bit two's complement number: 3F60 is 16224, less 16384 is -160, and
        // -160 / 32 gives -5.00.
        row("below zero", "C00000000123456796450F73F60", "4D", 15, R, true, true, "0000000012345679", "-5.00", "-");
        // With two words, the top two bits of the first select the kind: 998F begins with binary
        // 10, so kind 2. The other 14 bits are 198F, or 6543, and 6543 / 100 - 40 gives 25.43.
        row("kind 2", "C000000001234568048413F998F05DC", "4E", 15, R, true, true, "0000000012345680", "25.43",
            "50.51%");
        row("kind 2 clamped", "C000000001234568448413FA7100DAC", "37", 15, R, true, true, "0000000012345684", "60.00",
            "100.00%");
        row("kind 0", "C0000000012345681504BB603293F60", "33", 15, R, true, true, "0000000012345681", "25.28", "-5.00");
        // FA98 has top bits 11, so kind 3. The rest is 3A98, or 15000; at 0.02 kelvin a step that
        // is 300 K, hence 26.85 C and 80.33 F.
        row("kind 3", "C000000001234568252466DFA983C8C", "36", 15, R, true, true, "0000000012345682",
            "26.85 C / 80.33 F", "36.85 C / 98.33 F");
        // 4123 has top bits 01. This kind leaves T1 empty and hands on the second word as its four
        // digits; the next row shows that no switch hides it.
        row("kind 1", "C00000000123456834E44E0412312AB", "4D", 15, R, true, true, "0000000012345683", "", "12AB");
        row("kind 1, switches off", "C00000000123456834E44E0412312AB", "", 0, R, true, true, "0000000012345683", "",
            "12AB");
        // Mask 0b1011 clears bit 2, the switch for two temperatures. The reply remains an
        // announced TagReport and is only withheld from display.
        row("kind 0, switch off", "C0000000012345681504BB603293F60", "", 0b1011, R, true, false, "", "", "");
        row("kind 2, switch off", "C000000001234568048413F998F05DC", "", 0b0111, R, true, false, "", "", "");
        // C000 still carries the kind bits, but its 14 value bits are zero. For kind 3 a zero in
        // either word withholds the reading.
        row("kind 3, word 1 zero", "C000000001234568252466DC0003C8C", "", 15, R, true, false, "", "", "");
        row("kind 3, word 2 zero", "C000000001234568252466DFA980000", "", 15, R, true, false, "", "", "");
        // Humidity is capped at 100.00% but has no floor, so a zero word gives -4.00%.
        row("kind 2, humidity 0", "C000000001234568048413F99640000", "", 15, R, true, true, "0000000012345680", "25.00",
            "-4.00%");
        // This row and the next sit on either side of the sign change: 2000 is the lowest value,
        // 1FFF the highest.
        row("0x2000", "C00000000123456796450F72000", "", 15, R, true, true, "0000000012345679", "-256.00", "-");
        row("0x1FFF", "C00000000123456796450F71FFF", "", 15, R, true, true, "0000000012345679", "255.97", "-");
        // For the two shorter layouts a cleared switch changes the class itself: the reply becomes
        // Other and is not even announced, unlike kinds 0 and 2 above.
        row("standard switch off", "C00000000123456785A3C7E", "", 0b1110, reading::ReplyKind::Other, false, false, "",
            "", "");
        row("one switch off", "C00000000123456796450F70329", "", 0b1101, reading::ReplyKind::Other, false, false, "",
            "", "");
        // The check digits are the XOR of the leading 0x02 and the payload characters. Here the
        // zeros cancel out, leaving 02 ^ 43 ^ 49 ^ 31 = 09.
        row("DI change notice", "CI0001000000000000", "09", 15, reading::ReplyKind::DiNotice, false, false, "", "", "");
        row("tag command reply", "CR0000000012345678w4005", "6D", 0, reading::ReplyKind::TagCommandReply, false, false,
            "", "", "");
        // An ID that DecimalValue turns into 0 is announced but not shown. 1E30 below passes
        // because it reads as an exponent, while a lone F does not.
        row("ID with letters", "C00000000ABCD12345A3C7E", "37", 15, R, true, false, "", "", "");
        row("ID all zero", "C00000000000000005A3C7E", "37", 15, R, true, false, "", "", "");
        row("ID 1", "C00000000000000015A3C7E", "", 15, R, true, true, "0000000000000001", "-", "-");
        row("ID ...F", "C000000000000000F5A3C7E", "", 15, R, true, false, "", "", "");
        row("ID 1E3", "C0000000000001E305A3C7E", "", 15, R, true, true, "0000000000001E30", "-", "-");
        row("length 26", "C00000000123456785A3C7", "", 15, reading::ReplyKind::Other, false, false, "", "", "");
        row("length 21", "C0000000012345678", "", 15, reading::ReplyKind::None, false, false, "", "", "");
    }
    void decode() {
        QFETCH(QByteArray, payload);
        QFETCH(QByteArray, bcc);
        QFETCH(int, filterMask);
        QFETCH(reading::ReplyKind, kind);
        QFETCH(bool, announced);
        QFETCH(bool, shown);
        QFETCH(QByteArray, uid);
        QFETCH(QByteArray, t1);
        QFETCH(QByteArray, t2);
        const QByteArray frame = BuildReplyFrame(payload);
        // Two check digits stand before the one closing character, hence size - 3.
        if (!bcc.isEmpty()) QCOMPARE(frame.mid(frame.size() - 3, 2), bcc);
        const reading::KindFilter filter{bool(filterMask & 1), bool(filterMask & 2), bool(filterMask & 4),
                                         bool(filterMask & 8)};
        const reading::TReplyInfo info = reading::DecodeTagReply(frame, int(frame.size()), filter);
        QCOMPARE(info.Kind, kind);
        QCOMPARE(info.Announced, announced);
        QCOMPARE(info.Shown, shown);
        QVERIFY(!info.Failed);
        // Even replies of class Other keep their text; only None, as for length 21, leaves it
        // empty.
        QCOMPARE(info.ShownText, kind == reading::ReplyKind::None ? QByteArray() : payload);
        // The empty uid, t1 and t2 cells of rows that are not shown are placeholders and are never
        // compared.
        if (shown) {
            QCOMPARE(info.UID, uid);
            QCOMPARE(info.T1, t1);
            QCOMPARE(info.T2, t2);
        }
    }

    void standardFields() {
        const QByteArray frame = BuildReplyFrame("C00000000123456785A3C7E");
        const reading::TReplyInfo info = reading::DecodeTagReply(frame, 27, reading::KindFilter{});
        QCOMPARE(host::HexValue(info.RssiDigits).value(), 90u);
        QCOMPARE(host::HexValue(info.LqiDigits).value(), 60u);
        QCOMPARE(reading::DiText(host::HexValue(info.StatusDigits).value()), QByteArray("[BAT=07][SW]"));
    }

    void tamperMarker() {
        const QByteArray marked = BuildReplyFrame("CJ0100000000123456785A3C7E");
        QCOMPARE(marked.mid(marked.size() - 3, 2), QByteArray("74"));
        const reading::TReplyInfo info = reading::DecodeTagReply(marked, 30, reading::KindFilter{});
        QVERIFY(info.Marked);
        QVERIFY(info.RaiseAlarm);
        QVERIFY(info.Shown);
        // The marker step drops the first three characters, CJ0. The remaining 1 takes the place
        // of the C, so the ID still starts at the second character and the rest decodes as a
        // standard report.
        QCOMPARE(info.ShownText, QByteArray("100000000123456785A3C7E"));
        QCOMPARE(info.UID, QByteArray("0000000012345678"));

        // Marked but short: the marker step runs, then class other.
        const QByteArray shortMarked = BuildReplyFrame("CJ01000000000000000");
        const reading::TReplyInfo s =
            reading::DecodeTagReply(shortMarked, int(shortMarked.size()), reading::KindFilter{});
        QVERIFY(s.Marked);
        QCOMPARE(s.Kind, reading::ReplyKind::Other);
        QVERIFY(!s.ShownText.isEmpty());

        // A status digit that is no hexadecimal digit: nothing at all.
        const QByteArray bad = BuildReplyFrame("CJ0X00000000123456785A3C7E");
        const reading::TReplyInfo b = reading::DecodeTagReply(bad, 30, reading::KindFilter{});
        // A bad status digit stops decoding before the alarm and the text, whereas a bad sensor
        // word, tested below, still leaves the reply announced with its text.
        QVERIFY(b.Failed);
        QVERIFY(!b.RaiseAlarm);
        QVERIFY(b.ShownText.isEmpty());
        QCOMPARE(b.Kind, reading::ReplyKind::None);

        // Too short for the marker test at all.
        const QByteArray tiny = BuildReplyFrame("CJJJJJJJJJJJJJJJJ");
        QCOMPARE(tiny.size(), 21);
        QVERIFY(!reading::DecodeTagReply(tiny, 21, reading::KindFilter{}).Marked);
    }

    void conversionErrorsInSensorWords() {
        // The bad digit sits in the single word, then in the humidity word, then in kind 1's
        // second word. That last one is shown as plain text, yet must still be valid hexadecimal.
        for (const QByteArray& p :
             {QByteArray("C00000000123456796450F703G9"), QByteArray("C0000000012345680484133998F05DX"),
              QByteArray("C000000001234568348413F4123 2AB")}) {
            const QByteArray frame = BuildReplyFrame(p);
            const reading::TReplyInfo info = reading::DecodeTagReply(frame, int(frame.size()), reading::KindFilter{});
            QVERIFY2(info.Failed, p.constData());
            QVERIFY(info.Announced);
            QVERIFY(!info.Shown);
            QCOMPARE(info.ShownText, p);
        }
    }

    // The text has 6 bytes while 35 is the length of a full two-word frame. The literal is split
    // after \x02 because C0000 would otherwise be read as part of the hex escape.
    void lengthBeyondTheText() {
        // A length larger than the text never reads past it.
        const reading::TReplyInfo info = reading::DecodeTagReply(QByteArray("\x02"
                                                                            "C0000",
                                                                            6),
                                                                 35, reading::KindFilter{});
        QCOMPARE(info.Kind, reading::ReplyKind::None);
    }

    void hexValue_data() {
        QTest::addColumn<QByteArray>("text");
        QTest::addColumn<int>("value"); // -1: conversion error
        QTest::newRow("upper") << QByteArray("5A") << 90;
        QTest::newRow("lower") << QByteArray("ff") << 255;
        QTest::newRow("word") << QByteArray("FFFF") << 65535;
        QTest::newRow("empty") << QByteArray() << -1;
        QTest::newRow("blank") << QByteArray(" 1") << -1;
        QTest::newRow("sign") << QByteArray("-1") << -1;
        QTest::newRow("letter") << QByteArray("G0") << -1;
    }
    void hexValue() {
        QFETCH(QByteArray, text);
        QFETCH(int, value);
        const std::optional<unsigned> v = host::HexValue(text);
        QCOMPARE(v ? int(*v) : -1, value);
    }

    void diText_data() {
        QTest::addColumn<int>("status");
        QTest::addColumn<QByteArray>("text");
        // The low four bits are active when clear: in 7E only bit 0 is clear, giving SW. The high
        // digit is the battery value in decimal, so E prints as 14, and F prints no BAT.
        QTest::newRow("7E") << 0x7E << QByteArray("[BAT=07][SW]");
        QTest::newRow("F7") << 0xF7 << QByteArray("[START]");
        QTest::newRow("E0") << 0xE0 << QByteArray("[BAT=14][SW][SENSOR][MO][START]");
        QTest::newRow("FF") << 0xFF << QByteArray();
        QTest::newRow("0F") << 0x0F << QByteArray("[BAT=00]");
    }
    void diText() {
        QFETCH(int, status);
        QFETCH(QByteArray, text);
        QCOMPARE(reading::DiText(unsigned(status)), text);
    }

    void decimalValue_data() {
        QTest::addColumn<QByteArray>("text");
        QTest::addColumn<double>("value");
        QTest::newRow("digits") << QByteArray("0000000012345678") << 12345678.0;
        QTest::newRow("blanks") << QByteArray("  12  ") << 12.0;
        QTest::newRow("fraction") << QByteArray("1.5") << 1.5;
        QTest::newRow("exponent") << QByteArray("0000000000001E30") << 1e30;
        QTest::newRow("letters") << QByteArray("00000000ABCD1234") << 0.0;
        QTest::newRow("two E") << QByteArray("1E2E3") << 0.0;
        QTest::newRow("F") << QByteArray("000000000000000F") << 0.0;
        QTest::newRow("empty") << QByteArray() << 0.0;
        QTest::newRow("negative") << QByteArray("-5") << -5.0;
        QTest::newRow("plus") << QByteArray("+7") << 7.0;
        QTest::newRow("trailing point") << QByteArray("5.") << 5.0;
        QTest::newRow("leading point") << QByteArray(".25") << 0.25;
        // An exponent is accepted only as bare digits; a sign after the E makes the whole text
        // count as 0.
        QTest::newRow("exponent sign +") << QByteArray("0000000001E+0005") << 0.0;
        QTest::newRow("exponent sign -") << QByteArray("000000000001E-05") << 0.0;
        QTest::newRow("exponent overflow") << QByteArray("0000000001E99999") << qInf();
        QTest::newRow("comma") << QByteArray("1,5") << 0.0;
    }
    void decimalValue() {
        QFETCH(QByteArray, text);
        QFETCH(double, value);
        QCOMPARE(reading::DecimalValue(text), value);
    }
};

// No application object is created, as nothing here needs an event loop. The moc include must
// follow because the Q_OBJECT class is defined in a source file.
QTEST_APPLESS_MAIN(TestTagDecoder)
#include "tst_tag_decoder.moc"
