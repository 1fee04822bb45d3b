/*
 * Drives the simulated reader with framed commands and compares the bytes it returns with what the
 * link codec and the tag decoder accept. Replies come back directly from receive() as lists of
 * chunks, so no test waits: a delay is only a number attached to a chunk. Tests that need just the
 * bytes go through ask() and one(), which join the chunks; the split and delay tests call
 * receive() themselves. Each test builds its own simulator, because polls, tag registers and the
 * command log carry over from one command to the next.
 */
#include "link/frame_codec.h"
#include "reading/tag_reply_decoder.h"
#include "sim/sim_reader.h"

#include <QTest>

namespace {
// The frames of every reply to the command, chunks joined.
QByteArrayList ask(sim::SimReader& sim, const QByteArray& command) {
    QByteArrayList out;
    for (const sim::SimReader::Reply& r : sim.receive(BuildCommandFrame(command))) {
        QByteArray joined;
        for (const sim::SimReader::Chunk& c : r) joined += c.bytes;
        out << joined;
    }
    return out;
}

// An empty result means either no reply or more than one, so a test for silence has to use ask()
// instead.
QByteArray one(sim::SimReader& sim, const QByteArray& command) {
    const QByteArrayList r = ask(sim, command);
    return r.size() == 1 ? r.first() : QByteArray();
}
} // namespace

class TestSimReader : public QObject {
    Q_OBJECT
private slots:
    void readerCommands() {
        sim::SimReader sim;
        const QByteArray v = one(sim, "V");
        QVERIFY(CheckReplyBcc(v));
        QCOMPARE(v[1], 'V');
        // The two digits before the CR are the XOR of everything ahead of them, start byte
        // included: 02^54^30^30^30^31 = 57 in hex.
        QCOMPARE(one(sim, "T"), QByteArray::fromHex("02543030303135370D"));
        QVERIFY(CheckReplyBcc(one(sim, "T0A1B")));
        // Skips the start byte and the echoed letter; the four digits set by the previous command
        // must read back.
        QCOMPARE(one(sim, "T").mid(2, 4), QByteArray("0A1B"));
        for (const char* c : {"BR", "X5A", "S", "Y0", "A3", "M2", "NFA", "R02000A", "R010001", "W1C01C7", "BT"}) {
            const QByteArray r = one(sim, c);
            QVERIFY2(CheckReplyBcc(r) && r[1] == c[0], c);
        }
        // Four commands above (V, T, T0A1B, T) plus the eleven in the loop; a command added to
        // either changes this count.
        QCOMPARE(sim.commands().size(), 15);
    }

    void outputsAndInputs() {
        sim::SimReader sim;
        sim.setInputs("1010");
        const QByteArray r = one(sim, "L011");
        QVERIFY(r.size() >= 37);
        QVERIFY(CheckReplyBcc(r));
        QCOMPARE(r.mid(18, 4), QByteArray("1010")); // positions 19 to 22
    }

    void unparsableFramesGetNoReply() {
        sim::SimReader sim;
        // The right check is 57, since 01^56 = 57 in hex.
        QVERIFY(sim.receive(QByteArray("\x01V58\r")).empty()); // wrong check
        QVERIFY(sim.receive(QByteArray("V57\r")).empty());     // no SOH
        QVERIFY(sim.receive(QByteArray("\x01\r")).empty());    // nothing in it
        QVERIFY(sim.receive(QByteArray(2000, 'x')).empty());   // garbage
        // Rejected input must not enter the command log either.
        QVERIFY(sim.commands().isEmpty());
        QCOMPARE(ask(sim, "V").size(), 1); // and it still answers afterwards
    }

    void pollReportsEveryKind() {
        sim::SimReader sim;
        sim.populate(6, {sim::SimReader::TagKind::Standard, sim::SimReader::TagKind::OneTemp,
                         sim::SimReader::TagKind::Kind0, sim::SimReader::TagKind::Kind1, sim::SimReader::TagKind::Kind2,
                         sim::SimReader::TagKind::Kind3});
        // Same order as the kinds passed to populate(): poll i has to report tag i, so the two
        // lists change together.
        const int lengths[] = {27, 31, 35, 35, 35, 35};
        for (int i = 0; i < 6; ++i) {
            const QByteArray r = one(sim, "C");
            QCOMPARE(int(r.size()), lengths[i]);
            QVERIFY(CheckReplyBcc(r));
            const reading::TReplyInfo info = reading::DecodeTagReply(r, int(r.size()), reading::KindFilter{});
            QVERIFY2(info.Shown, r.constData());
            QCOMPARE(info.UID, sim.tags()[std::size_t(i)].id);
        }
        sim::SimReader empty;
        QCOMPARE(reading::DecodeTagReply(one(empty, "C"), 5, reading::KindFilter{}).Kind, reading::ReplyKind::None);
    }

    void tamperAndDiNotices() {
        sim::SimReader sim;
        sim.populate(1, {sim::SimReader::TagKind::Standard});
        sim.setTamperEvery(2);
        sim.setDiNoticeEvery(3);
        // The order of these three polls matters: the second is due for the tamper mark, the third
        // for the notice.
        const QByteArray first = one(sim, "C");
        const QByteArray marked = one(sim, "C");
        const QByteArray notice = one(sim, "C");
        QCOMPARE(first.size(), 27);
        const reading::TReplyInfo m = reading::DecodeTagReply(marked, int(marked.size()), reading::KindFilter{});
        QVERIFY(m.Marked && m.RaiseAlarm && m.Shown);
        QCOMPARE(notice.size(), 22);
        QCOMPARE(notice[2], 'I');
    }

    void tagCommandsAreAcknowledgedOnALaterPoll() {
        sim::SimReader sim;
        sim.populate(2, {sim::SimReader::TagKind::Standard});
        const QByteArray id = sim.tags()[0].id;
        sim.setAckAfterPolls(1);
        QCOMPARE(one(sim, "E" + id + "w4305")[1], 'E');
        const QByteArray ack = one(sim, "C");
        QCOMPARE(ack, BuildReplyFrame("CR" + id + "w4305"));
        QCOMPARE(one(sim, "E" + id + "X0000")[1], 'E');
        one(sim, "E" + id + "r4300");
        // The read command carries 00 as its value, but the acknowledgement carries the 05 written
        // earlier to 43.
        QCOMPARE(one(sim, "C"), BuildReplyFrame("CR" + id + "r4305")); // the written value reads back
    }

    void acknowledgementFaults_data() {
        QTest::addColumn<int>("mode");
        QTest::addColumn<QByteArray>("payload");
        // Gives 0000000010000001, which must equal the ID populate() assigns to its first tag, as
        // these rows are built without a simulator.
        const QByteArray id = QByteArray::number(10000001).rightJustified(16, '0');
        QTest::newRow("other tag") << int(sim::SimReader::AckMode::OtherTag) << QByteArray("CR9999999999999999w4305");
        // From here each row departs from the expected w4305 in one place: 43 becomes 44, w
        // becomes r, or 05 becomes ZZ.
        QTest::newRow("other register") << int(sim::SimReader::AckMode::OtherRegister) << "CR" + id + "w4405";
        QTest::newRow("other letter") << int(sim::SimReader::AckMode::OtherLetter) << "CR" + id + "r4305";
        QTest::newRow("non-hex value") << int(sim::SimReader::AckMode::NonHexValue) << "CR" + id + "w43ZZ";
    }
    void acknowledgementFaults() {
        QFETCH(int, mode);
        QFETCH(QByteArray, payload);
        sim::SimReader sim;
        sim.populate(1, {sim::SimReader::TagKind::Standard});
        sim.setAckMode(sim::SimReader::AckMode(mode));
        sim.setAckAfterPolls(1);
        one(sim, "E" + sim.tags()[0].id + "w4305");
        QCOMPARE(one(sim, "C"), BuildReplyFrame(payload));
    }

    void lateAndNeverAcknowledged() {
        sim::SimReader sim;
        sim.populate(1, {sim::SimReader::TagKind::Standard});
        sim.setAckAfterPolls(60);
        one(sim, "E" + sim.tags()[0].id + "w4305");
        // Polls 1 to 59 still report the tag; the acknowledgement arrives on exactly the 60th.
        for (int i = 1; i < 60; ++i) QCOMPARE(one(sim, "C")[2], '0');
        QCOMPARE(one(sim, "C")[2], 'R');
        sim::SimReader never;
        never.populate(1, {sim::SimReader::TagKind::Standard});
        never.setAckMode(sim::SimReader::AckMode::Never);
        // One poll would be enough in the normal mode, so the plain report below comes from Never
        // and not from a pending delay.
        never.setAckAfterPolls(1);
        one(never, "E" + never.tags()[0].id + "w4305");
        QCOMPARE(one(never, "C")[2], '0'); // a report, not an acknowledgement
    }

    void replyFaults() {
        sim::SimReader sim;
        sim::SimReader::Faults f;
        f.wrongCheck = 1;
        sim.setFaults(f);
        QVERIFY(!CheckReplyBcc(one(sim, "V")));

        // Clearing the struct drops the previous fault, so each block tests only what it sets.
        f = {};
        f.lowerCaseCheck = 1;
        sim.setFaults(f);
        const QByteArray lower = one(sim, "V");
        // Holds only while the check of the V reply contains a letter A to F; with digits alone,
        // lower case would change nothing.
        QVERIFY(!CheckReplyBcc(lower));
        QCOMPARE(lower.mid(lower.size() - 3, 2), lower.mid(lower.size() - 3, 2).toLower());

        f = {};
        f.noiseBefore = 1;
        f.foreignFirst = 1;
        sim.setFaults(f);
        const QByteArray noisy = one(sim, "V");
        // Above 0, not just found: extra bytes must precede the frame, within the same single
        // reply, and the frame after them must still be intact.
        QVERIFY(noisy.indexOf("\x02V") > 0);
        QVERIFY(CheckReplyBcc(noisy.mid(noisy.indexOf("\x02V"))));

        f = {};
        f.split = 1;
        sim.setFaults(f);
        // Calls receive() directly because ask() would join the three chunks and hide the split.
        const std::vector<sim::SimReader::Reply> split = sim.receive(BuildCommandFrame("V"));
        QCOMPARE(split.size(), std::size_t(1));
        QCOMPARE(split[0].size(), std::size_t(3));

        f = {};
        f.late = 1;
        sim.setFaults(f);
        QVERIFY(sim.receive(BuildCommandFrame("V"))[0][0].delayMs > 600);

        f = {};
        f.noReply = 1;
        sim.setFaults(f);
        QVERIFY(ask(sim, "V").isEmpty());
    }
};

// No application object is created, so these tests cannot rely on an event loop or timers.
QTEST_APPLESS_MAIN(TestSimReader)
#include "tst_sim_reader.moc"
