// The termios backend on a pseudo-terminal: the line it sets up, whatever state the port was
// left in, and the UUCP lock files that other serial programs honour.
#include "link/termios_serial_port.h"

#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

#include <fcntl.h>
#include <termios.h>
#include <unistd.h>

namespace {
// A pseudo-terminal pair; the test keeps a descriptor of the device to look at its line.
struct Pty {
    // Both descriptors stay -1 until they are opened, so the destructor closes just what exists. A
    // test checks held to learn whether the whole setup worked.
    int master = -1;
    int held = -1;
    QString path;
    // The device can be opened only after grantpt and unlockpt. O_NOCTTY keeps the terminal from
    // becoming the controlling terminal of the test process.
    Pty() {
        master = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
        if (master < 0 || grantpt(master) != 0 || unlockpt(master) != 0) return;
        path = QString::fromLocal8Bit(ptsname(master));
        held = ::open(ptsname(master), O_RDWR | O_NOCTTY | O_CLOEXEC);
    }
    ~Pty() {
        if (held >= 0) ::close(held);
        if (master >= 0) ::close(master);
    }
    // Asks the kernel each time, through the test's own descriptor, so it shows what the port
    // object has done to the line and still works after the port is closed.
    termios line() const {
        termios t{};
        tcgetattr(held, &t);
        return t;
    }
};

QByteArray readAll(const QString& file) {
    QFile f(file);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray("<none>");
}

// QVERIFY leaves only this helper when it fails; the calling test is marked as failed but runs on.
void writeFile(const QString& file, const QByteArray& content) {
    QFile f(file);
    QVERIFY(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
    f.write(content);
}

// The process id of a process that has ended.
qint64 deadPid() {
    QProcess p;
    p.start(QStringLiteral("true"));
    p.waitForFinished();
    return p.processId() > 0 ? p.processId() : 999999;
}
} // namespace

class TestTermiosPort : public QObject {
    Q_OBJECT
private slots:
    void lineLeftWithHandshakingIsMadeRaw() {
        Pty pty;
        QVERIFY(pty.held >= 0);
        termios left = pty.line();
        // Spoils the line as another program might leave it: hardware and software handshaking,
        // two stop bits, translated line ends, echo and line editing, with the receiver off.
        left.c_cflag |= CRTSCTS | CSTOPB | HUPCL;
        left.c_cflag &= ~tcflag_t(CLOCAL | CREAD);
        left.c_iflag |= IXON | IXOFF | IXANY | ICRNL | INLCR | ISTRIP;
        left.c_oflag |= OPOST | ONLCR;
        left.c_lflag |= ICANON | ECHO | ISIG | IEXTEN;
        QCOMPARE(tcsetattr(pty.held, TCSANOW, &left), 0);
        // The state is read back because tcsetattr reports success even when it could make just
        // some of the changes. The comparison after close() has to use what the terminal really
        // kept.
        const termios before = pty.line();
        // What a pseudo-terminal keeps of that state (it has no parity of its own).
        QVERIFY(before.c_iflag & IXON);
        QVERIFY(before.c_cflag & CSTOPB);
        QVERIFY(before.c_cflag & CRTSCTS);

        TermiosSerialPort port(QString{});
        QVERIFY(port.open(pty.path));
        // The "e" for even parity cannot be checked on a pseudo-terminal, so the checks below
        // cover the other parts: 9600 as B9600, 8 as CS8, 1 as CSTOPB cleared.
        QVERIFY(port.applyLineSetting(QStringLiteral("9600,e,8,1")));
        const termios t = pty.line();
        QCOMPARE(t.c_cflag & CRTSCTS, tcflag_t(0));
        QCOMPARE(t.c_cflag & CSTOPB, tcflag_t(0));
        QCOMPARE(t.c_cflag & CSIZE, tcflag_t(CS8));
        // Both bits must be set: CLOCAL ignores the modem control lines and CREAD turns the
        // receiver on. The mask on the left side would let one of them alone fail the comparison.
        QCOMPARE(t.c_cflag & (CLOCAL | CREAD), tcflag_t(CLOCAL | CREAD));
        QCOMPARE(t.c_iflag & (IXON | IXOFF | IXANY | ICRNL | INLCR | ISTRIP), tcflag_t(0));
        QCOMPARE(t.c_oflag & OPOST, tcflag_t(0));
        QCOMPARE(t.c_lflag & (ICANON | ECHO | ISIG | IEXTEN), tcflag_t(0));
        // With VMIN and VTIME both 0, a read returns at once with whatever has arrived, even if
        // that is nothing.
        QCOMPARE(t.c_cc[VMIN], cc_t(0));
        QCOMPARE(t.c_cc[VTIME], cc_t(0));
        QCOMPARE(cfgetospeed(&t), speed_t(B9600));

        // A rate the port cannot take leaves the line raw.
        QVERIFY(!port.applyLineSetting(QStringLiteral("1200,n,8,1")));
        QCOMPARE(pty.line().c_iflag & IXON, tcflag_t(0));

        port.close();
        // Closing puts back the line as it was before open(), handshaking included, so the next
        // program finds its own settings.
        const termios after = pty.line();
        QCOMPARE(after.c_cflag, before.c_cflag);
        QCOMPARE(after.c_iflag, before.c_iflag);
        QCOMPARE(after.c_oflag, before.c_oflag);
        QCOMPARE(after.c_lflag, before.c_lflag);
    }

    // What a lock file's content names: text (HDB's ten digits and a newline, or fewer) or a
    // binary number of four bytes, also when its bytes read as digits.
    void lockFileOwner_data() {
        QTest::addColumn<QByteArray>("content");
        QTest::addColumn<qint64>("owner"); // 0: none
        // Copies the number in the machine's own byte order. On a little-endian machine 0x3132 is
        // stored as the bytes 32 31 00 00, which read as "21", and 0x322031 as 31 20 32 00, which
        // read as "1 2".
        const auto binary = [](std::int32_t pid) { return QByteArray(reinterpret_cast<const char*>(&pid), 4); };
        QTest::newRow("HDB text") << QByteArray("      1234\n") << qint64(1234);
        QTest::newRow("short text") << QByteArray("77\n") << qint64(77);
        QTest::newRow("binary") << binary(4000000) << qint64(4000000);
        QTest::newRow("binary reading as \"21\"") << binary(0x3132) << qint64(0x3132);
        QTest::newRow("binary reading as \"1 2\"") << binary(0x322031) << qint64(0x322031);
        // Four digits are text: a binary process id always has a zero byte (ids stay below 2^22).
        QTest::newRow("four digits") << QByteArray("1234") << qint64(1234);
        QTest::newRow("zero") << QByteArray("         0\n") << qint64(0);
        QTest::newRow("negative binary") << binary(-5) << qint64(0);
        QTest::newRow("words") << QByteArray("hello\n") << qint64(0);
        QTest::newRow("empty") << QByteArray() << qint64(0);
    }
    void lockFileOwner() {
        QFETCH(QByteArray, content);
        QFETCH(qint64, owner);
        // An empty result is turned into 0, so the rows for zero, a negative number, words and an
        // empty file all expect 0.
        QCOMPARE(LockFileOwner(content).value_or(0), owner);
    }

    void uucpLock_data() {
        QTest::addColumn<QString>("existing"); // what the lock file holds before the open
        QTest::addColumn<bool>("opens");
        QTest::newRow("none") << QString() << true;
        QTest::newRow("live owner") << QStringLiteral("live") << false;
        QTest::newRow("live owner, binary") << QStringLiteral("live-binary") << false;
        // A lock with this process's own id also refuses the open, so two port objects in one
        // program cannot share a device.
        QTest::newRow("this program") << QStringLiteral("self") << false;
        QTest::newRow("owner gone") << QStringLiteral("dead") << true;
        QTest::newRow("no process id") << QStringLiteral("garbage") << true;
    }
    void uucpLock() {
        QFETCH(QString, existing);
        QFETCH(bool, opens);
        Pty pty;
        QTemporaryDir lockDir;
        TermiosSerialPort port(lockDir.path());
        const QString lock = port.lockFileFor(pty.path);
        // The name drops "/dev/" (five characters) and turns slashes into underscores: /dev/pts/7
        // gives LCK..pts_7.
        QCOMPARE(lock, lockDir.filePath(QStringLiteral("LCK..") + pty.path.mid(5).replace(u'/', u'_')));

        QProcess owner;
        // Both live rows need a process that really runs while the port is opened. Its id is known
        // only once it has started, hence the wait.
        if (existing.startsWith(u"live")) {
            owner.start(QStringLiteral("sleep"), {QStringLiteral("30")});
            QVERIFY(owner.waitForStarted());
        }
        QByteArray before;
        if (existing == u"live") before = QByteArray::number(owner.processId()).rightJustified(10, ' ') + "\n";
        if (existing == u"live-binary") {
            const std::int32_t pid = std::int32_t(owner.processId());
            before = QByteArray(reinterpret_cast<const char*>(&pid), 4);
        }
        if (existing == u"self") before = QByteArray::number(getpid()).rightJustified(10, ' ') + "\n";
        if (existing == u"dead") before = QByteArray::number(deadPid()).rightJustified(10, ' ') + "\n";
        if (existing == u"garbage") before = "hello\n";
        // For the row without a lock file nothing is written, so open() meets an empty folder.
        if (!before.isEmpty()) writeFile(lock, before);

        QCOMPARE(port.open(pty.path), opens);
        if (opens) {
            // A lock that no longer counts is replaced by one with this process's id,
            // right-aligned to ten characters and ended by a newline; close() removes it.
            QCOMPARE(readAll(lock), QByteArray::number(getpid()).rightJustified(10, ' ') + "\n");
            port.close();
            QVERIFY(!QFile::exists(lock));
        } else {
            QCOMPARE(readAll(lock), before); // another owner's lock is left alone
        }
        if (owner.state() != QProcess::NotRunning) {
            owner.kill();
            owner.waitForFinished();
        }
    }

    void lockFollowsLinks() {
        Pty pty;
        QTemporaryDir dir;
        const QString link = dir.filePath(QStringLiteral("usb-FTDI_Serial-if00-port0"));
        QVERIFY(QFile::link(pty.path, link));
        TermiosSerialPort a(dir.path());
        TermiosSerialPort b(dir.path());
        // The link is resolved before the lock is named. Otherwise the two names of one device
        // would give two lock files, and the second open below would not be refused.
        QCOMPARE(a.lockFileFor(link), b.lockFileFor(pty.path));
        QVERIFY(a.open(link));
        QVERIFY(!b.open(pty.path));
        a.close();
        QVERIFY(b.open(pty.path));
    }

    // A system without the lock folder can still use its ports: the open succeeds although no lock
    // can be written.
    void noLockFolderNoLock() {
        Pty pty;
        TermiosSerialPort port(QStringLiteral("/nonexistent/lock"));
        QVERIFY(port.open(pty.path));
    }
};

// The application object without a GUI is enough here, as the tests need processes and files but
// no window. The moc file is included below because the test class is defined in this source file.
QTEST_GUILESS_MAIN(TestTermiosPort)
#include "tst_termios_port.moc"
