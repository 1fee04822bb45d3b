/*
 * Drives the main window through complete tag-reading runs against a simulated reader, serial port
 * and clock, and checks what reaches the table, the panels, the log file, the tones, the settings
 * and the port. Starting a read blocks until the run has ended, so anything meant to happen during
 * a run is scheduled on the simulated host beforehand, and the lambdas either assert on the spot
 * or save values for later. Tags or exact poll replies are set up on the simulator first. After
 * the run, the commands sent and the tones recorded serve as the trace of what the read loop did.
 */
#include "link/frame_codec.h"
#include "reading/tag_table_model.h"
#include "support/test_support.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QLineEdit>
#include <QPushButton>
#include <QScrollBar>
#include <QSettings>
#include <QTableView>

namespace {
using Tone = host::VirtualHost::Tone;

// Matches whole commands only, so counting "C" gives the number of polls and does not pick up
// other commands that merely begin with that letter. The cast gives QCOMPARE two operands of the
// same type when the result is checked against an int.
int count(const QByteArrayList& list, const QByteArray& item) {
    return int(std::count(list.begin(), list.end(), item));
}

// Records when a widget is shown and hidden, with the number of polls sent by then.
struct VisibilityLog : QObject {
    // Held by reference, so the fixture has to outlive the log; declaring the fixture first in the
    // test guarantees that.
    WindowFixture& f;
    QStringList events;
    VisibilityLog(WindowFixture& fixture, QWidget* w) : f(fixture) { w->installEventFilter(this); }
    // Returning false lets the event go on to the widget, so watching does not change its
    // behaviour. An entry such as "hide@5" means that five polls had been sent when the widget was
    // hidden.
    bool eventFilter(QObject*, QEvent* e) override {
        if (e->type() == QEvent::Show || e->type() == QEvent::Hide)
            events
                << QStringLiteral("%1@%2").arg(e->type() == QEvent::Show ? "show" : "hide").arg(count(f.sent(), "C"));
        return false;
    }
};

// After the leading C come 16 ID digits, then hex pairs: 5A is 90 and 3C is 60, the values
// expected in columns 2 and 3. The 7 that opens the status pair 7E appears in the log as [BAT=07].
const QByteArray kStandard = "C00000000123456785A3C7E";
// Carries the same ID as the reply above but is longer, with 50 (80), 4B (75) and status B6, whose
// B gives [BAT=11]. The two groups of four digits at its end supply columns 5 and 6.
const QByteArray kKind0Same = "C0000000012345678504BB603293F60";
const QByteArray kHumidity = "C000000001234568048413F998F05DC";
} // namespace

// Each test builds its own WindowFixture, so settings, tags and table rows do not carry over from
// one test to the next. Slots ending in _data supply the rows for the test of the same name.
class TestReadLoop : public QObject {
    Q_OBJECT
private slots:
    void reportsEnterTheTable() {
        WindowFixture f;
        f.sim.populate(
            3, {sim::SimReader::TagKind::Standard, sim::SimReader::TagKind::OneTemp, sim::SimReader::TagKind::Kind2});
        app::TfrmModule& w = f.open();
        control<QComboBox>(w, "cmbCOM")->setCurrentIndex(1);
        bool lockedWhileReading = false;
        // Must be registered before readFor, which returns only once the run is over. The result
        // goes into a flag because the locked state no longer exists by the time the test can look
        // at it.
        f.host.after(1000, [&] {
            lockedWhileReading =
                !control<ui::PageControl>(w, "pcMain")->isVisible() &&
                !control<QWidget>(w, "pnlTagFilter")->isVisible() && !control<QPushButton>(w, "btnExit")->isEnabled() &&
                !control<QComboBox>(w, "cmbCOM")->isEnabled() && !control<QWidget>(w, "pnlSave")->isEnabled() &&
                control<ui::ClickPanel>(w, "btnRead")->isEnabled() &&
                control<ui::ClickPanel>(w, "btnRead")->caption() == "Stop Read" &&
                control<QTimer>(w, "tmrBusy")->isActive() && w.reading();
        });
        readFor(f, 2000);

        QVERIFY(lockedWhileReading);
        reading::TagTableModel& t = w.tagTable();
        QCOMPARE(t.rowCount(), 3);
        for (int r = 0; r < 3; ++r) {
            // Column 0 holds a row number counted from 1, while the model's row index counts from
            // 0.
            QCOMPARE(t.cell(r, 0), QByteArray::number(r + 1));
            QCOMPARE(t.cell(r, 1), f.sim.tags()[std::size_t(r)].id);
        }
        // A standard tag has no value for column 5 and shows a dash there, whereas the Kind2 tag
        // in row 2 ends its column 6 with a percent sign.
        QCOMPARE(t.cell(0, 5), QByteArray("-"));
        QVERIFY(t.cell(2, 6).endsWith('%'));
        QCOMPARE(control<ui::Panel>(w, "pnCount")->caption(), QStringLiteral("3"));
        QVERIFY(w.view().tagSelected());
        QCOMPARE(control<ui::Panel>(w, "pnMsg")->caption(), QStringLiteral("Select Function"));
        QCOMPARE(control<QLineEdit>(w, "edSend")->text(), QStringLiteral("C"));

        const QByteArrayList sent = f.sent();
        QCOMPARE(sent.first(), QByteArray("A0"));
        const int polls = count(sent, "C");
        // Together with the check on the first command this proves that "A0" went out once and
        // that everything after it was a poll.
        QCOMPARE(polls, sent.size() - 1);
        QVERIFY(polls > 40);
        // Start tone, one short tone per report, end tone.
        const std::vector<Tone>& tones = f.host.tones();
        QCOMPARE(tones.front(), (Tone{1000, 300}));
        QCOMPARE(tones.back(), (Tone{1000, 300}));
        // The equality holds because the populated simulator answers each poll with a report and
        // no filter is set: n polls give n short tones plus the start and end tones.
        QCOMPARE(int(tones.size()), polls + 2);
        QVERIFY(std::all_of(tones.begin() + 1, tones.end() - 1, [](const Tone& t) { return t == Tone{1000, 5}; }));

        // Idle again.
        QVERIFY(!w.reading());
        QVERIFY(control<ui::PageControl>(w, "pcMain")->isVisible() && control<QPushButton>(w, "btnExit")->isEnabled() &&
                control<QComboBox>(w, "cmbCOM")->isEnabled() && control<QWidget>(w, "pnlSave")->isEnabled());
        QCOMPARE(control<ui::ClickPanel>(w, "btnRead")->caption(), QStringLiteral("Read T&AG"));
        QVERIFY(!control<QTimer>(w, "tmrBusy")->isActive());
        QVERIFY(!f.port.isOpen());
        // The list index chosen before the run is stored by it, so 1 is expected here and not the
        // default.
        QCOMPARE(QSettings(f.settingsFile(), QSettings::IniFormat).value("ComPortItemIndex").toInt(), 1);
    }

    // Rows are keyed by tag ID, not by kind of report. The first two replies share an ID and fill
    // one row, and the third has its own ID and adds a second.
    void twoKindsShareOneRow() {
        WindowFixture f;
        f.sim.queuePollReply(kStandard);
        f.sim.queuePollReply(kKind0Same);
        f.sim.queuePollReply(kHumidity);
        app::TfrmModule& w = f.open();
        readFor(f, 500);
        reading::TagTableModel& t = w.tagTable();
        QCOMPARE(t.rowCount(), 2);
        // The later report replaces the values of the first: 90 and 60 become 80 and 75, and
        // columns 5 and 6, which a standard report leaves as dashes, now hold numbers. The row
        // keeps its number 1.
        QCOMPARE(t.row(0), (reading::TagTableModel::Row{"1", "0000000012345678", "80", "75", "[BAT=11][SW][START]",
                                                        "25.28", "-5.00"}));
        QCOMPARE(t.cell(1, 1), QByteArray("0000000012345680"));
        // The panel and the table's current row both follow the report entered last, here the
        // humidity one in row 1.
        QCOMPARE(control<ui::Panel>(w, "pnTagID")->caption(), QStringLiteral("0000000012345680"));
        QCOMPARE(control<QTableView>(w, "grdUID")->currentIndex().row(), 1);
    }

    void filters() {
        WindowFixture f;
        f.sim.queuePollReply(kStandard);                 // RSSI 90, standard
        f.sim.queuePollReply(kHumidity);                 // RSSI 72, kind 2
        f.sim.queuePollReply("C0000000012345699FF3C7E"); // RSSI 255
        app::TfrmModule& w = f.open();
        // At the threshold 255 a report of exactly 255 still enters the table, so the comparison
        // includes the limit, while the standard report with 90 is kept out.
        control<QScrollBar>(w, "sbRSSI")->setValue(255);
        QCOMPARE(control<ui::Panel>(w, "pnRSSI")->caption(), QStringLiteral("255"));
        control<QCheckBox>(w, "chk04")->setChecked(false); // humidity reports are announced but not shown: no tone
        readFor(f, 500);
        QCOMPARE(w.tagTable().rowCount(), 1);
        QCOMPARE(w.tagTable().cell(0, 1), QByteArray("0000000012345699"));
        // The report below the RSSI filter still gave its short tone; the filtered kind did not.
        QCOMPARE(std::count(f.host.tones().begin(), f.host.tones().end(), Tone{1000, 5}), 2);
    }

    void tamperStrip() {
        WindowFixture f;
        const QByteArray marked = "CJ01" + kStandard.mid(1);
        // The unmarked reply between the two marked ones is there to show that a new mark restarts
        // the count. Without the restart the strip would disappear at poll 4, the second unmarked
        // reply overall, and not at poll 5.
        for (const QByteArray& p : {marked, kStandard, marked, kStandard, kStandard}) f.sim.queuePollReply(p);
        app::TfrmModule& w = f.open();
        // The log needs the strip to exist, so it is attached after the window opens, and before
        // the run so that the first show event is not missed.
        VisibilityLog log(f, control<QWidget>(w, "pnlTamperAlarm"));
        readFor(f, 600);
        // Shown by the first marked reply, hidden by the second unmarked one after the last mark.
        QCOMPARE(log.events, (QStringList{"show@1", "hide@5"}));
        QCOMPARE(control<ui::Panel>(w, "pnlTamper")->caption(), QStringLiteral("Tamper Alarm"));
    }

    void tamperResetDuringReading() {
        WindowFixture f;
        // Marks every reply, so the strip is certain to be up when the reset button is pressed at
        // 600 ms.
        f.sim.setTamperEvery(1);
        f.sim.populate(1, {sim::SimReader::TagKind::Standard});
        app::TfrmModule& w = f.open();
        bool shownBefore = false;
        f.host.after(600, [&] {
            shownBefore = control<QWidget>(w, "pnlTamperAlarm")->isVisible();
            QTest::mouseClick(control<QPushButton>(w, "btnTemperReset"), Qt::LeftButton);
        });
        readFor(f, 650);
        QVERIFY(shownBefore);
        // One press of the reset button has to produce exactly two "BT" commands, and the strip
        // has to be still hidden when the run ends.
        QCOMPARE(count(f.sent(), "BT"), 2);
        QVERIFY(!control<QWidget>(w, "pnlTamperAlarm")->isVisible());
    }

    void stopDuringAPollEntersItsReply() {
        WindowFixture f;
        f.sim.populate(2, {sim::SimReader::TagKind::Standard});
        // The slow reply makes the moment of stopping predictable: 300 ms for "A0", 300 ms for the
        // start tone and 300 ms for the first poll put the second poll between 900 and 1200 ms, so
        // a stop at 1100 ms falls inside it.
        f.sim.setReplyDelayMs(300);
        app::TfrmModule& w = f.open();
        control<ui::MouseCheckBox>(w, "cbxAutoSave")->setChecked(true);
        control<QLineEdit>(w, "edFile")->setText(f.dir.filePath(QStringLiteral("log.txt")));
        // "A0" and the first poll each take their 300 ms reply time; at 1100 ms the second poll is
        // waiting for its reply.
        readFor(f, 1100);
        QCOMPARE(count(f.sent(), "C"), 2);
        // The two polls bring two different tags. Two rows and two log lines therefore show that
        // the reply still pending at the stop was waited for and entered like any other.
        QCOMPARE(w.tagTable().rowCount(), 2);
        QCOMPARE(fileText(f.dir.filePath(QStringLiteral("log.txt"))).count("\r\n"), 2);
    }

    void clearAndClick() {
        WindowFixture f;
        f.sim.populate(3, {sim::SimReader::TagKind::Standard});
        app::TfrmModule& w = f.open();
        int rowsBeforeClear = 0;
        f.host.after(600, [&] {
            // rows() counts what the read loop has entered, while rowCount() is what the view has
            // been told, so the former is the one to use between two updates of the view.
            rowsBeforeClear = w.tagTable().rows(); // entered, announced to the view or not yet
            QTest::mouseClick(control<QPushButton>(w, "btnClear"), Qt::LeftButton);
            QCOMPARE(w.tagTable().rowCount(), 0);
            QCOMPARE(control<ui::Panel>(w, "pnCount")->caption(), QStringLiteral("0"));
        });
        // Stopping only 5 ms after Clear leaves time for one or two reports, which is why the row
        // count is checked as a range. Numbering restarts at 1 after a clear.
        readFor(f, 605);
        QCOMPARE(rowsBeforeClear, 3);
        QVERIFY(w.tagTable().rowCount() >= 1 && w.tagTable().rowCount() <= 2); // refilled from the next report on
        QCOMPARE(w.tagTable().cell(0, 0), QByteArray("1"));
        QVERIFY(w.view().tagSelected());

        const int rowsAfterFirstRun = w.tagTable().rowCount();
        f.sim.clearCommands();
        readFor(f, 400); // a new start empties nothing
        QVERIFY(w.tagTable().rowCount() >= rowsAfterFirstRun);
        // This time Clear is pressed with no run active. The next run then has to fill at least
        // two rows, so that row 1 exists for the click below.
        click(control<QPushButton>(w, "btnClear"));
        readFor(f, 600);
        QVERIFY(w.tagTable().rowCount() >= 2);
        clickRow(w, 1);
        QCOMPARE(control<ui::Panel>(w, "pnTagID")->caption(), QString::fromLatin1(w.tagTable().cell(1, 1)));
    }

    // The window paints pnTagID with its frames (100-200 ms); the tag that commands go to is the
    // one the read loop entered or the user clicked, whatever has been painted by then.
    void selectedTagInsideAFrame_data() {
        QTest::addColumn<bool>("rowClicked");
        QTest::newRow("Clear before the frame") << false;
        QTest::newRow("a row clicked before the frame") << true;
    }
    void selectedTagInsideAFrame() {
        QFETCH(bool, rowClicked);
        WindowFixture f;
        app::TfrmModule& w = f.open();
        // A first run leaves tag 1 in view; the second brings tag 2.
        f.sim.queuePollReply("C00000000111111115A3C7E");
        readFor(f, 500);
        QCOMPARE(w.tagTable().rowCount(), 1);
        f.sim.queuePollReply("C00000000222222225A3C7E");
        QByteArray entered;
        // The check relies on this falling between the report's entry and the next frame: rows()
        // is already 2 although the panel may still show tag 1.
        f.host.after(600, [&] { // the start tone takes 300 ms, then the report comes
            QCOMPARE(w.tagTable().rows(), 2);
            // Copied before the branch below, because Clear removes the row the ID is read from.
            entered = w.tagTable().cell(1, 1);
            if (rowClicked) {
                // Tag A clicked after B's report entered, before B's frame painted.
                clickRow(w, 0);
            } else {
                QTest::mouseClick(control<QPushButton>(w, "btnClear"), Qt::LeftButton);
            }
        });
        readFor(f, 610);
        // Clearing the table does not drop the target: commands still go to the tag entered last.
        // A click on row 0 moves the target back to tag 1 even though tag 2 arrived later.
        const QByteArray expected = rowClicked ? QByteArray("0000000011111111") : entered;
        QCOMPARE(entered, QByteArray("0000000022222222"));
        QCOMPARE(w.view().selectedTagId(), expected);
        QCOMPARE(control<ui::Panel>(w, "pnTagID")->caption(), QString::fromLatin1(expected));
        QVERIFY(w.view().tagSelected());
        // Both records are emptied so that the first command found afterwards can only come from
        // the button pressed below.
        f.sim.clearCommands();
        f.port.clearWritten();
        control<ui::PageControl>(w, "pcMain")->setCurrentWidget(control<QWidget>(w, "tsTAG"));
        w.findChild<QPushButton*>(QStringLiteral("btnSetTagRecv"))->click();
        QVERIFY(!f.sent().isEmpty());
        // The command carries the target's ID directly after its leading E, so this checks where
        // the command really goes and not just what the window displays.
        QVERIFY2(f.sent().first().startsWith("E" + expected + "w43"), f.sent().first().constData());
    }

    void logLinesByteForByte() {
        WindowFixture f;
        f.sim.queuePollReply(kStandard);
        f.sim.queuePollReply(kHumidity);
        f.sim.queuePollReply("C0000000012345683"
                             "4E44E0412312AB");
        const QString path = f.dir.filePath(QStringLiteral("logs/run.txt"));
        // The settings are written before the window opens because it takes its file name and
        // check box state from them at that point. Each temporary QSettings writes its value to
        // the file when it is destroyed at the end of the statement.
        QSettings(f.settingsFile(), QSettings::IniFormat).setValue("SaveFileNameU", path);
        QSettings(f.settingsFile(), QSettings::IniFormat).setValue("AutoSave", 1);
        app::TfrmModule& w = f.open();
        QVERIFY(control<ui::MouseCheckBox>(w, "cbxAutoSave")->isChecked());
        readFor(f, 500);
        const QByteArray stamp = ",20240305140709045\r\n";
        // The last three fields before the time are right-aligned to 25 characters: 13 spaces plus
        // the 12 of "[BAT=07][SW]", or 19 spaces plus the 6 of "50.51%". A longer text is neither
        // cut nor padded, as with the 31 characters of status in the third line, and a missing
        // value becomes 25 spaces. The folder "logs" is created by the run.
        QCOMPARE(fileText(path), "0000000001,0000000012345678, 90, 60," + QByteArray(13, ' ') + "[BAT=07][SW]," +
                                     QByteArray(24, ' ') + "-," + QByteArray(24, ' ') + "-" + stamp +
                                     "0000000002,0000000012345680, 72, 65," + QByteArray(17, ' ') + "[BAT=03]," +
                                     QByteArray(20, ' ') + "25.43," + QByteArray(19, ' ') + "50.51%" + stamp +
                                     "0000000003,0000000012345683, 78, 68,[BAT=14][SW][SENSOR][MO][START]," +
                                     QByteArray(25, ' ') + "," + QByteArray(21, ' ') + "12AB" + stamp);
        QVERIFY(!w.readLog().isOpen());
    }

    void logThatCannotBeOpened_data() {
        QTest::addColumn<QString>("file");
        QTest::addColumn<bool>("tone");
        QTest::newRow("bare file name") << QStringLiteral("QuaviUtility.txt") << false;
        QTest::newRow("folder not creatable") << QStringLiteral("blocker/sub/log.txt") << true;
    }
    void logThatCannotBeOpened() {
        QFETCH(QString, file);
        QFETCH(bool, tone);
        WindowFixture f;
        // An ordinary file with the folder's name makes it impossible to create "blocker/sub"
        // beneath it, whatever rights the test runs with.
        QFile blocker(f.dir.filePath(QStringLiteral("blocker")));
        QVERIFY(blocker.open(QIODevice::WriteOnly));
        blocker.close();
        // The bare name is passed on without a folder, because the missing folder is what makes
        // the window refuse it.
        const QString path = file.contains('/') ? f.dir.filePath(file) : file;
        app::TfrmModule& w = f.open();
        control<ui::MouseCheckBox>(w, "cbxAutoSave")->setChecked(true);
        control<QLineEdit>(w, "edFile")->setText(path);
        click(control<ui::ClickPanel>(w, "btnRead"));
        QCOMPARE(f.messages, QStringList{"Error!! Can not Open File(" + path + ") !!"});
        QVERIFY(f.sent().isEmpty());
        // The port has not been opened even once, so the log file has to be opened before the
        // port. Reversing that order would leave a port to close again on this path.
        QCOMPARE(f.port.opens(), 0);
        QVERIFY(!w.reading());
        QVERIFY(control<ui::ClickPanel>(w, "btnRead")->isEnabled());
        QVERIFY(control<ui::PageControl>(w, "pcMain")->isVisible());
        // The two refusals differ in sound: a name without a folder gives only the message, while
        // a failed open also gives the error tone.
        QCOMPARE(f.host.tones().size(), std::size_t(tone ? 1 : 0));
        if (tone) QCOMPARE(f.host.tones().front(), (Tone{300, 300}));
    }

    void portThatDoesNotOpen() {
        WindowFixture f;
        f.port.setOpenable(false);
        app::TfrmModule& w = f.open();
        click(control<ui::ClickPanel>(w, "btnRead"));
        QCOMPARE(control<ui::Panel>(w, "pnMsg")->caption(), QStringLiteral("COM Port Open Error !"));
        // A single error tone is expected, so the start tone must wait until the port is open.
        QCOMPARE(std::vector<Tone>(f.host.tones()), (std::vector<Tone>{{300, 300}}));
        QVERIFY(f.sent().isEmpty());
        QVERIFY(!w.reading() && control<ui::ClickPanel>(w, "btnRead")->isEnabled() &&
                control<ui::PageControl>(w, "pcMain")->isVisible() && control<QPushButton>(w, "btnExit")->isEnabled());
        QCOMPARE(control<ui::ClickPanel>(w, "btnRead")->caption(), QStringLiteral("Read T&AG"));
        // The port choice is stored even though the port failed to open, so the next start of the
        // program offers it again.
        QVERIFY(QSettings(f.settingsFile(), QSettings::IniFormat).contains("ComPortItemIndex"));
        QCOMPARE(QSettings(f.settingsFile(), QSettings::IniFormat).value("ComPortName").toString(),
                 QStringLiteral("COM1"));
    }

    void noReaderAttached() {
        WindowFixture f;
        f.sim.setSilent(true);
        app::TfrmModule& w = f.open();
        control<ui::Panel>(w, "pnMsg")->setCaption(QStringLiteral("Command Ok."));
        QString captionWhileReading;
        f.host.after(1500, [&] { captionWhileReading = control<ui::ClickPanel>(w, "btnRead")->caption(); });
        readFor(f, 3000);
        QCOMPARE(captionWhileReading, QStringLiteral("Stop Read"));
        // About one poll every 620 ms.
        const int polls = count(f.sent(), "C");
        // The range allows for the start taking part of the 3000 ms. After the 300 ms start tone
        // about 2700 ms remain, and 2700 / 620 is a little over 4.
        QVERIFY2(polls >= 4 && polls <= 6, qPrintable(QString::number(polls)));
        // The start tone sounds although "A0" got no answer, so a silent reader does not prevent a
        // run from starting.
        QCOMPARE(f.host.tones().front(), (Tone{1000, 300}));
        QCOMPARE(w.tagTable().rowCount(), 0);
    }

    void badDigitsInAReport() {
        WindowFixture f;
        f.sim.queuePollReply("C0000000012345678ZZ3C7E");    // RSSI digits
        f.sim.queuePollReply("C00000000123456785A3CX7");    // status digits
        f.sim.queuePollReply("CJ1X00000000123456785A3C7E"); // status digit of a marker
        app::TfrmModule& w = f.open();
        control<ui::MouseCheckBox>(w, "cbxAutoSave")->setChecked(true);
        control<QLineEdit>(w, "edFile")->setText(f.dir.filePath(QStringLiteral("log.txt")));
        readFor(f, 500);
        // The bad status digits left the row created with columns 2, 3, 5, 6, and nothing after it.
        QCOMPARE(w.tagTable().rowCount(), 1);
        // The status is decoded after the row has been created, so column 4 stays empty. The steps
        // that follow it, the counter, the tag panel, the log line and the short tone, do not take
        // place for this report.
        QCOMPARE(w.tagTable().row(0), (reading::TagTableModel::Row{"1", "0000000012345678", "90", "60", "", "-", "-"}));
        QCOMPARE(control<ui::Panel>(w, "pnCount")->caption(), QStringLiteral("0"));
        QCOMPARE(control<ui::Panel>(w, "pnTagID")->caption(), QStringLiteral("0000000000000000"));
        QCOMPARE(fileText(f.dir.filePath(QStringLiteral("log.txt"))), QByteArray());
        // The third reply fails on the digit X inside its marker, so it neither raises the strip
        // nor adds a row.
        QVERIFY(!control<QWidget>(w, "pnlTamperAlarm")->isVisible());
    }

    void readerDisappearsMidRun() {
        WindowFixture f;
        f.sim.populate(4, {sim::SimReader::TagKind::Standard});
        app::TfrmModule& w = f.open();
        const QString path = f.dir.filePath(QStringLiteral("log.txt"));
        control<ui::MouseCheckBox>(w, "cbxAutoSave")->setChecked(true);
        control<QLineEdit>(w, "edFile")->setText(path);
        f.host.after(1000, [&] { f.port.setVanished(true); });
        readFor(f, 3000);
        QVERIFY(!w.reading());
        QVERIFY(control<ui::ClickPanel>(w, "btnRead")->isEnabled());
        int entered = 0;
        for (const Tone& t : f.host.tones()) entered += t == Tone{1000, 5};
        // With no filter set, each short tone stands for one entered report, so equal numbers mean
        // that no line was lost or written twice when the port vanished.
        QCOMPARE(fileText(path).count("\r\n"), entered);
        // Guards the comparison above against passing with no reports at all.
        QVERIFY(entered > 5);

        f.host.clearTones();
        // The port is still gone, so a new start fails at the open. The run before it had ended
        // normally at its stop.
        click(control<ui::ClickPanel>(w, "btnRead"));
        QCOMPARE(control<ui::Panel>(w, "pnMsg")->caption(), QStringLiteral("COM Port Open Error !"));
    }

    // A read run keeps its port and line setting across a reconnect, whatever the window's lists
    // say by then.
    void reconnectKeepsTheRunsPortAndLine() {
        WindowFixture f;
        f.sim.populate(2, {sim::SimReader::TagKind::Standard});
        app::TfrmModule& w = f.open();
        control<QComboBox>(w, "cmbBaud")->setCurrentText(QStringLiteral("57600,n,8,1"));
        f.host.after(500, [&] { f.port.setVanished(true); });
        // Both lists are changed while the port is away, between 500 and 1300 ms. A reconnect that
        // read the lists again would open the second port at 9600.
        f.host.after(700, [&] {
            control<QComboBox>(w, "cmbCOM")->setCurrentIndex(1);
            control<QComboBox>(w, "cmbBaud")->setCurrentText(QStringLiteral("9600,e,8,1"));
        });
        f.host.after(1300, [&] { f.port.setVanished(false); });
        int pollsAtReturn = 0;
        f.host.after(2600, [&] { pollsAtReturn = count(f.sent(), "C"); });
        readFor(f, 3000);
        // One open belongs to the start and one to the reconnect, and "A0" is likewise sent once
        // after each. The polls counted at 2600 ms have to grow by the end, which shows that
        // polling really resumed.
        QCOMPARE(f.port.opens(), 2);
        QCOMPARE(f.port.lastDevice(), QStringLiteral("/dev/ttyS0"));
        QCOMPARE(f.port.lineSetting(), QStringLiteral("57600,n,8,1"));
        QCOMPARE(count(f.sent(), "A0"), 2);
        QVERIFY(pollsAtReturn > 0 && count(f.sent(), "C") > pollsAtReturn);
        QCOMPARE(control<ui::Panel>(w, "pnMsg")->caption(), QStringLiteral("Select Function"));
    }

    void closeRequestWhileReading() {
        WindowFixture f;
        f.sim.populate(1, {sim::SimReader::TagKind::Standard});
        app::TfrmModule& w = f.open();
        const QString path = f.dir.filePath(QStringLiteral("log.txt"));
        control<ui::MouseCheckBox>(w, "cbxAutoSave")->setChecked(true);
        control<QLineEdit>(w, "edFile")->setText(path);
        // The close arrives from inside the blocked click below. That click can return only after
        // the run has been wound up, so the checks that follow see the log and the port already
        // closed.
        f.host.after(300, [&] { w.close(); });
        click(control<ui::ClickPanel>(f.w(), "btnRead"));
        QVERIFY(!w.reading());
        QVERIFY(!w.readLog().isOpen());
        QVERIFY(!f.port.isOpen());
        QVERIFY(QSettings(f.settingsFile(), QSettings::IniFormat).contains("ComPortItemIndex"));
        // The window may close a little later through the event loop, so this check is repeated
        // until it holds or times out.
        QTRY_VERIFY(!w.isVisible());
    }

    // A close request during the start of reading (the "A0" step, Stop not yet offered) ends the
    // run as soon as it has started, and the window closes; it is not left for a later Stop.
    void closeRequestWhileStarting() {
        WindowFixture f;
        f.sim.populate(1, {sim::SimReader::TagKind::Standard});
        app::TfrmModule& w = f.open();
        // At 30 ms the start is still waiting on "A0" and the read button is disabled, so the
        // close request has to be remembered until the run can be ended. No poll may go out in
        // between.
        f.host.after(30, [&] {
            QVERIFY(!control<ui::ClickPanel>(w, "btnRead")->isEnabled());
            w.close();
        });
        readFor(f, 3000);
        QCOMPARE(count(f.sent(), "C"), 0);
        QVERIFY(!w.reading());
        QVERIFY(!f.port.isOpen());
        QTRY_VERIFY(!w.isVisible());
    }

    // A log that stops taking lines mid-run stops the run at once and says so.
    void logStopsTakingLines_data() {
        QTest::addColumn<QString>("where");
        QTest::newRow("full disk") << QStringLiteral("full");
        QTest::newRow("folder removed") << QStringLiteral("removed");
    }
    void logStopsTakingLines() {
        QFETCH(QString, where);
        // On Linux each write to /dev/full fails with "no space left", which imitates a full disk
        // without filling one.
        if (where == u"full" && !QFile::exists(QStringLiteral("/dev/full"))) QSKIP("no /dev/full here");
        WindowFixture f;
        f.sim.populate(3, {sim::SimReader::TagKind::Standard});
        app::TfrmModule& w = f.open();
        const QString path =
            where == u"full" ? QStringLiteral("/dev/full") : f.dir.filePath(QStringLiteral("stick/log.txt"));
        control<ui::MouseCheckBox>(w, "cbxAutoSave")->setChecked(true);
        control<QLineEdit>(w, "edFile")->setText(path);
        // The folder is made by the start of the run, so it can be removed only later. By 1000 ms
        // several lines have been written, hence the expectation of more than one report below.
        if (where == u"removed")
            f.host.after(1000, [&] { QVERIFY(QDir(f.dir.filePath(QStringLiteral("stick"))).removeRecursively()); });
        // The 60000 ms are only an upper limit. The clock check that follows shows that the run
        // ended before the stop was due.
        readFor(f, 60000);
        QVERIFY(f.host.now() < 60000); // ended by itself
        QCOMPARE(f.messages, QStringList{"Error!! Can not Write File(" + path + ") !!"});
        QCOMPARE(f.host.tones().back(), (Tone{300, 300}));
        QCOMPARE(int(std::count(f.host.tones().begin(), f.host.tones().end(), Tone{1000, 300})), 1); // the start only
        QVERIFY(!w.reading() && !f.port.isOpen() && !w.readLog().isOpen());
        QVERIFY(control<ui::ClickPanel>(w, "btnRead")->isEnabled() &&
                control<ui::PageControl>(w, "pcMain")->isVisible() && control<QPushButton>(w, "btnExit")->isEnabled() &&
                control<QWidget>(w, "pnlSave")->isEnabled());
        QCOMPARE(control<ui::ClickPanel>(w, "btnRead")->caption(), QStringLiteral("Read T&AG"));
        // What was read stays in the table: the report whose line failed is its last.
        QVERIFY(w.tagTable().rowCount() >= 1);
        QCOMPARE(control<ui::Panel>(w, "pnCount")->caption(), QString::number(w.tagTable().rowCount()));
        // On the full disk the very first line fails, yet its report counts as entered: the table
        // is filled before the log line is written.
        if (where == u"full")
            QCOMPARE(w.reportsEntered(), std::uint64_t(1));
        else
            QVERIFY(w.reportsEntered() > 1);
    }

    void logFileChoice() {
        WindowFixture f;
        app::TfrmModule& w = f.open();
        const auto choose = [&](const QString& chosen) {
            f.nextSaveChoice = chosen;
            QTest::mouseClick(control<QPushButton>(w, "btnFile"), Qt::LeftButton);
            return control<QLineEdit>(w, "edFile")->text();
        };
        // The extension is added only when "txt" occurs nowhere in the path, in either case.
        // "/data/txtlogs/log" therefore stays as it is because of its folder name, and "log.Txt"
        // gets no second extension.
        QCOMPARE(choose(QStringLiteral("/data/log")), QStringLiteral("/data/log.txt"));
        QCOMPARE(QSettings(f.settingsFile(), QSettings::IniFormat).value("SaveFileNameU").toString(), "/data/log.txt");
        QCOMPARE(choose(QStringLiteral("/data/txtlogs/log")), QStringLiteral("/data/txtlogs/log"));
        QCOMPARE(choose(QStringLiteral("/data/log.Txt")), QStringLiteral("/data/log.Txt"));
        QCOMPARE(choose(QString()), QStringLiteral("/data/log.Txt")); // cancelled
        // While reading the file stays (the button's panel is disabled, the handler refuses too).
        QString whileReading;
        f.host.after(200, [&] {
            // The mouse click tests the disabled panel and the direct click tests the handler's
            // own refusal. Joining both texts lets one comparison cover the two.
            whileReading = choose(QStringLiteral("/other.txt"));
            click(control<QPushButton>(w, "btnFile"));
            whileReading += control<QLineEdit>(w, "edFile")->text();
            // Stops the run from inside. Without it the click that started reading would never
            // return.
            click(control<ui::ClickPanel>(w, "btnRead"));
        });
        click(control<ui::ClickPanel>(w, "btnRead"));
        QCOMPARE(whileReading, QStringLiteral("/data/log.Txt/data/log.Txt"));
    }

    void autoSaveIsStoredOnMouseReleaseAndSpace() {
        WindowFixture f;
        app::TfrmModule& w = f.open();
        QSettings s(f.settingsFile(), QSettings::IniFormat);
        QTest::mouseClick(control<ui::MouseCheckBox>(w, "cbxAutoSave"), Qt::LeftButton);
        QVERIFY(control<ui::MouseCheckBox>(w, "cbxAutoSave")->isChecked());
        // The window writes through another QSettings object, so this one has to sync to pick up
        // the new value from the file.
        s.sync();
        QCOMPARE(s.value("AutoSave").toInt(), 1);
        // Space toggles a check box only while it has the keyboard focus.
        control<ui::MouseCheckBox>(w, "cbxAutoSave")->setFocus();
        QTest::keyClick(control<ui::MouseCheckBox>(w, "cbxAutoSave"), Qt::Key_Space);
        QVERIFY(!control<ui::MouseCheckBox>(w, "cbxAutoSave")->isChecked());
        s.sync();
        QCOMPARE(s.value("AutoSave").toInt(), 0); // a change by the keyboard is stored as by the mouse
    }
};

// The moc include after this line is needed because a class with Q_OBJECT is defined in this
// source file and not in a header.
QUAVI_WIDGET_TEST_MAIN(TestReadLoop)
#include "tst_read_loop.moc"
