/*
 * Drives the reader page inside a real window, with a simulated reader and port behind it, and
 * compares the command texts that reach the port, the page's controls and the status line with
 * what is expected. A window test prepares its WindowFixture (replies, inputs, port state), calls
 * open(), works the controls and then reads f.sent() or f.port.written(). The relay loop and a
 * profile being applied return only when they have ended, so whatever must happen in between is
 * queued first with f.host.after(), in milliseconds of the fixture's own clock. Profile files and
 * the decoding of input states are also tested without a window.
 */
#include "reader/reader_page.h"
#include "session/reader_commands.h"
#include "support/test_support.h"

#include "link/frame_codec.h"
#include "link/line_setting.h"

#include <QComboBox>
#include <QFile>
#include <QLineEdit>
#include <QProgressDialog>
#include <QPushButton>
#include <QScrollBar>
#include <QTableWidget>
#include <QTemporaryDir>
#include <QValidator>

namespace {
// The status line's text, centred, stands clear of the communication lamp at its right.
bool statusClearOfLamp(app::TfrmModule& w) {
    auto* msg = control<ui::Panel>(w, "pnMsg");
    const int text = QFontMetrics(msg->font()).horizontalAdvance(msg->caption());
    // The right end of the centred text is half the panel plus half the text, the latter rounded
    // up: a panel 300 wide with a text 101 wide gives 150 + 51 = 201, so a lamp at 201 passes and
    // one at 200 fails. The lamp's x() counts from its own parent, so the comparison needs that
    // parent's left edge to be the panel's.
    return msg->width() / 2 + (text + 1) / 2 <= control<QWidget>(w, "shComm")->x();
}
using Tone = host::VirtualHost::Tone;
} // namespace

// Qt Test runs the private slots as tests. A slot whose name ends in _data fills a table for the
// slot named without it, which then runs once for a row; QFETCH finds a column by the variable's
// name and type, so both must be changed together.
class TestReaderPage : public QObject {
    Q_OBJECT
private slots:
    void commandTexts_data() {
        QTest::addColumn<QString>("button");
        QTest::addColumn<QString>("field");
        QTest::addColumn<int>("value");
        QTest::addColumn<QByteArray>("text");
        QTest::newRow("reset") << "btnReset"
                               << "" << 0 << QByteArray("BR");
        QTest::newRow("initial") << "btnInitial"
                                 << "" << 0 << QByteArray("X5A");
        QTest::newRow("version") << "btnGetVersion"
                                 << "" << 0 << QByteArray("V");
        QTest::newRow("serial number") << "btnGetSN"
                                       << "" << 0 << QByteArray("S");
        // The index in the list goes out as one hexadecimal digit: 11 becomes B, 0 becomes 0.
        QTest::newRow("baud 115200,e") << "btnSetBaudrate"
                                       << "cmbBaudRate" << 11 << QByteArray("YB");
        QTest::newRow("baud 4800,n") << "btnSetBaudrate"
                                     << "cmbBaudRate" << 0 << QByteArray("Y0");
        QTest::newRow("auto send OFF") << "btnAutoSend"
                                       << "cmbAutoSend" << 4 << QByteArray("A4");
        QTest::newRow("auto send default") << "btnAutoSend"
                                           << "" << 0 << QByteArray("A3");
        QTest::newRow("net RS485") << "btnSetNet"
                                   << "cmbNet" << 3 << QByteArray("M3");
        // The level goes out as two hexadecimal digits: 250 = 15 * 16 + 10 gives FA, and 26 = 1 *
        // 16 + 10 gives 1A. Small levels keep their leading zero.
        QTest::newRow("RSSI 250") << "btnSetRSSI"
                                  << "sbSetRSSI" << 250 << QByteArray("NFA");
        QTest::newRow("RSSI 0") << "btnSetRSSI"
                                << "" << 0 << QByteArray("N00");
        QTest::newRow("RSSI 26") << "btnSetRSSI"
                                 << "sbSetRSSI" << 26 << QByteArray("N1A");
    }
    void commandTexts() {
        QFETCH(QString, button);
        QFETCH(QString, field);
        QFETCH(int, value);
        QFETCH(QByteArray, text);
        WindowFixture f;
        f.open();
        // The same name is looked up as a list and as a scroll bar. A lookup that finds no control
        // of its type gives null and is skipped, so one column serves both kinds.
        if (auto* c = f.find<QComboBox>(field.toLatin1())) c->setCurrentIndex(value);
        if (auto* s = f.find<QScrollBar>(field.toLatin1())) s->setValue(value);
        QTest::mouseClick(f.find<QPushButton>(button.toLatin1()), Qt::LeftButton);
        // The whole list is compared, so a second command or a repeated attempt fails the row as
        // much as a wrong text does.
        QCOMPARE(f.sent(), QByteArrayList{text});
        QCOMPARE(control<ui::Panel>(f.w(), "pnMsg")->caption(), QStringLiteral("Command Ok."));
        QCOMPARE(control<QComboBox>(f.w(), "cmbBaud")->currentText(),
                 QStringLiteral("115200,n,8,1")); // the PC's line stays
    }

    void readerId() {
        WindowFixture f;
        f.open();
        ReaderPage& r = *f.w().readerPage();
        r.edID->setText(QStringLiteral("12"));
        // The ID is put behind the T as it stands: "12" is not padded to four characters, and an
        // empty field sends the T alone.
        r.btnSetIDClick();
        r.edID->clear();
        r.btnSetIDClick();
        QCOMPARE(f.sent(), (QByteArrayList{"T12", "T"}));
        // Only printable ASCII can be typed into the ID.
        QString typed = QStringLiteral("A\u00e9");
        // validate() takes the text and the cursor position by reference, so both have to be
        // variables.
        int pos = 0;
        // Invalid is what makes a line edit refuse the key; Intermediate would let the character
        // in.
        QCOMPARE(r.edID->validator()->validate(typed, pos), QValidator::Invalid);
        typed = QStringLiteral("A\tB");
        QCOMPARE(r.edID->validator()->validate(typed, pos), QValidator::Invalid);
        typed = QStringLiteral("0A1B");
        QCOMPARE(r.edID->validator()->validate(typed, pos), QValidator::Acceptable);
        QCOMPARE(r.edID->maxLength(), 4);
    }

    // The row names count the whole frame, which is four bytes longer than the payload: T0A1B is 5
    // bytes and makes 9. Only that length brings an ID into the field; one byte less or more
    // leaves it alone.
    void getReaderId_data() {
        QTest::addColumn<QByteArray>("payload");
        QTest::addColumn<QString>("id");
        QTest::newRow("9 bytes") << QByteArray("T0A1B") << QStringLiteral("0A1B");
        QTest::newRow("8 bytes") << QByteArray("T0A1") << QStringLiteral("kept");
        QTest::newRow("10 bytes") << QByteArray("T0A1BC") << QStringLiteral("kept");
        QTest::newRow("no reply") << QByteArray() << QStringLiteral("kept");
    }
    void getReaderId() {
        QFETCH(QByteArray, payload);
        QFETCH(QString, id);
        WindowFixture f;
        f.open();
        // The row without a payload silences the reader altogether, so it tests a reply that never
        // comes and not one with nothing in it.
        if (payload.isEmpty())
            f.sim.setSilent(true);
        else
            f.sim.overrideReply("T", payload);
        ReaderPage& r = *f.w().readerPage();
        // A marker that shows whether the field was written. It has four characters because the
        // field holds no more; a longer one would be cut and never compare equal.
        r.edID->setText(QStringLiteral("kept"));
        QTest::mouseClick(r.btnGetID, Qt::LeftButton);
        QCOMPARE(r.edID->text(), id);
        // The status tells whether a reply came, not whether its ID was taken: the 8 and 10 byte
        // frames leave the field alone and still show "Command Ok."
        QCOMPARE(control<ui::Panel>(f.w(), "pnMsg")->caption(),
                 payload.isEmpty() ? QStringLiteral("Command Error !") : QStringLiteral("Command Ok."));
    }

    // A profile saved from the page and applied to a reader: the page's own commands, frame for
    // frame, the baud rate last and the window's line setting after it; the reader ID never.
    void profileSavedAndApplied() {
        WindowFixture f;
        f.open();
        ReaderPage& r = *f.w().readerPage();
        r.cmbAutoSend->setCurrentIndex(2);
        r.cmbNet->setCurrentIndex(3);
        r.sbSetRSSI->setValue(40);
        r.sbGainLevel->setValue(5);
        r.cbxRelayOnTime->setChecked(false);
        r.sbRelayOnTime->setValue(12);
        r.cbxDO01->setChecked(true);
        r.cmbBaudRate->setCurrentIndex(7);
        r.edID->setText(QStringLiteral("0042"));
        // Taken before the page is reset further down, so the later comparison with r.profile()
        // can only succeed if the values came back from the file.
        const session::ReaderProfile saved = r.profile();
        // The answer for the file dialog. It stays set, so Save writes this file and Apply later
        // reads the same one.
        f.nextProfileChoice = f.dir.filePath(QStringLiteral("hall.ini"));
        QTest::mouseClick(r.btnSaveProfile, Qt::LeftButton);
        QString error;
        const std::optional<session::ReaderProfile> loaded = session::LoadReaderProfile(f.nextProfileChoice, &error);
        QVERIFY2(loaded, qPrintable(error));
        QCOMPARE(*loaded, saved);
        QFile file(f.nextProfileChoice);
        QVERIFY(file.open(QIODevice::ReadOnly));
        // The search covers the whole file, so no other value in this profile may happen to
        // contain 0042.
        QVERIFY(!file.readAll().contains("0042"));

        // Another reader, another page: the profile brings both to its settings.
        r.showProfile(session::ReaderProfile{});
        // Drops what was written so far, so that the frames compared below are those of Apply
        // alone.
        f.port.clearWritten();
        QTest::mouseClick(r.btnApplyProfile, Qt::LeftButton);
        QCOMPARE(r.profile(), saved);
        // The order matters as much as the texts. A reset follows the gain, and another follows
        // the relay mode because it is switched off here. The baud rate has to be last: the window
        // changes its own line setting only after that step, so any command behind it could go out
        // at a rate the reader has already left.
        const QByteArrayList texts{reader::autoSend(2),      reader::netPort(3),
                                   reader::rssiLevel(40),    reader::setGain(reader::gainForLevel(5)),
                                   reader::kReset,           reader::relayOnTime(12),
                                   reader::relayMode(false), reader::kReset,
                                   reader::output(1, true),  reader::output(2, false),
                                   reader::setBaudrate(7)};
        QByteArray frames;
        for (const QByteArray& t : texts) frames += BuildCommandFrame(t);
        // Compared as raw bytes in one piece, so an extra, missing or misplaced frame shows up,
        // and so does a wrong byte in a frame's wrapping, which the texts of f.sent() would not
        // show.
        QCOMPARE(f.port.written(), frames);
        // One index is used for the page's rate list, the command, the window's line list and
        // LineSettings(), so all four must keep the same order.
        QCOMPARE(control<QComboBox>(f.w(), "cmbBaud")->currentIndex(), 7);
        QCOMPARE(f.w().lineSetting(), LineSettings().value(7));
        auto* results = f.w().findChild<QTableWidget*>(QStringLiteral("grdProfileResults"));
        QVERIFY(results);
        // A row stands for a setting, not for a frame: the eleven commands above make eight rows.
        // The count is checked before the cells are read, since item() gives null for a row that
        // does not exist.
        QCOMPARE(results->rowCount(), 8);
        for (int i = 0; i < 8; ++i) QCOMPARE(results->item(i, 2)->text(), QStringLiteral("ok"));
        QCOMPARE(results->item(7, 0)->text(), QStringLiteral("Baud rate"));
    }

    // A step the reader does not answer is listed as such; the others still run, and the line
    // setting stays when the baud rate was not taken.
    void profileStepFailing() {
        WindowFixture f;
        f.open();
        ReaderPage& r = *f.w().readerPage();
        session::ReaderProfile p;
        p.rssiLevel = 5;
        p.baudRate = 4;
        // An override is tied to the complete command text, so only this level and this rate go
        // wrong; the steps between them get their usual replies.
        f.sim.overrideReply(reader::rssiLevel(5), "not an answer");
        f.sim.overrideReply(reader::setBaudrate(4), "not an answer");
        // Read before the profile is applied, because applying also changes what the page shows.
        const int baudBefore = r.cmbBaudRate->currentIndex();
        const auto results = r.applyProfile(p);
        QCOMPARE(results.size(), 8);
        QStringList failed;
        // A result pairs the step with whether it was answered. Names are collected in the order
        // the steps ran, so the expected list also checks that order.
        for (const auto& step : results)
            if (!step.second) failed << step.first.name;
        QCOMPARE(failed, (QStringList{QStringLiteral("RSSI level"), QStringLiteral("Baud rate")}));
        QCOMPARE(control<QComboBox>(f.w(), "cmbBaud")->currentIndex(), kDefaultLineSetting);
        // The page does not show a rate the reader never took; the status line the outcome.
        QCOMPARE(r.cmbBaudRate->currentIndex(), baudBefore);
        QCOMPARE(control<ui::Panel>(f.w(), "pnMsg")->caption(),
                 QStringLiteral("Profile: 2 of 8 settings not answered."));
        QVERIFY2(statusClearOfLamp(f.w()), qPrintable(control<ui::Panel>(f.w(), "pnMsg")->caption()));
    }

    // Cancel is live during a step (the window is disabled meanwhile) and stops before the next
    // step; the rest is not run.
    void profileCancelled() {
        WindowFixture f;
        f.open();
        ReaderPage& r = *f.w().readerPage();
        f.sim.setSilent(true);
        // Queued before applyProfile(), which does not return until the profile has ended. With a
        // silent reader a command takes about 2.2 s to fail, so at 3000 ms the first step is over
        // and the second is under way.
        f.host.after(3000, [&] {
            QProgressDialog* progress = nullptr;
            for (QWidget* top : QApplication::topLevelWidgets())
                if (top->objectName() == QStringLiteral("dlgProfileProgress"))
                    progress = qobject_cast<QProgressDialog*>(top);
            // In a callback QVERIFY leaves only the callback: the failure is recorded, the pointer
            // is not used, and the test function itself runs on.
            QVERIFY(progress);
            auto* cancel = progress->findChild<QPushButton*>();
            QVERIFY(cancel);
            QVERIFY(!f.w().isEnabled()); // a step is under way: the window is disabled
            QVERIFY(cancel->isEnabled());
            QTest::mouseClick(cancel, Qt::LeftButton);
            // The click changes the text at once, but the dialog stays until the step under way
            // has ended.
            QCOMPARE(progress->labelText(), QStringLiteral("Cancelling after the current setting\u2026"));
        });
        const auto results = r.applyProfile(session::ReaderProfile());
        // The step cut short by Cancel still ends, so at most two results are listed, after about
        // 2 * 2.2 = 4.4 s. Run to the end, the silent reader would need more than 17 s for eight
        // steps, far past the limit checked next.
        QVERIFY(results.size() < 3);
        QVERIFY(f.host.now() < 10000);
        QVERIFY2(control<ui::Panel>(f.w(), "pnMsg")->caption().startsWith(QStringLiteral("Profile cancelled: ")),
                 qPrintable(control<ui::Panel>(f.w(), "pnMsg")->caption()));
        QVERIFY2(statusClearOfLamp(f.w()), qPrintable(control<ui::Panel>(f.w(), "pnMsg")->caption()));
    }

    // A profile file that cannot be used says which key and why.
    void badProfileFile_data() {
        QTest::addColumn<QByteArray>("text");
        QTest::addColumn<QString>("said");
        // A file with every key present and in range. The other rows change a copy of it by text
        // replacement, so a key or value changed here must be changed in their search texts too,
        // or the replacement finds nothing and the file loads as good.
        const QByteArray good = "[reader]\nauto_send=3\nhost_port=0\nrssi_level=0\ngain_level=7\nrelay_on_time=1\n"
                                "relay_on_mode=false\noutput1=false\noutput2=false\nline=115200,n,8,1\n";
        QTest::newRow("good") << good << QString();
        QTest::newRow("gain out of range") << QByteArray(good).replace("gain_level=7", "gain_level=9")
                                           << QStringLiteral("gain_level takes a whole number from 1 to 7");
        QTest::newRow("missing key") << QByteArray(good).replace("rssi_level=0\n", "")
                                     << QStringLiteral("rssi_level is missing (a whole number from 0 to 250)");
        // Loading does not stop at the first fault: each is reported on a line of its own that
        // begins with the file's path. The @ stands for the temporary folder, whose name is known
        // only when the test runs.
        QTest::newRow("every fault named")
            << QByteArray(good).replace("gain_level=7", "gain_level=9").replace("output1=false", "output1=maybe")
            << QStringLiteral("gain_level takes a whole number from 1 to 7\n") +
                   QStringLiteral("@p.ini: output1 takes");
        QTest::newRow("bad flag") << QByteArray(good).replace("output1=false", "output1=maybe")
                                  << QStringLiteral("output1 takes true or false");
        QTest::newRow("bad line") << QByteArray(good).replace("line=115200,n,8,1", "line=300,n,8,1")
                                  << QStringLiteral("line takes one of the reader's line settings");
    }
    void badProfileFile() {
        QFETCH(QByteArray, text);
        QFETCH(QString, said);
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("p.ini"));
        QFile file(path);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(text);
        // Closed before loading, so that the text has left the buffer and is in the file.
        file.close();
        QString error;
        const std::optional<session::ReaderProfile> p = session::LoadReaderProfile(path, &error);
        // A row that expects no message must load, and a row that expects one must not.
        QCOMPARE(p.has_value(), said.isEmpty());
        // Turns "@p.ini" into the full path of the file just written. The error only has to
        // contain the result, so the path before the first fault is not compared.
        said.replace(QStringLiteral("@"), dir.path() + u'/');
        if (!said.isEmpty()) QVERIFY2(error.contains(said), qPrintable(error));
    }

    // The time goes out as ten times the seconds in four hexadecimal digits: 1 s is 10, or 000A,
    // and 999 s is 9990, or 2706. The mode follows as 0001 when ticked and 0000 when not, and only
    // the unticked case ends with a reset.
    void relayOnTimeSequence_data() {
        QTest::addColumn<int>("seconds");
        QTest::addColumn<bool>("ticked");
        QTest::addColumn<QByteArrayList>("texts");
        QTest::newRow("1 s, not ticked") << 1 << false << QByteArrayList{"R02000A", "R010000", "BR"};
        QTest::newRow("999 s, ticked") << 999 << true << QByteArrayList{"R022706", "R010001"};
        QTest::newRow("0 s, ticked") << 0 << true << QByteArrayList{"R020000", "R010001"};
    }
    void relayOnTimeSequence() {
        QFETCH(int, seconds);
        QFETCH(bool, ticked);
        QFETCH(QByteArrayList, texts);
        WindowFixture f;
        f.open();
        ReaderPage& r = *f.w().readerPage();
        r.sbRelayOnTime->setValue(seconds);
        QCOMPARE(r.pnlRelayOnTime->caption(), QString::number(seconds));
        r.cbxRelayOnTime->setChecked(ticked);
        f.sim.setSilent(true); // every step still runs and reports
        const std::uint64_t start = f.host.now();
        QTest::mouseClick(r.btnRelayOnTime, Qt::LeftButton);
        QByteArrayList attempts;
        // An unanswered command is sent three times before it counts as failed, so three texts
        // make nine attempts. A failed command does not keep the next one from being sent.
        for (const QByteArray& t : texts) attempts << t << t << t;
        // Covers everything since the window opened, so it also shows that setting the bar and the
        // box from code sends nothing.
        QCOMPARE(f.sent(), attempts);
        QCOMPARE(control<ui::Panel>(f.w(), "pnMsg")->caption(), QStringLiteral("Command Error !"));
        // Each failed command takes about 2.2 s; the pauses add 200 ms, and 200 more before "BR".
        const std::uint64_t took = f.host.now() - start;
        const std::uint64_t commands = std::uint64_t(texts.size());
        // A lower bound with some slack: three commands need at least 3 * 2100 + 2 * 200 = 6700
        // ms, two need 2 * 2100 + 200 = 4400 ms.
        QVERIFY2(took >= commands * 2100 + 200 * (commands - 1), qPrintable(QString::number(took)));
    }

    void relayModeOnMouseReleaseAndSpace() {
        WindowFixture f;
        f.open();
        ReaderPage& r = *f.w().readerPage();
        QTest::mouseClick(r.cbxRelayOnTime, Qt::LeftButton);
        // Ticking the box sends the time first, here the page's starting 1 s, and then the mode.
        // No reset follows when the relay mode is switched on.
        QCOMPARE(f.sent(), (QByteArrayList{"R02000A", "R010001"}));
        f.port.clearWritten();
        r.cbxRelayOnTime->setFocus();
        QTest::keyClick(r.cbxRelayOnTime, Qt::Key_Space);
        QVERIFY(!r.cbxRelayOnTime->isChecked());
        // The keyboard's change is sent as the mouse's is: the time, then the mode now off.
        QVERIFY2(f.sent().value(0) == "R02000A" && f.sent().value(1) == "R010000", f.sent().join(" ").constData());
    }

    // The last two digits do not rise with the level: 3 gives BF but 4 gives 1F. They have to be
    // looked up for a level and cannot be worked out from its neighbours.
    void gainLevel_data() {
        QTest::addColumn<int>("level");
        QTest::addColumn<QByteArray>("gain");
        QTest::newRow("7 (start)") << 7 << QByteArray("W1C01C7");
        QTest::newRow("1") << 1 << QByteArray("W1C0138");
        QTest::newRow("3") << 3 << QByteArray("W1C01BF");
        QTest::newRow("4") << 4 << QByteArray("W1C011F");
        QTest::newRow("6") << 6 << QByteArray("W1C0187");
    }
    void gainLevel() {
        QFETCH(int, level);
        QFETCH(QByteArray, gain);
        WindowFixture f;
        f.open();
        ReaderPage& r = *f.w().readerPage();
        r.sbGainLevel->setValue(level);
        QVERIFY(f.sent().isEmpty()); // moving the bar sends nothing
        QCOMPARE(r.pnlGainLevel->caption(), QString::number(level));
        QTest::mouseClick(r.butSetGainLevel, Qt::LeftButton);
        // The gain is followed by a reset here too, just as when a profile is applied.
        QCOMPARE(f.sent(), (QByteArrayList{gain, "BR"}));
        QVERIFY(!r.sbSetGain1->isVisible() && !r.btnSetGain->isVisible());
    }

    void gainPauseProcessesNoMessages() {
        WindowFixture f;
        f.open();
        ReaderPage& r = *f.w().readerPage();
        std::uint64_t ranAt = 0;
        // Something queued for the 200 ms pause between the gain command (done at about 55 ms)
        // and "BR" waits for "BR".
        f.host.after(60, [&] { ranAt = f.host.now(); });
        r.butSetGainLevelClick();
        // A pause that handled messages would run the callback at about 60 ms. Held back, it runs
        // once the pause has ended at about 255 ms. A callback that never ran leaves 0 and fails
        // as well.
        QVERIFY2(ranAt >= 230, qPrintable(QString::number(ranAt)));
    }

    void outputBoxes() {
        WindowFixture f;
        f.sim.setInputs("1010");
        f.open();
        ReaderPage& r = *f.w().readerPage();
        QTest::mouseClick(r.cbxDO02, Qt::LeftButton);
        // The text holds the output's number in two digits and then its new state: L021 switches
        // output 2 on.
        QCOMPARE(f.sent(), QByteArrayList{"L021"});
        // The reply to an output command carries the four inputs, a 1 showing as yellow and a 0 as
        // white, in the order of "1010".
        const QColor expected[4] = {Qt::yellow, Qt::white, Qt::yellow, Qt::white};
        for (int i = 0; i < 4; ++i) QCOMPARE(r.ShapeDI[std::size_t(i)]->brushColor(), expected[i]);
        f.port.clearWritten();
        r.cbxDO01->setFocus();
        QTest::keyClick(r.cbxDO01, Qt::Key_Space);
        QVERIFY(r.cbxDO01->isChecked());
        QCOMPARE(f.sent(), QByteArrayList{"L011"}); // sent as a click is

        // An output command the reader does not answer leaves the lamps as they were, also when
        // the command before it got a reply without inputs.
        QTest::mouseClick(f.find<QPushButton>("btnGetVersion"), Qt::LeftButton);
        f.sim.setSilent(true);
        QTest::mouseClick(r.cbxDO01, Qt::LeftButton);
        QCOMPARE(control<ui::Panel>(f.w(), "pnMsg")->caption(), QStringLiteral("Command Error !"));
        for (int i = 0; i < 4; ++i) QCOMPARE(r.ShapeDI[std::size_t(i)]->brushColor(), expected[i]);
    }

    void relayLoop() {
        WindowFixture f;
        f.sim.setInputs("0110");
        f.open();
        app::TfrmModule& w = f.w();
        ReaderPage& r = *w.readerPage();
        r.cbxDO01->setChecked(true);
        bool lockedWhileRunning = false;
        // Both callbacks are queued before the click that starts the loop, since that click
        // returns only when the loop has ended. Without the second one, which presses the same
        // button again as Stop, it would not return.
        f.host.after(200, [&] {
            lockedWhileRunning =
                !r.pnlSetReader->isEnabled() && !control<QWidget>(w, "pnlReadTag")->isEnabled() &&
                !control<QPushButton>(w, "btnExit")->isEnabled() && !f.find<QWidget>("pnlTagSet")->isEnabled() &&
                !f.find<QWidget>("GroupBox1")->isEnabled() && control<QWidget>(w, "tsTAG")->isEnabled() &&
                r.btnRelay->text() == "Stop" && r.relayTag() == 1;
            QTest::mouseClick(r.cbxDO01, Qt::LeftButton); // unticked: sent by the next pass, no command of its own
        });
        f.host.after(700, [&] { QTest::mouseClick(r.btnRelay, Qt::LeftButton); });
        QTest::mouseClick(r.btnRelay, Qt::LeftButton);

        QVERIFY(lockedWhileRunning);
        const QByteArrayList sent = f.sent();
        // At two commands a pass this means at least three passes, and it keeps the slices below
        // within the list.
        QVERIFY(sent.size() >= 6);
        QCOMPARE(sent.mid(0, 2), (QByteArrayList{"L011", "L020"}));
        // The box unticked at 200 ms shows up as L010. The list ends on a full pair because Stop
        // lets the pass under way finish.
        QCOMPARE(sent.mid(sent.size() - 2), (QByteArrayList{"L010", "L020"}));
        // The port is opened once for all passes and closed when the loop ends, not opened anew
        // for each command.
        QCOMPARE(f.port.opens(), 1);
        QVERIFY(!f.port.isOpen());
        QCOMPARE(r.ShapeDI[1]->brushColor(), QColor(Qt::yellow));
        QCOMPARE(r.ShapeDI[0]->brushColor(), QColor(Qt::white));
        QCOMPARE(control<ui::Panel>(w, "pnMsg")->caption(), QStringLiteral("Command Ok."));
        QCOMPARE(control<QLineEdit>(w, "edRecv")->text().size(), 33);
        QCOMPARE(control<QLineEdit>(w, "edSend")->text(), QStringLiteral("L020"));
        // One tone for a pass, not for a command: six commands make three tones.
        QCOMPARE(int(std::count(f.host.tones().begin(), f.host.tones().end(), Tone{1000, 10})), sent.size() / 2);
        QVERIFY(r.pnlSetReader->isEnabled() && control<QWidget>(w, "pnlReadTag")->isEnabled() &&
                control<QPushButton>(w, "btnExit")->isEnabled() && f.find<QWidget>("pnlTagSet")->isEnabled());
        QCOMPARE(r.btnRelay->text(), QStringLiteral("Set Relay ON/OFF"));
    }

    void relayLoopStopsOnPageChange_data() {
        // Going to the TAG page ends the loop, while going to the NW/NL page leaves it running.
        QTest::addColumn<QString>("page");
        QTest::addColumn<bool>("stops");
        QTest::newRow("TAG") << "tsTAG" << true;
        QTest::newRow("NW/NL") << "tsNW" << false;
    }
    void relayLoopStopsOnPageChange() {
        QFETCH(QString, page);
        QFETCH(bool, stops);
        WindowFixture f;
        f.open();
        app::TfrmModule& w = f.w();
        ReaderPage& r = *w.readerPage();
        bool runningAfterChange = false; // stays false when the loop has ended before 800 ms
        f.host.after(
            300, [&] { control<ui::PageControl>(w, "pcMain")->setCurrentWidget(f.find<QWidget>(page.toLatin1())); });
        // Notes whether the loop still runs 500 ms after the page change and then ends it by
        // clearing the tag. On the NW/NL page nothing else would stop it, and btnRelayClick()
        // would not return.
        f.host.after(800, [&] {
            runningAfterChange = r.relayTag() == 1;
            r.setRelayTag(0);
        });
        r.btnRelayClick();
        QCOMPARE(runningAfterChange, !stops);
        QVERIFY(!r.relayLoopActive());
        QVERIFY(!f.port.isOpen());
    }

    void closeRequestDuringTheRelayLoop() {
        WindowFixture f;
        f.open();
        app::TfrmModule& w = f.w();
        // Starts as true, so the test also fails if the callback never runs.
        bool closedWhileRunning = true;
        f.host.after(300, [&] { closedWhileRunning = w.close(); });
        w.readerPage()->btnRelayClick();
        QVERIFY(!closedWhileRunning); // refused, and the loop was asked to stop
        QVERIFY(!w.readerPage()->relayLoopActive());
        QVERIFY(w.isVisible());
        QVERIFY(control<QPushButton>(w, "btnExit")->isEnabled());
    }

    void relayLoopShortReplies() {
        WindowFixture f;
        f.sim.setInputs("1111");
        // The text is filled up to 32 bytes and the frame adds four. Only the reply to L020 is
        // shortened; L010 is still answered in full, so the checks below show that a pass is
        // judged by the reply to its last command.
        f.sim.overrideReply("L020", QByteArray("L020").leftJustified(32, '1')); // a 36-byte frame
        f.open();
        app::TfrmModule& w = f.w();
        ReaderPage& r = *w.readerPage();
        // Old text in the field, to show that a short reply empties it and does not just leave it
        // as it was.
        control<QLineEdit>(w, "edRecv")->setText(QStringLiteral("old"));
        f.host.after(500, [&] { r.btnRelayClick(); });
        r.btnRelayClick();
        QVERIFY(f.sent().size() >= 4);
        QCOMPARE(control<QLineEdit>(w, "edRecv")->text(), QString());
        // The simulated inputs are all on, so a lamp set from any reply here would be yellow.
        QCOMPARE(r.ShapeDI[0]->brushColor(), QColor(Qt::white));
        QVERIFY(f.host.tones().empty());
    }

    void relayLoopPortDoesNotOpen() {
        WindowFixture f;
        f.port.setOpenable(false);
        f.open();
        ReaderPage& r = *f.w().readerPage();
        // A known status, to show that the failed start leaves it untouched.
        control<ui::Panel>(f.w(), "pnMsg")->setCaption(QStringLiteral("Select Function"));
        // Needs no queued stop: with the port closed the loop does not start and the call returns
        // by itself.
        r.btnRelayClick();
        QCOMPARE(r.btnRelay->text(), QStringLiteral("Set Relay ON/OFF"));
        QCOMPARE(r.relayTag(), 0);
        QVERIFY(f.sent().isEmpty());
        QVERIFY(f.host.tones().empty());
        QCOMPARE(control<ui::Panel>(f.w(), "pnMsg")->caption(), QStringLiteral("Select Function"));
        QVERIFY(r.pnlSetReader->isEnabled());
        // No message and no tone, but the reason is where the read loop puts it.
        QCOMPARE(control<ui::Panel>(f.w(), "pnMsg")->toolTip(), QStringLiteral("no such device"));
    }

    // The loop waits for a lost port on the COM number and line setting it started with; the
    // lists changed meanwhile do not move it. Stopped while waiting, it ends with the status a
    // stopped loop shows, not with "Port lost, reconnecting…".
    void relayLoopAcrossALostPort() {
        WindowFixture f;
        f.deviceNames << QStringLiteral("COM7");
        f.open();
        app::TfrmModule& w = f.w();
        ReaderPage& r = *w.readerPage();
        control<QComboBox>(w, "cmbCOM")->setCurrentIndex(1); // COM3
        control<QComboBox>(w, "cmbBaud")->setCurrentText(QStringLiteral("9600,n,8,1"));
        QString waiting;
        // The times build on each other: the port goes at 400, the lists are changed during the
        // wait at 800, the port is back at 1500, the loop is found running again at 2600 and loses
        // the port once more, and at 3200 it is stopped while waiting.
        f.host.after(400, [&] { f.port.setVanished(true); });
        f.host.after(800, [&] {
            waiting = control<ui::Panel>(w, "pnMsg")->caption();
            control<QComboBox>(w, "cmbCOM")->setCurrentIndex(2); // COM7: the page tabs and the list stay usable
            control<QComboBox>(w, "cmbBaud")->setCurrentText(QStringLiteral("115200,n,8,1"));
        });
        f.host.after(1500, [&] { f.port.setVanished(false); });
        f.host.after(2600, [&] {
            // COM3 is /dev/ttyS2, the device number being one lower. Had the loop followed the
            // lists, the device and the line setting would be those chosen at 800 ms.
            QCOMPARE(f.port.lastDevice(), QStringLiteral("/dev/ttyS2"));
            QCOMPARE(f.port.lineSetting(), QStringLiteral("9600,n,8,1"));
            QCOMPARE(control<ui::Panel>(w, "pnMsg")->caption(), QStringLiteral("Command Ok."));
            f.port.setVanished(true);
        });
        f.host.after(3200, [&] { r.btnRelayClick(); });
        r.btnRelayClick();
        QCOMPARE(waiting, QStringLiteral("Port lost, reconnecting\u2026"));
        // The start and the one successful return make two. Attempts while the port is gone do not
        // count, and the second loss ends without a return.
        QCOMPARE(f.port.opens(), 2);
        QVERIFY(!r.relayLoopActive());
        QCOMPARE(control<ui::Panel>(w, "pnMsg")->caption(), QStringLiteral("Command Ok."));
        QCOMPARE(control<ui::Panel>(w, "pnMsg")->toolTip(), QString());
        QCOMPARE(r.btnRelay->text(), QStringLiteral("Set Relay ON/OFF"));
    }

    void inputStates() {
        // The states start at byte 18 of the reply, and a 1 there means on. A reply that ends
        // early gives off for the missing inputs: with 19 bytes only the first can be on, and with
        // none all four are off.
        QCOMPARE(reader::inputStates(QByteArray(18, 'x') + "1010"), (std::array<bool, 4>{true, false, true, false}));
        QCOMPARE(reader::inputStates(QByteArray(18, 'x') + "1"), (std::array<bool, 4>{true, false, false, false}));
        QCOMPARE(reader::inputStates(QByteArray()), (std::array<bool, 4>{}));
    }
};

QUAVI_WIDGET_TEST_MAIN(TestReaderPage)
#include "tst_reader_page.moc"
