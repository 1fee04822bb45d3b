/*
 * Drives the tag pages and the alarm page of the main window against a simulated reader and checks
 * the command texts sent, the bars and captions that result, and the tones. A test sets simulated
 * registers or faults, moves the bars, clicks a button by its object name and reads the outcome on
 * the next line, because a click returns when its exchange is over. An acknowledged exchange is a
 * command, polls with the text C, and a release X0000. Time is that of the fixture's virtual host,
 * so callbacks queued with after() before a click run while the exchange is under way.
 */
#include "link/frame_codec.h"
#include "reading/tag_table_model.h"
#include "session/tag_commands.h"
#include "support/test_support.h"
#include "tags/nw_page.h"
#include "tags/tag_page.h"

#include <QCheckBox>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QScrollBar>

namespace {
using Tone = host::VirtualHost::Tone;
// This must be the ID of sim.tags()[0]: the tests put values into the registers of that first tag
// and expect them back through exchanges addressed to this ID.
const QByteArray kTag = "0000000010000001";

// A window with a selected tag that the simulated reader knows.
struct TagFixture : WindowFixture {
    // The tags are populated before the window opens. Selecting takes two calls, one for the flag
    // that a tag is selected and one for its ID. With selected false neither is made, and the page
    // buttons then refuse to send, which guardWithoutSelectedTag relies on.
    explicit TagFixture(bool selected = true) {
        sim.populate(2, {sim::SimReader::TagKind::Standard});
        open();
        if (selected) {
            w().setTagSelected(true);
            w().view().selectTag(kTag);
        }
    }
    // A failed QVERIFY2 returns from this helper alone: a missing button is reported and not
    // clicked, but the calling test goes on with its next line.
    void click(const char* name) {
        auto* b = find<QPushButton>(name);
        QVERIFY2(b, name);
        b->click();
    }
    // bar() and panel() use what find() returns without a check, so the name must be that of an
    // existing control of the right type; click() is the helper that reports a missing name.
    QScrollBar* bar(const char* name) { return find<QScrollBar>(name); }
    QString panel(const char* name) { return find<ui::Panel>(name)->caption(); }
    QString status() { return control<ui::Panel>(w(), "pnMsg")->caption(); }
    // Leaves out the polls, whose text is C, and keeps the order of the rest. How many polls an
    // exchange needs depends on when the tag answers, so tests about commands compare this list,
    // while tests that count polls use sent().
    QByteArrayList tagTexts() {
        QByteArrayList out;
        for (const QByteArray& c : sent())
            if (c != "C") out << c;
        return out;
    }
};
} // namespace

class TestTagPages : public QObject {
    Q_OBJECT
private slots:
    // Without a selected tag, a button of the four pages must give the message and one error tone
    // and leave the line and the Send field alone. The buttons are collected from the window
    // instead of being listed, so a new one on these pages is covered too.
    void guardWithoutSelectedTag() {
        TagFixture f(false);
        QStringList buttons;
        for (QPushButton* b : f.w().findChildren<QPushButton*>()) {
            // Climbs from the button through its parents until it meets one of the four pages. A
            // button elsewhere, such as Exit, climbs past the window to null and is left out.
            const QWidget* page = b;
            while (page && page != control<QWidget>(f.w(), "tsTAG") && page != control<QWidget>(f.w(), "tsTMA") &&
                   page != control<QWidget>(f.w(), "tsHT") && page != control<QWidget>(f.w(), "tsNW"))
                page = page->parentWidget();
            if (page) buttons << b->objectName();
        }
        // The sum is 52. It keeps the loop below from passing on an empty or shortened list, and
        // it has to be changed when a button is added or removed. The power mode button counts
        // once because its panel sits on one page at a time.
        QCOMPARE(buttons.size(), 3 * 12 + 1 + 15); // three tag pages, the power mode button, the alarm page
        control<QLineEdit>(f.w(), "edSend")->setText(QStringLiteral("before"));
        for (const QString& name : buttons) {
            // Tones and message are cleared before each click, so what is compared afterwards
            // comes from this button and not from the one before.
            f.host.clearTones();
            control<ui::Panel>(f.w(), "pnMsg")->setCaption(QString());
            f.find<QPushButton>(name.toLatin1())->click();
            QCOMPARE(f.status(), QStringLiteral("Please First Read TAG !"));
            QCOMPARE(std::vector<Tone>(f.host.tones()), (std::vector<Tone>{{300, 300}}));
        }
        QVERIFY(f.sent().isEmpty());
        QCOMPARE(control<QLineEdit>(f.w(), "edSend")->text(), QStringLiteral("before"));
        QVERIFY(control<ui::PageControl>(f.w(), "pcMain")->isEnabled());
    }

    // An operation is a letter, a two-digit register and a two-digit value, both hexadecimal;
    // commandText puts E and the tag ID in front. Writing 10 to register 43 thus gives w430A.
    // Release, beep and LED operations use the four digits in their own way: a beep of 30 is
    // B001E.
    void operationTexts_data() {
        QTest::addColumn<QByteArray>("text");
        QTest::addColumn<QByteArray>("expected");
        const QByteArray id = "0000000012345678";
        QTest::newRow("write 10 to 43") << tags::commandText(id, tags::write(tags::Register::ReceiveCount, 10).text)
                                        << QByteArray("E0000000012345678w430A");
        QTest::newRow("read 40") << tags::commandText(id, tags::read(tags::Register::ActiveUnit).text)
                                 << QByteArray("E0000000012345678r4000");
        QTest::newRow("release") << tags::commandText(id, tags::releaseOp()) << QByteArray("E0000000012345678X0000");
        QTest::newRow("beep 3 s") << tags::commandText(id, tags::beepOp(30)) << QByteArray("E0000000012345678B001E");
        // In the first LED byte 80 stands for flashing, 01 for LED1 and 02 for LED2, so all three
        // give 83. The second byte is the duration, here 10 as 0A.
        QTest::newRow("LEDs flashing 1 s")
            << tags::commandText(id, tags::ledOp(true, true, true, 10)) << QByteArray("E0000000012345678L830A");
        QTest::newRow("IR interval 9") << tags::commandText(id, tags::write(tags::Register::IrDetectInterval, 9).text)
                                       << QByteArray("E0000000012345678w5109");
        QTest::newRow("PA 1") << tags::write(tags::Register::Pa, tags::paRegister(1)).text << QByteArray("w309C");
        QTest::newRow("PA 100") << tags::write(tags::Register::Pa, tags::paRegister(100)).text << QByteArray("w30FF");
        QTest::newRow("unit 12") << tags::write(tags::Register::ActiveUnit, 12).text << QByteArray("w400C");
        // The LED mode counts the other way round from the LED command: a bit is set for an LED
        // that is off. LED2 alone gives 01 because LED1 is off; both on would give 00 and neither
        // 03.
        QTest::newRow("LED mode, LED2 only") << tags::setLedMode(false, true).text << QByteArray("w4601");
        QTest::newRow("LED, steady, LED2, 25") << tags::ledOp(false, false, true, 25) << QByteArray("L0219");
        QTest::newRow("on") << tags::setOnOff(true).text << QByteArray("w4200");
        QTest::newRow("off") << tags::setOnOff(false).text << QByteArray("w4201");
        QTest::newRow("power mode 2") << tags::write(tags::Register::PowerMode, 2).text << QByteArray("w4502");
        QTest::newRow("low level 86") << tags::write(tags::Register::LowLevel, tags::belowStandard(86)).text
                                      << QByteArray("w590F");
    }
    void operationTexts() {
        QFETCH(QByteArray, text);
        QFETCH(QByteArray, expected);
        QCOMPARE(text, expected);
    }

    // The display formulas of the pages, with the edges of their bars.
    void displayFormulas() {
        // A PA position from 1 to 100 is the register value less 155, so 1 becomes 156 and 100
        // becomes 255, the largest value a byte holds. paPosition goes back without clamping;
        // keeping within the bar's ends is left to its callers.
        QCOMPARE(tags::paRegister(1), 156);
        QCOMPARE(tags::paRegister(100), 255);
        QCOMPARE(tags::paPosition(255), 100);
        QCOMPARE(tags::paPosition(0), -155); // a register the bar cannot show: the panel says so
        // Positions for levels below the standard run backwards: the value is 101 less the
        // position, so the two ends swap and applying the formula twice gives the position again.
        QCOMPARE(tags::belowStandard(1), 100);
        QCOMPARE(tags::belowStandard(100), 1);
        QCOMPARE(tags::tenths(7), 0.7);
        QCOMPARE(tags::aboveStandardLevel(36, 40), 40.0);
        // Levels count in tenths of a degree from the standard: 40 plus 15 tenths is 41.5. Below
        // the standard the position is turned round first, so 86 means 15 tenths and 36 less 1.5
        // is 34.5.
        QCOMPARE(tags::aboveStandardLevel(40, 15), 41.5);
        QCOMPARE(tags::belowStandardLevel(36, 86), 34.5);
        QCOMPARE(tags::belowStandardLevel(36, 61), 32.0);
    }

    void acknowledgementTest() {
        // The text has 23 characters and is accepted with a length of 27. The same frame with 31
        // is refused, and so is a text four characters longer with 31, so a longer reply is not
        // taken for an acknowledgement.
        const QByteArray ack = BuildReplyFrame("CR0000000012345678r430A");
        QVERIFY(tags::isAcknowledgement(ack, 27));
        QVERIFY(!tags::isAcknowledgement(ack, 31));
        QVERIFY(!tags::isAcknowledgement(BuildReplyFrame("CR0000000012345678r430A1234"), 31));
        // An acknowledgement belongs to an operation when the tag ID, the letter and the register
        // all agree. The value is not compared with the one asked for, as a read cannot know it
        // beforehand. The ID is compared with its case, so abcdef does not match ABCDEF.
        QVERIFY(tags::acknowledges(ack, "0000000012345678", tags::read(tags::Register::ReceiveCount)));
        QVERIFY(!tags::acknowledges(ack, "0000000012345678", tags::write(tags::Register::ReceiveCount, 10)));
        QVERIFY(!tags::acknowledges(ack, "0000000012345678", tags::read(tags::Register::ActiveUnit)));
        QVERIFY(!tags::acknowledges(BuildReplyFrame("CR00000000abcdef12r430A"), "00000000ABCDEF12",
                                    tags::read(tags::Register::ReceiveCount)));
        QCOMPARE(tags::acknowledgedValue(ack).value(), 10);
        // G is no hexadecimal digit, so there is no value at all, which callers can tell from a
        // register that holds 0.
        QVERIFY(!tags::acknowledgedValue(BuildReplyFrame("CR0000000012345678r43G1")));
        QCOMPARE(tags::acknowledgementText(ack), QByteArray("CR0000000012345678r430A"));
        // The two hexadecimal digits are shown on either side of a point: 21 becomes 2.1.
        QCOMPARE(tags::versionText(BuildReplyFrame("CR0000000012345678r4821")), QStringLiteral("TAG Version 2.1"));
    }

    void chainedReadWithRegister41Late_data() {
        QTest::addColumn<int>("polls");
        QTest::addColumn<bool>("ok");
        QTest::newRow("on the 10th inner poll") << 10 << true;
        QTest::newRow("after the 10 inner polls") << 11 << false;
    }
    // The active time is read as two registers in one exchange, 40 and then 41, and the second has
    // 10 polls of its own. Delaying register 41 alone puts the two rows on either side of that
    // limit.
    void chainedReadWithRegister41Late() {
        QFETCH(int, polls);
        QFETCH(bool, ok);
        TagFixture f;
        f.sim.tags()[0].registers[0x40] = 5;
        f.sim.tags()[0].registers[0x41] = 9;
        f.sim.setAckAfterPollsFor(0x41, polls);
        f.click("btnGetTagTime");
        // The unit is put on its bar as soon as register 40 has answered, so it stays there even
        // when register 41 then fails and the whole read is reported as an error.
        QCOMPARE(f.bar("sbRange")->value(), 5); // taken from register 40 in either case
        QCOMPARE(f.bar("sbTime")->value(), ok ? 9 : 1);
        QCOMPARE(f.status(),
                 ok ? QStringLiteral("Get TAG Active Time Ok.") : QStringLiteral("Get TAG Active Time Error!"));
        // The release goes out after the second acknowledgement. When that does not come, the last
        // thing sent is a poll.
        QCOMPARE(f.sent().last(), ok ? "E" + kTag + "X0000" : QByteArray("C"));
    }

    void setActiveTime() {
        TagFixture f;
        f.bar("sbRange")->setValue(12);
        QCOMPARE(f.panel("pnRange"), QStringLiteral("2.5 Sec"));
        f.bar("sbTime")->setValue(30);
        bool lockedDuring = false;
        // Queued before the click, because click() returns when the exchange has ended and the
        // locks are gone again. lockedDuring starts as false, so a callback that never ran would
        // fail the test as well.
        f.host.after(100, [&] {
            lockedDuring = !control<ui::PageControl>(f.w(), "pcMain")->isEnabled() &&
                           !control<QWidget>(f.w(), "pnData")->isEnabled() &&
                           control<QTimer>(f.w(), "tmrBusy")->isActive();
        });
        f.click("btnSetTagTime");
        QVERIFY(lockedDuring);
        // Both writes share one release at the end. 12 is 0C in register 40 and 30 is 1E in
        // register 41.
        QCOMPARE(f.tagTexts(), (QByteArrayList{"E" + kTag + "w400C", "E" + kTag + "w411E", "E" + kTag + "X0000"}));
        QCOMPARE(f.status(), QStringLiteral("Set TAG Active Time Ok."));
        QCOMPARE(f.host.tones().back(), (Tone{1000, 300}));
        QVERIFY(control<ui::PageControl>(f.w(), "pcMain")->isEnabled() &&
                control<QWidget>(f.w(), "pnData")->isEnabled() && !control<QTimer>(f.w(), "tmrBusy")->isActive());
        QCOMPARE(f.sim.tags()[0].registers[0x40], 12);
        QCOMPARE(f.sim.tags()[0].registers[0x41], 30);
    }

    void getActiveTime_data() {
        QTest::addColumn<QByteArray>("suffix");
        QTest::addColumn<int>("unit");
        QTest::addColumn<int>("multiplier");
        QTest::addColumn<int>("range");
        QTest::addColumn<QString>("caption");
        QTest::addColumn<int>("time");
        // Unit 14 is hexadecimal for 20. The bar of the TAG page ends at 15 and shows its last
        // step, 20 Sec, while the TM bar goes on to 20, which is 600 Sec. A multiplier of 0 is
        // shown as 1.
        QTest::newRow("TAG, 0x14 clamps to 15") << QByteArray("") << 0x14 << 7 << 15 << "20 Sec" << 7;
        QTest::newRow("TM, 0x14") << QByteArray("2") << 0x14 << 7 << 20 << "600 Sec" << 7;
        QTest::newRow("HT, multiplier 0 gives 1") << QByteArray("3") << 3 << 0 << 3 << "0.04 Sec" << 1;
    }
    void getActiveTime() {
        QFETCH(QByteArray, suffix);
        QFETCH(int, unit);
        QFETCH(int, multiplier);
        QFETCH(int, range);
        QFETCH(QString, caption);
        QFETCH(int, time);
        TagFixture f;
        f.sim.tags()[0].registers[0x40] = std::uint8_t(unit);
        f.sim.tags()[0].registers[0x41] = std::uint8_t(multiplier);
        // Moves the bar away from the expected times, so that 7 or 1 below must come from the
        // register that was read.
        f.bar("sbTime" + suffix)->setValue(99);
        f.click("btnGetTagTime" + suffix);
        QCOMPARE(f.tagTexts(), (QByteArrayList{"E" + kTag + "r4000", "E" + kTag + "r4100", "E" + kTag + "X0000"}));
        QCOMPARE(f.bar("sbRange" + suffix)->value(), range);
        QCOMPARE(f.panel("pnRange" + suffix), caption);
        QCOMPARE(f.bar("sbTime" + suffix)->value(), time);
        QCOMPARE(f.panel("pnTime" + suffix), QString::number(time));
        QCOMPARE(f.status(), QStringLiteral("Get TAG Active Time Ok."));
    }

    void receiveCountRoundTrip() {
        TagFixture f;
        f.bar("sbTagRecv2")->setValue(77);
        f.click("btnSetTagRecv2");
        QCOMPARE(f.status(), QStringLiteral("Set TAG Receive Count Ok."));
        // The bar is moved off 77 between writing and reading, so its return to 77 shows that the
        // count, 4D on the line, came back from the tag.
        f.bar("sbTagRecv2")->setValue(0);
        f.click("btnGetTagRecv2");
        QCOMPARE(f.status(), QStringLiteral("Get TAG Receive Count Ok."));
        QCOMPARE(f.bar("sbTagRecv2")->value(), 77);
        QCOMPARE(f.panel("pnTagRecv2"), QStringLiteral("77"));
        QCOMPARE(f.tagTexts(), (QByteArrayList{"E" + kTag + "w434D", "E" + kTag + "X0000", "E" + kTag + "r4300",
                                               "E" + kTag + "X0000"}));
    }

    // The PA bars of the three pages hold one shared position: moving one moves the others and
    // their panels. A Set button may therefore write what was chosen on another page, as
    // btnSetTagPA3 does here with the 1 from the first bar.
    void paBars() {
        TagFixture f;
        f.bar("sbTagPA2")->setValue(42);
        for (const char* s : {"", "2", "3"}) {
            QCOMPARE(f.bar(QByteArray("sbTagPA") + s)->value(), 42);
            QCOMPARE(f.panel(QByteArray("pnTagPA") + s), QStringLiteral("42"));
        }
        f.bar("sbTagPA")->setValue(1);
        f.click("btnSetTagPA3");
        f.bar("sbTagPA")->setValue(100);
        f.click("btnSetTagPA");
        QCOMPARE(f.tagTexts(), (QByteArrayList{"E" + kTag + "w309C", "E" + kTag + "X0000", "E" + kTag + "w30FF",
                                               "E" + kTag + "X0000"}));
        QCOMPARE(f.status(), QStringLiteral("Set TAG PA Ok."));
    }

    void getPa_data() {
        QTest::addColumn<int>("value"); // -1: value characters that are no hexadecimal number
        QTest::addColumn<int>("bars");
        QTest::addColumn<QString>("panels");
        // C8 is 200, less 155 gives 45. 9B is 155 and gives 0, which the panel shows while the bar
        // stops at its lowest position, 1. A value that is no hexadecimal number ends at 100 like
        // FF, and the read is still reported as Ok, unlike that of the receive count.
        QTest::newRow("C8") << 0xC8 << 45 << "45";
        QTest::newRow("9B") << 0x9B << 1 << "0";
        QTest::newRow("FF") << 0xFF << 100 << "100";
        QTest::newRow("not hexadecimal") << -1 << 100 << "100";
    }
    void getPa() {
        QFETCH(int, value);
        QFETCH(int, bars);
        QFETCH(QString, panels);
        TagFixture f;
        f.bar("sbTagPA")->setValue(50);
        if (value < 0)
            f.sim.setAckMode(sim::SimReader::AckMode::NonHexValue);
        else
            f.sim.tags()[0].registers[0x30] = std::uint8_t(value);
        f.click("btnGetTagPA2");
        QCOMPARE(f.status(), QStringLiteral("Get TAG PA Ok."));
        for (const char* s : {"", "2", "3"}) {
            QCOMPARE(f.bar(QByteArray("sbTagPA") + s)->value(), bars);
            QCOMPARE(f.panel(QByteArray("pnTagPA") + s), panels);
        }
    }

    void ledModeAndLed_data() {
        QTest::addColumn<bool>("led1");
        QTest::addColumn<bool>("led2");
        QTest::addColumn<bool>("flash");
        QTest::addColumn<int>("duration");
        QTest::addColumn<QByteArray>("mode");
        QTest::addColumn<QByteArray>("led");
        QTest::newRow("both, flash, 1") << true << true << true << 1 << QByteArray("w4600") << QByteArray("L8301");
        QTest::newRow("LED1 only") << true << false << true << 10 << QByteArray("w4602") << QByteArray("L810A");
        QTest::newRow("LED2 only, steady, 25")
            << false << true << false << 25 << QByteArray("w4601") << QByteArray("L0219");
        QTest::newRow("neither") << false << false << false << 255 << QByteArray("w4603") << QByteArray("L00FF");
    }
    void ledModeAndLed() {
        QFETCH(bool, led1);
        QFETCH(bool, led2);
        QFETCH(bool, flash);
        QFETCH(int, duration);
        QFETCH(QByteArray, mode);
        QFETCH(QByteArray, led);
        TagFixture f;
        f.find<QCheckBox>("chkLED31")->setChecked(led1);
        f.find<QCheckBox>("chkLED32")->setChecked(led2);
        f.find<QCheckBox>("chkLED33")->setChecked(flash);
        f.bar("sbTagLED3")->setValue(duration);
        QCOMPARE(f.panel("pnTagLED3"), QString::number(duration));
        f.click("btnTagLEDMode3");
        QCOMPARE(f.status(), QStringLiteral("Set TAG LED Mode Ok."));
        // Empties the record of the mode exchange, so that the next comparison sees the LED
        // command alone and proves that neither a poll nor a release follows it.
        f.port.clearWritten();
        f.click("btnTagLED3");
        QCOMPARE(f.sent(), QByteArrayList{"E" + kTag + led});
        QCOMPARE(f.status(), QStringLiteral("Command Ok."));
        f.port.clearWritten();
        QCOMPARE(tags::setLedMode(led1, led2).text, mode);
    }

    // A beep is sent once, without polls, release or busy lamp. Each page has its own beep bar:
    // the second button sends 30 as 1E although the first bar still stands at 255.
    void beepIsOneShot() {
        TagFixture f;
        f.bar("sbTagBeepSecond")->setValue(255);
        QCOMPARE(f.panel("pnTagBeepSec"), QStringLiteral("255"));
        f.host.after(10, [&] { QVERIFY(!control<QTimer>(f.w(), "tmrBusy")->isActive()); });
        f.click("btnTagBeep");
        QCOMPARE(f.sent(), QByteArrayList{"E" + kTag + "B00FF"});
        QCOMPARE(f.status(), QStringLiteral("Command Ok."));
        f.port.clearWritten();
        f.bar("sbTagBeepSecond2")->setValue(30);
        f.click("btnTagBeep2");
        QCOMPARE(f.sent(), QByteArrayList{"E" + kTag + "B001E"});
    }

    void onOffVersionPowerMode() {
        TagFixture f;
        f.click("btnSendOn3");
        QCOMPARE(f.status(), QStringLiteral("Set TAG On Ok."));
        f.click("btnSendOff2");
        QCOMPARE(f.status(), QStringLiteral("Set TAG Off Ok."));
        f.sim.tags()[0].registers[0x48] = 0x12;
        f.click("btnTAGVersion");
        QCOMPARE(f.status(), QStringLiteral("TAG Version 1.2"));
        // rbtn01 stands for mode 0, hence w4500 as the last write below.
        f.find<QRadioButton>("rbtn01")->setChecked(true);
        f.click("btnONOFFMode");
        QCOMPARE(f.status(), QStringLiteral("Set TAG Power On/Off Mode Ok."));
        QCOMPARE(f.tagTexts(), (QByteArrayList{"E" + kTag + "w4200", "E" + kTag + "X0000", "E" + kTag + "w4201",
                                               "E" + kTag + "X0000", "E" + kTag + "r4800", "E" + kTag + "X0000",
                                               "E" + kTag + "w4500", "E" + kTag + "X0000"}));
    }

    void acknowledgementsPassedOver_data() {
        QTest::addColumn<int>("mode");
        QTest::newRow("never") << int(sim::SimReader::AckMode::Never);
        QTest::newRow("other tag") << int(sim::SimReader::AckMode::OtherTag);
        QTest::newRow("other register") << int(sim::SimReader::AckMode::OtherRegister);
        QTest::newRow("other letter") << int(sim::SimReader::AckMode::OtherLetter);
    }
    // In each mode no acknowledgement fits the command: none comes, or one with another ID,
    // register or letter. The polling must go on past such replies to its end, then report the
    // error and unlock the window.
    void acknowledgementsPassedOver() {
        QFETCH(int, mode);
        TagFixture f;
        f.sim.setAckMode(sim::SimReader::AckMode(mode));
        f.click("btnSetTagRecv");
        QCOMPARE(f.status(), QStringLiteral("Set TAG Receive Count Error!"));
        QCOMPARE(f.host.tones().back(), (Tone{300, 300}));
        const QByteArrayList sent = f.sent();
        // The command and 60 polls.
        QCOMPARE(sent.size(), 61);
        QCOMPARE(sent.last(), QByteArray("C")); // no release
        QVERIFY(control<ui::PageControl>(f.w(), "pcMain")->isEnabled() &&
                control<QWidget>(f.w(), "pnData")->isEnabled());
    }

    // The last poll still counts: command, 60 polls and release make 62. With no fitting answer by
    // then, the exchange fails as in acknowledgementsPassedOver.
    void acknowledgementOnThe60thPoll() {
        TagFixture f;
        f.sim.setAckAfterPolls(60);
        f.click("btnSendOn");
        QCOMPARE(f.status(), QStringLiteral("Set TAG On Ok."));
        QCOMPARE(f.sent().size(), 62);
        QCOMPARE(f.sent().last(), "E" + kTag + "X0000");
    }

    void readValueThatIsNoNumber() {
        // The count cannot be taken from the acknowledgement: released, but reported as failed.
        TagFixture f;
        f.sim.setAckMode(sim::SimReader::AckMode::NonHexValue);
        f.bar("sbTagRecv")->setValue(5);
        f.click("btnGetTagRecv");
        QCOMPARE(f.status(), QStringLiteral("Get TAG Receive Count Error!"));
        // The bar keeps the 5 set before, since there is no count to put in its place.
        QCOMPARE(f.bar("sbTagRecv")->value(), 5);
        QCOMPARE(f.sent().last(), "E" + kTag + "X0000");
    }

    void readerNeverAnswers() {
        TagFixture f;
        f.sim.setSilent(true);
        f.click("btnSendOff");
        QCOMPARE(f.status(), QStringLiteral("Set TAG Off Error!"));
        // Two minutes of the virtual clock, not of real time. The bound shows that the polls go on
        // although the reader itself gives no reply.
        QVERIFY2(f.host.now() > 120000, qPrintable(QString::number(f.host.now())));
    }

    // Exit is not offered while a tag exchange runs (up to two minutes against a silent reader),
    // and is offered again when it ends.
    void exitIsLockedDuringAnExchange() {
        TagFixture f;
        f.sim.setSilent(true);
        // Starts as true so that the test fails if the callback never runs during the exchange.
        bool exitDuring = true;
        f.host.after(5000, [&] { exitDuring = control<QPushButton>(f.w(), "btnExit")->isEnabled(); });
        f.click("btnSendOff");
        QVERIFY(!exitDuring);
        QVERIFY(control<QPushButton>(f.w(), "btnExit")->isEnabled());
        QVERIFY(f.w().isVisible());
    }

    // One exchange holds the port, with its locks, from the command to the release: no other
    // program gets onto the line between its commands and polls.
    void anExchangeHoldsThePort_data() {
        QTest::addColumn<bool>("tagAnswers");
        QTest::newRow("acknowledged") << true;
        QTest::newRow("a silent tag: 60 polls") << false;
    }
    void anExchangeHoldsThePort() {
        QFETCH(bool, tagAnswers);
        TagFixture f;
        // The reader goes on answering the polls and the tag alone is silent, so the exchange runs
        // through all 60 of them.
        if (!tagAnswers) f.sim.setMutedTags({kTag});
        int closedWhileRunning = 0;
        int samples = 0;
        // Looks at the port at every seventh millisecond up to 3998. A look counts while the pages
        // are locked, which marks the exchange as running; those before or after it are left out.
        for (int t = 1; t < 4000; t += 7)
            f.host.after(std::uint64_t(t), [&] {
                if (!control<ui::PageControl>(f.w(), "pcMain")->isEnabled()) {
                    ++samples;
                    if (!f.port.isOpen()) ++closedWhileRunning;
                }
            });
        f.click("btnSetTagRecv");
        QCOMPARE(f.status(), tagAnswers ? QStringLiteral("Set TAG Receive Count Ok.")
                                        : QStringLiteral("Set TAG Receive Count Error!"));
        QVERIFY(f.sent().size() > 2);
        // Without enough looks during the exchange, the count of 0 below would prove nothing.
        QVERIFY(samples > 3);
        QCOMPARE(closedWhileRunning, 0);
        QCOMPARE(f.port.opens(), 1);
        QVERIFY(!f.port.isOpen()); // let go at the end
    }

    // A port that does not open does not cut the exchange short: it goes through its polls and
    // then reports the error of the button's own function.
    void portDoesNotOpen() {
        TagFixture f;
        f.port.setOpenable(false);
        f.click("btnNW00");
        QCOMPARE(f.status(), QStringLiteral("IR detect times (Setup) Error!"));
        QCOMPARE(f.port.opens(), 0);
        // The tag command, 60 polls, each reporting its open failure, then the result.
        QCOMPARE(int(f.host.tones().size()), 62);
    }

    // The alarm page.
    void alarmDisplays() {
        // Follows the captions from their first state, with the standard at 36, through changes of
        // one bar at a time. The order matters, since later steps build on the bar positions left
        // by earlier ones.
        TagFixture f;
        const QString c = QStringLiteral(" \u2103");
        QCOMPARE(f.panel("pnlNW00"), QStringLiteral("2"));
        QCOMPARE(f.panel("pnlNW01"), QStringLiteral("1.2 Sec"));
        QCOMPARE(f.panel("pnlNW02"), "0.7" + c);
        QCOMPARE(f.panel("pnlNW07"), "40" + c);
        QCOMPARE(f.panel("pnlNWA"), "32" + c);
        QCOMPARE(f.bar("sbNW08")->maximum(), 100);

        // The other levels are kept as distances from the standard. Raising it from 36 to 40 moves
        // the captions, 40 to 44.0 for example, while the bars stay put, as sbNW08 does at 15.
        f.bar("sbNW06")->setValue(40);
        QCOMPARE(f.panel("pnlNW06"), "40" + c);
        QCOMPARE(f.panel("pnlNW08"), "41.5" + c);
        QCOMPARE(f.panel("pnlNW07"), "44.0" + c);
        QCOMPARE(f.panel("pnlNW09"), "38.5" + c);
        QCOMPARE(f.bar("sbNW08")->value(), 15);
        f.bar("sbNW06")->setValue(36);

        // The bar sbNW08 must stay below sbNW07: at 10 its maximum becomes 9, and its position
        // falls from 15 to 9, shown as 36 plus 0.9.
        f.bar("sbNW07")->setValue(10);
        QCOMPARE(f.bar("sbNW08")->maximum(), 9);
        QCOMPARE(f.bar("sbNW08")->value(), 9);
        QCOMPARE(f.panel("pnlNW08"), "36.9" + c);
        QCOMPARE(f.bar("sbNW08")->toolTip(), QStringLiteral("9"));
        // One below 1 would be 0, but the maximum is left at 9 instead.
        f.bar("sbNW07")->setValue(1);
        QCOMPARE(f.bar("sbNW08")->maximum(), 9);

        f.bar("sbNW09")->setValue(100);
        QCOMPARE(f.bar("sbNW09")->toolTip(), QStringLiteral("1"));
        f.bar("sbNW01")->setValue(20);
        QCOMPARE(f.panel("pnlNW01"), QStringLiteral("600 Sec"));
        f.bar("sbNW02")->setValue(15);
        QCOMPARE(f.panel("pnlNW02"), "1.5" + c);
    }

    void alarmWrites_data() {
        QTest::addColumn<QByteArray>("button");
        QTest::addColumn<QByteArray>("bar");
        QTest::addColumn<int>("position");
        QTest::addColumn<QByteArray>("operation");
        QTest::addColumn<QString>("text");
        // The value is turned round for the low and bottom levels: position 86 is sent as 15 (0F),
        // 1 as 100 (64) and 100 as 1 (01). The other bars send their position as it is, 50 as 32.
        QTest::newRow("low level 86") << QByteArray("btnNW09") << QByteArray("sbNW09") << 86 << QByteArray("w590F")
                                      << "Low Level (Setup) OK!";
        QTest::newRow("low level 1") << QByteArray("btnNW09") << QByteArray("sbNW09") << 1 << QByteArray("w5964")
                                     << "Low Level (Setup) OK!";
        QTest::newRow("bottom 100") << QByteArray("btnNWA") << QByteArray("sbNWA") << 100 << QByteArray("w5A01")
                                    << "Bottom Level (Setup) OK!";
        QTest::newRow("alarm count 255") << QByteArray("btnNW03") << QByteArray("sbNW03") << 255 << QByteArray("w53FF")
                                         << "Alarm count (Setup) OK!";
        QTest::newRow("standard 50") << QByteArray("btnNW06") << QByteArray("sbNW06") << 50 << QByteArray("w5632")
                                     << "Standard Temp (Setup) OK!";
        QTest::newRow("interval 0") << QByteArray("btnNW01") << QByteArray("sbNW01") << 0 << QByteArray("w5100")
                                    << "IR detect interval (Setup) OK!";
        QTest::newRow("interval 9") << QByteArray("btnNW01") << QByteArray("sbNW01") << 9 << QByteArray("w5109")
                                    << "IR detect interval (Setup) OK!";
        // Rows without a bar belong to buttons that carry a fixed value; their position is not
        // used.
        QTest::newRow("anti-tamper OFF") << QByteArray("btnNW04_2") << QByteArray() << 0 << QByteArray("w5400")
                                         << "Anti-Tamper detect (Setup) OK!";
        QTest::newRow("anti-tamper ON") << QByteArray("btnNW04_1") << QByteArray() << 0 << QByteArray("w5401")
                                        << "Anti-Tamper detect (Setup) OK!";
        QTest::newRow("alarm beep ON") << QByteArray("btnNWB_1") << QByteArray() << 0 << QByteArray("w5B01")
                                       << "Alarm Beep (Setup) OK!";
        QTest::newRow("temperature alarm OFF")
            << QByteArray("BitBtn7") << QByteArray() << 0 << QByteArray("w5500") << "Temperature alarm (Setup) OK!";
    }
    void alarmWrites() {
        QFETCH(QByteArray, button);
        QFETCH(QByteArray, bar);
        QFETCH(int, position);
        QFETCH(QByteArray, operation);
        QFETCH(QString, text);
        TagFixture f;
        if (!bar.isEmpty()) f.bar(bar)->setValue(position);
        QVERIFY(f.sent().isEmpty()); // the bars send nothing
        f.click(button);
        QCOMPARE(f.tagTexts(), (QByteArrayList{"E" + kTag + operation, "E" + kTag + "X0000"}));
        QCOMPARE(f.status(), text);
    }

    void alarmWriteReleasesAtOnce() {
        // The same exchange with the same polls: the alarm write has no 200 ms pause before its release.
        TagFixture alarm;
        alarm.click("btnNW00");
        TagFixture tag;
        tag.click("btnSendOn");
        // Equal numbers of sends rule out a different count of polls, so the time difference below
        // is the pause alone. Each fixture has its own clock, which makes the two runs comparable.
        QCOMPARE(alarm.sent().size(), tag.sent().size());
        QCOMPARE(tag.host.now() - alarm.host.now(), std::uint64_t(200));
    }
};

QUAVI_WIDGET_TEST_MAIN(TestTagPages)
#include "tst_tag_pages.moc"
