// A reconnect resumes only on the device its run started with, and a port held by another program
// under any of its names is left alone: real pseudo-terminals, a sysfs of the test's own, lock
// files under every name, and the link on the virtual clock.
#include "host/settings_store.h"
#include "host/virtual_host.h"
#include "link/com_port_map.h"
#include "link/device_identity.h"
#include "link/port_discovery.h"
#include "link/serial_link.h"
#include "link/termios_serial_port.h"
#include "support/line_support.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QRandomGenerator>
#include <QTemporaryDir>
#include <QTest>

#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {
// A pseudo-terminal whose other side the test holds, as socat or a test rig makes one.
struct Pty {
    int master = -1;
    QString path;
    Pty() {
        master = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
        if (master < 0 || grantpt(master) != 0 || unlockpt(master) != 0) return;
        path = QString::fromLocal8Bit(ptsname(master));
    }
    ~Pty() { hangUp(); }
    void hangUp() {
        if (master >= 0) ::close(master);
        master = -1;
    }
    // What the utility wrote into this terminal so far.
    QByteArray received() const {
        QByteArray out;
        pollfd p{master, POLLIN, 0};
        char buffer[256];
        while (master >= 0 && ::poll(&p, 1, 0) == 1 && (p.revents & POLLIN)) {
            const ssize_t n = ::read(master, buffer, sizeof buffer);
            if (n <= 0) break;
            out.append(buffer, int(n));
        }
        return out;
    }
};

// A USB adapter in a sysfs of the test's own: class/tty/<name>/device leads into its interface.
void addUsbAdapter(const QString& sys, const QString& name, const QString& usbPort, const QByteArray& vendor,
                   const QByteArray& product, const QByteArray& serial) {
    const QString device = sys + QStringLiteral("/devices/usb1/") + usbPort;
    const QString port = device + u'/' + usbPort + QStringLiteral(":1.0/") + name;
    QDir().mkpath(port);
    writeFile(device + QStringLiteral("/idVendor"), vendor + '\n');
    writeFile(device + QStringLiteral("/idProduct"), product + '\n');
    if (!serial.isEmpty()) writeFile(device + QStringLiteral("/serial"), serial + '\n');
    QDir().mkpath(sys + QStringLiteral("/class/tty/") + name);
    QFile::remove(sys + QStringLiteral("/class/tty/") + name + QStringLiteral("/device"));
    QVERIFY(QFile::link(port, sys + QStringLiteral("/class/tty/") + name + QStringLiteral("/device")));
}

qint64 deadPid() {
    QProcess p;
    p.start(QStringLiteral("true"));
    p.waitForFinished();
    return p.processId() > 0 ? p.processId() : 999999;
}

// The link on the virtual clock with the real termios port, COM9 leading wherever the test says.
struct RealPortLink {
    host::VirtualHost host;
    QTemporaryDir lockDir;
    TermiosSerialPort port{lockDir.path()};
    QString device;
    SerialLink link{host, port, [this](int) { return device; }};
};
} // namespace

class TestDeviceSafety : public QObject {
    Q_OBJECT
private slots:
    // A pseudo-terminal mapped by hand goes away; the next program's terminal gets its number.
    // The run waits and says why; nothing reaches that terminal.
    void reusedPseudoTerminalIsNotReopened() {
        RealPortLink r;
        auto first = std::make_unique<Pty>();
        r.device = first->path;
        QVERIFY(r.link.CommOpen(9, QStringLiteral("115200,n,8,1")));
        r.link.startRun();
        r.link.CommClose();
        first.reset();
        // The system hands out the lowest free number: the next terminal takes the same one.
        std::vector<std::unique_ptr<Pty>> others;
        while (others.size() < 8 && (others.empty() || others.back()->path != r.device))
            others.push_back(std::make_unique<Pty>());
        if (others.back()->path != r.device) QSKIP("the system gave the terminal's number to another test meanwhile");
        Pty& stranger = *others.back();

        QVERIFY(!r.link.reopenRun());
        QVERIFY(!r.link.isOpen());
        QVERIFY2(r.link.openFailure().startsWith(QStringLiteral("a different device is on ") + r.device),
                 qPrintable(r.link.openFailure()));
        QCOMPARE(r.link.CommTransact("A0"), 0);
        QCOMPARE(stranger.received(), QByteArray());
    }

    // The simulated reader's stable link leads through its own descriptor (/proc/<pid>/fd/<n>):
    // the same process may bring a new terminal back behind it; the run resumes there.
    void terminalOfAKnownOwnerComesBack() {
        QTemporaryDir dir;
        auto first = std::make_unique<Pty>();
        const int held = ::open(first->path.toLocal8Bit().constData(), O_RDWR | O_NOCTTY | O_CLOEXEC);
        QVERIFY(held >= 0);
        const QString link = dir.filePath(QStringLiteral("reader"));
        QVERIFY(QFile::link(QStringLiteral("/proc/%1/fd/%2").arg(getpid()).arg(held), link));
        const DeviceIdentity before = IdentifyDevice(link);
        QCOMPARE(before.kind, DeviceIdentity::Kind::PseudoTerminal);
        QCOMPARE(before.ownerPid, qint64(getpid()));

        RealPortLink r;
        r.device = link;
        QVERIFY(r.link.CommOpen(9, QStringLiteral("115200,n,8,1")));
        r.link.startRun();
        r.link.CommClose();
        // Vanish: the terminal closes; return: a new one behind the same descriptor number.
        ::close(held);
        first.reset();
        QVERIFY(!r.link.reopenRun()); // the gap: nothing behind the link
        QVERIFY(r.link.openFailure().startsWith(QStringLiteral("no such device")));
        Pty second;
        const int fd = ::open(second.path.toLocal8Bit().constData(), O_RDWR | O_NOCTTY | O_CLOEXEC);
        QVERIFY(fd >= 0);
        if (fd != held) {
            QCOMPARE(::dup2(fd, held), held);
            ::close(fd);
        }
        QVERIFY2(r.link.reopenRun(), qPrintable(r.link.openFailure()));
        QCOMPARE(r.link.openFailure(), QString());
        r.link.CommClose();
        ::close(held);
    }

    // A USB adapter is the one the run started with by its vendor, product and serial number
    // (without a serial number, by the USB port it sits in); any other device by its node.
    void usbAndFixedIdentities_data() {
        QTest::addColumn<QString>("startNode");
        QTest::addColumn<QString>("laterNode");
        QTest::addColumn<bool>("same");
        QTest::newRow("adapter re-enumerated under another node") << "ttyUSB0"
                                                                  << "ttyUSB3" << true;
        QTest::newRow("another adapter on the same node") << "ttyUSB0"
                                                          << "ttyUSB1" << false;
        QTest::newRow("same model, another serial number") << "ttyUSB0"
                                                           << "ttyUSB4" << false;
        QTest::newRow("no serial number, same USB port") << "ttyACM0"
                                                         << "ttyACM1" << true;
        QTest::newRow("no serial number, another USB port") << "ttyACM0"
                                                            << "ttyACM2" << false;
        QTest::newRow("built-in port, same node") << "ttyS0"
                                                  << "ttyS0" << true;
        QTest::newRow("built-in port, another node") << "ttyS0"
                                                     << "ttyAMA0" << false;
        QTest::newRow("built-in port, now a USB adapter") << "ttyS0"
                                                          << "ttyUSB1" << false;
    }
    void usbAndFixedIdentities() {
        QFETCH(QString, startNode);
        QFETCH(QString, laterNode);
        QFETCH(bool, same);
        QTemporaryDir root;
        const QString sys = root.filePath(QStringLiteral("sys"));
        const QString dev = root.filePath(QStringLiteral("dev"));
        QDir().mkpath(dev);
        for (const char* n :
             {"ttyUSB0", "ttyUSB1", "ttyUSB3", "ttyUSB4", "ttyACM0", "ttyACM1", "ttyACM2", "ttyS0", "ttyAMA0"})
            writeFile(dev + u'/' + QLatin1String(n), {});
        addUsbAdapter(sys, QStringLiteral("ttyUSB0"), QStringLiteral("1-1"), "0403", "6001", "A10K1ABC");
        addUsbAdapter(sys, QStringLiteral("ttyUSB3"), QStringLiteral("1-2"), "0403", "6001", "A10K1ABC");
        addUsbAdapter(sys, QStringLiteral("ttyUSB1"), QStringLiteral("1-3"), "067b", "2303", "");
        addUsbAdapter(sys, QStringLiteral("ttyUSB4"), QStringLiteral("1-4"), "0403", "6001", "A10K9XYZ");
        addUsbAdapter(sys, QStringLiteral("ttyACM0"), QStringLiteral("1-5"), "2341", "0043", "");
        addUsbAdapter(sys, QStringLiteral("ttyACM1"), QStringLiteral("1-5"), "2341", "0043", "");
        addUsbAdapter(sys, QStringLiteral("ttyACM2"), QStringLiteral("1-6"), "2341", "0043", "");
        const IdentitySources sources{sys, root.filePath(QStringLiteral("by-id"))};
        const DeviceIdentity start = IdentifyDevice(dev + u'/' + startNode, sources);
        const DeviceIdentity later = IdentifyDevice(dev + u'/' + laterNode, sources);
        QCOMPARE(start.kind, startNode.startsWith(QStringLiteral("ttyS")) ? DeviceIdentity::Kind::Fixed
                                                                          : DeviceIdentity::Kind::Usb);
        const QString why = DifferentDevice(start, later);
        QCOMPARE(why.isEmpty(), same);
        if (!same) QVERIFY2(why.startsWith(QStringLiteral("a different device is on ") + later.node), qPrintable(why));
        // Nothing at the path is not "different": the open gives its own reason.
        QCOMPARE(DifferentDevice(start, IdentifyDevice(dev + QStringLiteral("/ttyUSB9"), sources)), QString());
    }

    // minicom given a by-id link locks under that link's name and takes no flock: the port is
    // in use, whatever name this program reaches it by.
    void lockUnderAnyNameIsHonoured_data() {
        QTest::addColumn<QString>("lockedName");
        QTest::newRow("the link's name") << QStringLiteral("usb-FTDI_FT232R_A10K1ABC-if00-port0");
        QTest::newRow("the node's name") << QStringLiteral("NODE");
    }
    void lockUnderAnyNameIsHonoured() {
        QFETCH(QString, lockedName);
        Pty pty;
        QTemporaryDir dir;
        const QString link = dir.filePath(QStringLiteral("usb-FTDI_FT232R_A10K1ABC-if00-port0"));
        QVERIFY(QFile::link(pty.path, link));
        QTemporaryDir lockDir;
        QProcess owner;
        owner.start(QStringLiteral("sleep"), {QStringLiteral("30")});
        QVERIFY(owner.waitForStarted());
        const QString name = lockedName == u"NODE" ? QFileInfo(pty.path).fileName() : lockedName;
        const QString lock = lockDir.filePath(QStringLiteral("LCK..") + name);
        writeFile(lock, QByteArray::number(owner.processId()).rightJustified(10, ' ') + '\n');

        TermiosSerialPort port(lockDir.path());
        QVERIFY(port.lockFilesFor(link).contains(lock));
        QVERIFY(!port.open(link));
        QVERIFY2(port.openFailure().contains(
                     QStringLiteral("in use by another program: sleep (process %1").arg(owner.processId())),
                 qPrintable(port.openFailure()));
        owner.kill();
        owner.waitForFinished();
        // Its owner gone, the lock is stale: removed, and the port opens under this program's own lock.
        QVERIFY(port.open(link));
        QVERIFY(!QFile::exists(lock));
        QVERIFY(QFile::exists(port.lockFileFor(link)));
        port.close();
    }

    // A stale lock that this user cannot remove is named with its owner and how to remove it.
    void staleLockThatCannotBeRemoved() {
        if (geteuid() == 0) QSKIP("root removes any lock file; the case needs an ordinary user");
        Pty pty;
        QTemporaryDir lockDir;
        const QString lock = lockDir.filePath(QStringLiteral("LCK..") + QFileInfo(pty.path).fileName());
        writeFile(lock, QByteArray::number(deadPid()).rightJustified(10, ' ') + '\n');
        QFile::setPermissions(lockDir.path(), QFile::ReadOwner | QFile::ExeOwner);
        TermiosSerialPort port(lockDir.path());
        const bool opened = port.open(pty.path);
        QFile::setPermissions(lockDir.path(), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        QVERIFY(!opened);
        QVERIFY2(port.openFailure().startsWith(QStringLiteral("a stale lock file %1 of user ").arg(lock)),
                 qPrintable(port.openFailure()));
        QVERIFY(port.openFailure().endsWith(QStringLiteral("remove it with \"sudo rm %1\"").arg(lock)));
    }

    // A FIFO planted under a lock's name (the lock folder is writable by all) is read without
    // waiting: the open says what is in the way instead of hanging.
    void fifoAsLockFile() {
        Pty pty;
        QTemporaryDir lockDir;
        const QString lock = lockDir.filePath(QStringLiteral("LCK..") + QFileInfo(pty.path).fileName());
        QVERIFY(::mkfifo(QFile::encodeName(lock).constData(), 0666) == 0);
        TermiosSerialPort port(lockDir.path());
        QVERIFY(!port.open(pty.path));
        QVERIFY2(port.openFailure().contains(QStringLiteral("is not a regular file (a FIFO)")),
                 qPrintable(port.openFailure()));
        QVERIFY(port.openFailure().contains(lock));
        QVERIFY(pty.received().isEmpty());
    }

    // Settings that cannot be read may have mapped COM40 anywhere: no number falls back to the
    // fixed rule (COM40 would be /dev/ttyUSB7, another program's adapter) while they are so, the
    // reason is said with the path, and the file is left as it is.
    void settingsThatCannotBeReadLeadNowhere_data() {
        QTest::addColumn<QString>("kind");
        QTest::newRow("random bytes") << QStringLiteral("random");
        QTest::newRow("a FIFO") << QStringLiteral("fifo");
        QTest::newRow("a folder") << QStringLiteral("folder");
        QTest::newRow("unreadable") << QStringLiteral("mode000");
    }
    void settingsThatCannotBeReadLeadNowhere() {
        QFETCH(QString, kind);
        if (kind == u"mode000" && geteuid() == 0) QSKIP("root reads any file; the case runs as an ordinary user");
        QTemporaryDir dir;
        const QString file = dir.filePath(QStringLiteral("QuaviUtility.ini"));
        const QByteArray encoded = QFile::encodeName(file);
        QByteArray content;
        if (kind == u"random") {
            QRandomGenerator random(27);
            for (int i = 0; i < 4096; ++i) content += char(random.bounded(256));
            writeFile(file, content);
        } else if (kind == u"fifo") {
            QVERIFY(::mkfifo(encoded.constData(), 0644) == 0);
        } else if (kind == u"folder") {
            QVERIFY(QDir().mkpath(file));
        } else {
            content = "[Ports]\nCOM40=/dev/serial/by-id/usb-the-reader\n";
            writeFile(file, content);
            QVERIFY(::chmod(encoded.constData(), 0) == 0);
        }
        host::SettingsStore store(file);
        const QString problem = store.problem();
        QVERIFY2(problem.contains(file), qPrintable(problem));
        QVERIFY(problem.startsWith(QStringLiteral("the settings cannot be used")));
        const QList<PortEntry> system{{40, QStringLiteral("/dev/ttyUSB7"), {}, {}, {}, false}};
        QCOMPARE(comports::deviceFor(40, store), QString());
        QCOMPARE(DeviceForPort(40, store, system), QString());
        QCOMPARE(DeviceForPort(75, store, {}), QString());
        QCOMPARE(store.mappingProblems(), QStringList{problem});

        host::VirtualHost host;
        TermiosSerialPort port{QString()};
        SerialLink link(host, port, [&](int n) { return DeviceForPort(n, store, system); });
        link.setNoDeviceReason([&](int) { return store.problem(); });
        QVERIFY(!link.CommOpen(40, QStringLiteral("115200,n,8,1")));
        QCOMPARE(link.openFailure(), QStringLiteral("no device for COM40: ") + problem);

        QString told;
        store.onWriteFailure([&](const QString& why) { told = why; });
        QVERIFY(!store.writeInt(host::SettingsStore::kComPortItemIndex, 3));
        QVERIFY2(told.contains(problem), qPrintable(told));
        if (kind == u"mode000") QVERIFY(::chmod(encoded.constData(), 0600) == 0);
        if (!content.isEmpty()) {
            QFile kept(file);
            QVERIFY(kept.open(QIODevice::ReadOnly));
            QCOMPARE(kept.readAll(), content);
        }
    }

    // Each failed open gives its own reason; a COM number that leads nowhere is one of them.
    void reasonsAreCurrent() {
        RealPortLink r;
        Pty pty;
        r.device = QStringLiteral("/dev/serial/by-id/usb-gone-if00-port0");
        QVERIFY(!r.link.CommOpen(39, QStringLiteral("115200,n,8,1")));
        QVERIFY(r.link.openFailure().startsWith(QStringLiteral("no such device: /dev/serial/by-id/usb-gone")));
        r.device.clear();
        QVERIFY(!r.link.CommOpen(97, QStringLiteral("115200,n,8,1")));
        QVERIFY2(r.link.openFailure().startsWith(QStringLiteral("no device for COM97")),
                 qPrintable(r.link.openFailure()));
        r.device = pty.path;
        QVERIFY(r.link.CommOpen(5, QStringLiteral("115200,n,8,1")));
        QCOMPARE(r.link.openFailure(), QString());
    }

    // The run keeps the port number and line setting it started with.
    void runKeepsItsPortAndLine() {
        host::VirtualHost host;
        QStringList opened;
        struct : SerialPort {
            QStringList* log = nullptr;
            QString setting;
            bool open(const QString& device) override {
                *log << device;
                return true;
            }
            bool applyLineSetting(const QString& s) override {
                setting = s;
                return true;
            }
            void purge(Purge) override {}
            int write(const char*, int count) override { return count; }
            int bytesWaiting() override { return 0; }
            int read(char*, int) override { return 0; }
            void close() override {}
            bool isOpen() const override { return true; }
            bool lost() const override { return false; }
            QString openFailure() const override { return {}; }
        } port;
        port.log = &opened;
        SerialLink link(host, port, [](int n) { return QStringLiteral("/nonexistent/com%1").arg(n); });
        QVERIFY(link.CommOpen(5, QStringLiteral("9600,n,8,1")));
        link.startRun();
        QVERIFY(link.reopenRun());
        QCOMPARE(opened, QStringList({QStringLiteral("/nonexistent/com5"), QStringLiteral("/nonexistent/com5")}));
        QCOMPARE(port.setting, QStringLiteral("9600,n,8,1"));
        QCOMPARE(link.openedPort(), 5);
    }
};

QTEST_GUILESS_MAIN(TestDeviceSafety)
#include "tst_device_safety.moc"
