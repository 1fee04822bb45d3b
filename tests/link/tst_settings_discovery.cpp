/*
 * Checks how COM port numbers are found, tied to Linux devices and shown to the user, and what the
 * main window restores from its settings file and says when saving fails. Plain functions get rows
 * of input: name lists go to DiscoverPorts, numbers to comports::ruleDevice, error codes to
 * OpenFailureText. The window tests go through WindowFixture, whose settings file, device names
 * and port object set the scene for the window that open() returns. A separate QSettings or
 * SettingsStore on the same file plays the change from outside, and it has to reach the disk
 * before the window looks at it.
 */
#include "host/settings_store.h"
#include "link/com_port_map.h"
#include "link/port_discovery.h"
#include "link/termios_serial_port.h"
#include "support/test_support.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QLineEdit>
#include <QSettings>

// Qt Test runs the private slots one after another. A slot with a partner named _data runs once
// for each row, and QFETCH finds the columns by name, so a column's name and type must be changed
// in both functions together.
class TestSettingsDiscovery : public QObject {
    Q_OBJECT
private slots:
    void discovery_data() {
        QTest::addColumn<QStringList>("names");
        QTest::addColumn<bool>("readable");
        QTest::addColumn<QStringList>("ports");
        // The answer expected whenever discovery has nothing to offer: COM1 to COM32, so the user
        // can still choose a port.
        QStringList fallback;
        for (int n = 1; n <= 32; ++n) fallback << QStringLiteral("COM%1").arg(n);
        // The result is sorted and free of duplicates: " com1 " is trimmed and put in upper case,
        // the second COM3 is dropped, and VCOM7 is refused because COM has to stand at the start
        // of the name.
        QTest::newRow("trim, case, VCOM, twice")
            << QStringList{"COM3", " com1 ", "VCOM7", "COM3"} << true << QStringList{"COM1", "COM3"};
        QTest::newRow("COM0 and COMX only") << QStringList{"COM0", "COMX"} << true << fallback;
        QTest::newRow("empty list") << QStringList{} << true << fallback;
        // COM5 would be a valid name, but a list marked unreadable is not used even in part.
        QTest::newRow("unreadable list") << QStringList{"COM5"} << false << fallback;
        // The order is by number, not by text: sorting the names as text would put COM100 before
        // COM12 and COM2. The tab after COM12 is trimmed like a blank, and COM101 is one past the
        // highest number taken.
        QTest::newRow("1 to 100 only, ascending")
            << QStringList{"COM101", "COM100", "COM12\t", "COM2"} << true << QStringList{"COM2", "COM12", "COM100"};
        QTest::newRow("no COM in it") << QStringList{"ttyUSB0", "COM9"} << true << QStringList{"COM9"};
    }
    void discovery() {
        QFETCH(QStringList, names);
        QFETCH(bool, readable);
        QFETCH(QStringList, ports);
        QCOMPARE(DiscoverPorts(names, readable), ports);
    }

    void comRule_data() {
        QTest::addColumn<int>("com");
        QTest::addColumn<QString>("device");
        // The rows stand at the edges of the blocks: 1 to 32 give ttyS with the number less 1, so
        // 32 is ttyS31, and 33 begins again at ttyUSB0. For ttyACM the offset is 65, so 66 is
        // ttyACM1. COM97 and COM0 have no device by rule.
        QTest::newRow("COM1") << 1 << QStringLiteral("/dev/ttyS0");
        QTest::newRow("COM32") << 32 << QStringLiteral("/dev/ttyS31");
        QTest::newRow("COM33") << 33 << QStringLiteral("/dev/ttyUSB0");
        QTest::newRow("COM66") << 66 << QStringLiteral("/dev/ttyACM1");
        QTest::newRow("COM97") << 97 << QString();
        QTest::newRow("COM0") << 0 << QString();
    }
    void comRule() {
        QFETCH(int, com);
        QFETCH(QString, device);
        QCOMPARE(comports::ruleDevice(com), device);
        // The way back must give the same number. Rows without a device are left out, since there
        // is no path to turn back into a number.
        if (!device.isEmpty()) QCOMPARE(comports::ruleNumber(device), com);
    }

    void mappingWins() {
        QTemporaryDir dir;
        host::SettingsStore store(dir.filePath(QStringLiteral("s.ini")));
        // With nothing stored, the rule answers: COM3 is /dev/ttyS2. The same call after
        // setPortDevice must give the stored path, so this line has to come before the mapping is
        // made.
        QCOMPARE(comports::deviceFor(3, store), QStringLiteral("/dev/ttyS2"));
        QVERIFY(store.setPortDevice(3, QStringLiteral("/dev/pts/7")));
        QVERIFY(store.setPortDevice(90, QStringLiteral("/dev/pts/8")));
        QCOMPARE(comports::deviceFor(3, store), QStringLiteral("/dev/pts/7"));
        QCOMPARE(store.mappedPorts(), (QList<int>{3, 90}));
        // A device name has to be spelled exactly as the rule writes it. Read loosely as numbers,
        // ttyUSB07 would become COM40 (7 + 33) and ttyS+1 would become COM2 (1 + 1), two spellings
        // for one port; 0 means that the rule has no number.
        QCOMPARE(comports::ruleNumber(QStringLiteral("/dev/ttyUSB07")), 0);
        QCOMPARE(comports::ruleNumber(QStringLiteral("/dev/ttyS+1")), 0);
    }

    // Hand-written mappings: only keys written exactly COM1 to COM100 with a path count; the others
    // are reported, never misread.
    void handWrittenMappings() {
        QTemporaryDir dir;
        const QString file = dir.filePath(QStringLiteral("s.ini"));
        {
            // The block closes the file, and so flushes it, before the store reads it.
            QFile f(file);
            QVERIFY(f.open(QIODevice::WriteOnly));
            // In an INI file QSettings takes an unquoted comma as the separator of a list, so COM5
            // does not come back as one string. The quotes around COM6's path keep its comma
            // inside a single value.
            f.write("[Ports]\ncom35=/dev/ttyUSB2\nCOM036=/dev/ttyUSB3\nCOM5=/dev/odd,name\n"
                    "COM6=\"/dev/quoted,name\"\nCOM7=/dev/ttyUSB7\nCOM101=/dev/ttyUSB8\n");
        }
        const host::SettingsStore store(file);
        QCOMPARE(store.mappedPorts(), (QList<int>{6, 7}));
        QCOMPARE(store.portDevice(6), QStringLiteral("/dev/quoted,name"));
        QCOMPARE(store.portDevice(5), QString());
        const QStringList problems = store.mappingProblems();
        // Four of the six entries are reported, in the text order of their keys: COM036, COM101,
        // COM5, com35. Digits are compared as characters and capitals come before small letters,
        // which is why COM5 follows COM101 and com35 is last.
        QCOMPARE(problems.size(), 4);
        QVERIFY(problems[0].contains(QStringLiteral("[Ports] COM036 is not a port name")));
        QVERIFY(problems[1].contains(QStringLiteral("[Ports] COM101 is not a port name")));
        QVERIFY(problems[2].contains(QStringLiteral("[Ports] COM5 is ignored: its path holds a comma")));
        QVERIFY(problems[3].contains(QStringLiteral("[Ports] com35 is not a port name")));
    }

    // Serial devices outside the COM rule get the free numbers COM97 to COM100, then COM32 down,
    // in the order of their names; taken numbers and numbers whose rule device exists are skipped.
    void devicesOutsideTheRule() {
        // ttyUSB32 belongs here although ttyUSB0 follows the rule: 33 + 32 would be 65, which is
        // already in the ttyACM block, where COM66 is ttyACM1. The list is out of order on
        // purpose, so that the sorting by name shows in the numbers.
        const QStringList devices{"/dev/ttyUSB32",  "/dev/rfcomm0",      "/dev/ttyAMA0",
                                  "/dev/ttyXRUSB0", "/dev/ttyCH343USB0", "/dev/ttySC0"};
        // The taken numbers and the check for existing devices are passed in, so the result does
        // not depend on the machine the test runs on. With 98 taken, the first three names get 97,
        // 99 and 100; then COM32 is passed over and the rest get 31, 30 and 29.
        const QHash<QString, int> n = comports::numberOtherDevices(
            devices, {98}, [](const QString& d) { return d == QStringLiteral("/dev/ttyS31"); });
        QCOMPARE(n.value(QStringLiteral("/dev/rfcomm0")), 97);
        QCOMPARE(n.value(QStringLiteral("/dev/ttyAMA0")), 99);
        QCOMPARE(n.value(QStringLiteral("/dev/ttyCH343USB0")), 100);
        QCOMPARE(n.value(QStringLiteral("/dev/ttySC0")), 31); // COM32's /dev/ttyS31 exists
        QCOMPARE(n.value(QStringLiteral("/dev/ttyUSB32")), 30);
        QCOMPARE(n.value(QStringLiteral("/dev/ttyXRUSB0")), 29);
        // The same devices give the same numbers, in whatever order the system lists them.
        QStringList reversed = devices;
        std::reverse(reversed.begin(), reversed.end());
        QCOMPARE(comports::numberOtherDevices(reversed, {98},
                                              [](const QString& d) { return d == QStringLiteral("/dev/ttyS31"); }),
                 n);
    }

    // A settings write that fails is said once (tooltip, standard error, log), not lost silently;
    // a write that succeeds again re-arms it.
    void settingsWriteFailureIsSaid() {
        QTemporaryDir dir;
        // A folder where the file should be: no user, root included, can write it.
        QFile blocker(dir.filePath(QStringLiteral("file")));
        QVERIFY(blocker.open(QIODevice::WriteOnly));
        blocker.close();
        // The path leads through a regular file as if it were a folder, so the settings file can
        // be neither found nor created.
        host::SettingsStore broken(dir.filePath(QStringLiteral("file/settings.ini")));
        QStringList said;
        broken.onWriteFailure([&](const QString& reason) { said << reason; });
        QVERIFY(!broken.writeInt(host::SettingsStore::kAutoSave, 1));
        QVERIFY(!broken.writeString(host::SettingsStore::kSaveFileName, QStringLiteral("x")));
        // Two writes failed, but the second one adds no message, so the single text names
        // AutoSave, the first setting that was refused.
        QCOMPARE(said.size(), 1);
        QVERIFY(said[0].startsWith(QStringLiteral("the setting AutoSave could not be saved to ")));

        // In the window: Auto Save's write fails (the settings file is a folder); the status
        // line's tooltip says so.
        WindowFixture f;
        // The folder has to stand in the file's place before open(), because the window reads its
        // settings while it starts.
        QVERIFY(QDir().mkpath(f.settingsFile()));
        app::TfrmModule& w = f.open();
        // setChecked changes the box but sends no mouse event, so the handler for the mouse button
        // is called by hand afterwards, when the box already has its new state.
        control<ui::MouseCheckBox>(w, "cbxAutoSave")->setChecked(true);
        w.cbxAutoSaveMouseUp();
        // The folder cannot be read as settings either: said at start, and no write goes to it.
        QVERIFY2(control<ui::Panel>(w, "pnMsg")
                     ->toolTip()
                     .startsWith(QStringLiteral("the setting AutoSave was not saved: the settings "
                                                "cannot be used")),
                 qPrintable(control<ui::Panel>(w, "pnMsg")->toolTip()));
        // One message in all: the failed Auto Save changes the tooltip but does not add a second
        // message to the one from the start.
        QCOMPARE(f.messages.size(), 1);
        QVERIFY2(f.messages[0].contains(f.settingsFile() + QStringLiteral(" is not a regular file (a folder)")),
                 qPrintable(f.messages[0]));
    }

    // What start-up restores from the settings store.
    void restore_data() {
        QTest::addColumn<QVariantMap>("stored");
        QTest::addColumn<bool>("customFile");
        QTest::addColumn<bool>("autoSave");
        QTest::addColumn<int>("portIndex");
        QTest::newRow("nothing stored") << QVariantMap{} << false << false << 0;
        QTest::newRow("all three") << QVariantMap{{"SaveFileNameU", "/tmp/x/log.txt"},
                                                  {"AutoSave", 1},
                                                  {"ComPortItemIndex", 1}}
                                   << true << true << 1;
        // Just the value 1 turns Auto Save on; another number, such as 2, counts as off.
        QTest::newRow("AutoSave 2") << QVariantMap{{"AutoSave", 2}} << false << false << 0;
        // The list has two entries, so index 5 chooses nothing and the box stays at -1. It is not
        // moved to the nearest entry.
        QTest::newRow("index outside the list") << QVariantMap{{"ComPortItemIndex", 5}} << false << false << -1;
        // The list changed since: the name, still listed, chooses the port; gone, the index does.
        QTest::newRow("name still listed")
            << QVariantMap{{"ComPortItemIndex", 5}, {"ComPortName", "COM3"}} << false << false << 1;
        QTest::newRow("name no longer listed")
            << QVariantMap{{"ComPortItemIndex", 0}, {"ComPortName", "COM56"}} << false << false << 0;
        // This row and the next show the order of restoring: file name, Auto Save, port. A value
        // of the wrong type ends it there, so a list as file name leaves all three at their
        // defaults, though AutoSave and the index are both stored as 1. With "yes" for AutoSave
        // the file name has already been restored, and the port index stays 0.
        QTest::newRow("file name of the wrong type")
            << QVariantMap{{"SaveFileNameU", QStringList{"a", "b"}}, {"AutoSave", 1}, {"ComPortItemIndex", 1}} << false
            << false << 0;
        QTest::newRow("AutoSave of the wrong type")
            << QVariantMap{{"SaveFileNameU", "/tmp/x/log.txt"}, {"AutoSave", "yes"}, {"ComPortItemIndex", 1}} << true
            << false << 0;
    }
    void restore() {
        QFETCH(QVariantMap, stored);
        QFETCH(bool, customFile);
        QFETCH(bool, autoSave);
        QFETCH(int, portIndex);
        WindowFixture f;
        {
            // The settings object writes its values to disk when it is destroyed at the end of
            // this block, before the window opens the same file.
            QSettings s(f.settingsFile(), QSettings::IniFormat);
            for (auto it = stored.begin(); it != stored.end(); ++it) s.setValue(it.key(), it.value());
        }
        app::TfrmModule& w = f.open(false);
        QCOMPARE(control<QComboBox>(w, "cmbCOM")->count(), 2);
        QCOMPARE(control<QLineEdit>(w, "edFile")->text(),
                 customFile ? QStringLiteral("/tmp/x/log.txt") : f.home() + "/QuaviUtility.txt");
        // The folder stays the home folder also in the rows that restore /tmp/x/log.txt; it does
        // not follow the restored file name.
        QCOMPARE(w.logFileFolder(), f.home() + "/");
        QCOMPARE(control<ui::MouseCheckBox>(w, "cbxAutoSave")->isChecked(), autoSave);
        QCOMPARE(control<QComboBox>(w, "cmbCOM")->currentIndex(), portIndex);
        // The four boxes start checked whatever is stored, and the window starts with no reading
        // under way and no tag selected.
        for (QCheckBox* c : {control<QCheckBox>(w, "chk01"), control<QCheckBox>(w, "chk02"),
                             control<QCheckBox>(w, "chk03"), control<QCheckBox>(w, "chk04")})
            QVERIFY(c->isChecked());
        QVERIFY(!w.reading());
        QVERIFY(!w.view().tagSelected());
    }

    // Opening the port list discovers the ports again: a mapping added meanwhile is listed, the
    // choice is kept, and each entry's tooltip names what stands behind it.
    void listFollowsTheSystem() {
        WindowFixture f;
        app::TfrmModule& w = f.open();
        control<QComboBox>(w, "cmbCOM")->setCurrentIndex(1);
        QCOMPARE(control<QComboBox>(w, "cmbCOM")->currentText(), QStringLiteral("COM3"));
        QCOMPARE(control<QComboBox>(w, "cmbCOM")->toolTip(), QStringLiteral("/dev/ttyS2"));

        // A second store on the window's own settings file acts as another program that changes
        // the mappings while the window is open.
        host::SettingsStore store(f.settingsFile());
        store.setPortDevice(42, QStringLiteral("/dev/serial/by-id/usb-FTDI_FT232R-if00-port0"));
        store.setPortDevice(77, QStringLiteral("/dev/pts/9"));
        store.setSimulatorOwner(77, {12345, 678});
        // The ports also have to be among the names that discovery finds, so each addition is made
        // in two places: the mapping and the name.
        f.deviceNames << QStringLiteral("COM42") << QStringLiteral("COM77");
        // Showing the popup starts the new discovery; hiding it again lets the next step open it
        // afresh.
        control<QComboBox>(w, "cmbCOM")->showPopup();
        control<QComboBox>(w, "cmbCOM")->hidePopup();
        // The list is now COM1, COM3, COM42, COM77, so index 2 below is COM42 and index 3 is
        // COM77, whose stored simulator owner adds the second line to its tooltip.
        QCOMPARE(control<QComboBox>(w, "cmbCOM")->count(), 4);
        QCOMPARE(control<QComboBox>(w, "cmbCOM")->currentText(), QStringLiteral("COM3"));
        QCOMPARE(control<QComboBox>(w, "cmbCOM")->itemData(2, Qt::ToolTipRole).toString(),
                 QStringLiteral("/dev/serial/by-id/usb-FTDI_FT232R-if00-port0"));
        QCOMPARE(control<QComboBox>(w, "cmbCOM")->itemData(3, Qt::ToolTipRole).toString(),
                 QStringLiteral("/dev/pts/9\nsimulated reader"));
        control<QComboBox>(w, "cmbCOM")->setCurrentIndex(2);
        QCOMPARE(control<QComboBox>(w, "cmbCOM")->toolTip(),
                 QStringLiteral("/dev/serial/by-id/usb-FTDI_FT232R-if00-port0"));

        // A choice that is gone stays chosen, in its place, marked as missing; it never becomes
        // another port unseen.
        f.deviceNames = QStringList{QStringLiteral("COM1"), QStringLiteral("COM77")};
        store.removePort(42);
        control<QComboBox>(w, "cmbCOM")->showPopup();
        control<QComboBox>(w, "cmbCOM")->hidePopup();
        QCOMPARE(control<QComboBox>(w, "cmbCOM")->currentText(), QStringLiteral("COM42"));
        QCOMPARE(control<QComboBox>(w, "cmbCOM")->currentIndex(), 1);
        QCOMPARE(control<QComboBox>(w, "cmbCOM")->count(), 3);
        QCOMPARE(control<QComboBox>(w, "cmbCOM")->toolTip(),
                 QStringLiteral("COM42 is missing: no device stands behind it now"));
        QCOMPARE(control<QComboBox>(w, "cmbCOM")->itemData(1, Qt::ForegroundRole).value<QColor>(), QColor(Qt::gray));
        // Once it is back, it is an ordinary entry again.
        store.setPortDevice(42, QStringLiteral("/dev/ttyUSB9"));
        // The name is added behind COM77 and the device path is a new one; the choice is still
        // found by its name, and the tooltip shows the new path.
        f.deviceNames << QStringLiteral("COM42");
        control<QComboBox>(w, "cmbCOM")->showPopup();
        control<QComboBox>(w, "cmbCOM")->hidePopup();
        QCOMPARE(control<QComboBox>(w, "cmbCOM")->currentText(), QStringLiteral("COM42"));
        QCOMPARE(control<QComboBox>(w, "cmbCOM")->toolTip(), QStringLiteral("/dev/ttyUSB9"));
    }

    // An adapter with a stable link is entered under it.
    void stableLinksAreOffered() {
        QTemporaryDir dir;
        // The tooltip puts the device path first and then one line each for the description, the
        // maker and the serial number.
        const PortEntry e{33,
                          QStringLiteral("/dev/serial/by-id/usb-Prolific-port0"),
                          QStringLiteral("USB-Serial Controller"),
                          QStringLiteral("Prolific"),
                          QStringLiteral("A1B2"),
                          false};
        QCOMPARE(PortToolTip(e),
                 QStringLiteral("/dev/serial/by-id/usb-Prolific-port0\nUSB-Serial Controller\nProlific\n"
                                "serial number A1B2"));
        host::SettingsStore store(dir.filePath(QStringLiteral("s.ini")));
        store.setPortDevice(5, QStringLiteral("/dev/ttyUSB7"));
        // The folder given here holds nothing but the store's own file, so there is no link to
        // find and the mapped path comes back just as it was stored.
        const QList<PortEntry> mapped = SystemPorts(store, false, dir.path());
        QCOMPARE(mapped.size(), 1);
        QCOMPARE(mapped[0].number, 5);
        QCOMPARE(mapped[0].device, QStringLiteral("/dev/ttyUSB7"));
    }

    // The reason of a refused open reaches the status line's tooltip, the status text stays.
    void openFailureReasonInTheTooltip() {
        WindowFixture f;
        // The test port refuses to open and gives the text for EACCES as its reason, so no real
        // device or missing permission is needed.
        f.port.setOpenable(false);
        f.port.setOpenFailure(OpenFailureText(EACCES, QStringLiteral("/dev/ttyUSB0")));
        app::TfrmModule& w = f.open();
        QCOMPARE(w.runner().ExecuteCommand("V"), 0);
        QCOMPARE(control<ui::Panel>(w, "pnMsg")->caption(), QStringLiteral("COM Port Open Error !"));
        QVERIFY(control<ui::Panel>(w, "pnMsg")->toolTip().contains(QStringLiteral("dialout")));
        // The same window recovers without a restart: the next command returns 1, and the old
        // reason must leave the tooltip, or it would seem to belong to the successful open.
        f.port.setOpenable(true);
        QCOMPARE(w.runner().ExecuteCommand("V"), 1);
        QCOMPARE(control<ui::Panel>(w, "pnMsg")->toolTip(), QString());
    }

    void openFailureTexts_data() {
        QTest::addColumn<int>("error");
        QTest::addColumn<QString>("text");
        // This must be the same path that openFailureTexts passes to OpenFailureText, since the
        // expected texts are built from it.
        const QString d = QStringLiteral("/dev/ttyUSB0");
        QTest::newRow("missing") << ENOENT << "no such device: " + d + " (unplugged? is the COM mapping right?)";
        // ENOENT and ENODEV get the same text: for the user, a device node that is missing and one
        // with no hardware behind it call for the same checks.
        QTest::newRow("gone") << ENODEV << "no such device: " + d + " (unplugged? is the COM mapping right?)";
        QTest::newRow("permission") << EACCES
                                    << "permission denied on " + d +
                                           ": add the user to the group dialout (sudo adduser $USER dialout) and log "
                                           "in again";
        QTest::newRow("busy") << EBUSY << d + " is in use by another program";
        QTest::newRow("not serial") << ENOTTY << "not a serial device: " + d;
    }
    void openFailureTexts() {
        QFETCH(int, error);
        QFETCH(QString, text);
        QCOMPARE(OpenFailureText(error, QStringLiteral("/dev/ttyUSB0")), text);
    }

    void noEntryMeansPortOne() {
        WindowFixture f;
        // The temporary QSettings object ends with this statement and so writes its value before
        // the window is opened.
        QSettings(f.settingsFile(), QSettings::IniFormat).setValue("ComPortItemIndex", 5);
        app::TfrmModule& w = f.open();
        QCOMPARE(control<QComboBox>(w, "cmbCOM")->currentText(), QString());
        // The command's result is left aside; what counts is the device that the port was asked to
        // open. With no entry chosen that is COM1, by rule /dev/ttyS0.
        w.runner().ExecuteCommand("V");
        QCOMPARE(f.port.lastDevice(), QStringLiteral("/dev/ttyS0"));
    }
};

QUAVI_WIDGET_TEST_MAIN(TestSettingsDiscovery)
#include "tst_settings_discovery.moc"
