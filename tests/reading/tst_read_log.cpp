/*
 * Checks the log of tag readings: the exact bytes of a line, the folder taken from a path, and
 * what happens to the file when it is opened, filled, cut short or lost. A run goes from
 * OpenReadLog through AppendReadLog to CloseReadLog, and each run numbers its lines from 1 while
 * adding to what the file already holds. A failed append stays in force until the run is closed,
 * and the next open begins without it. Most tests share one report and one time, so the expected
 * file can be built with FormatReadLogLine itself.
 */
#include "reading/read_log.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

#include <cerrno>
#include <csignal>
#include <sys/resource.h>

namespace {
// Appears at the end of a line as 20240305140709045: the date, the time, and the 45 milliseconds
// filled up to three digits.
const QDateTime kWhen(QDate(2024, 3, 5), QTime(14, 7, 9, 45));
const reading::TTagReport kStandard{"0000000012345678", 90, 60, "[BAT=07][SW]", "-", "-"};

// The size limit on files this process writes: a write that crosses it is cut short, as on a
// full disk (SIGXFSZ ignored, so the write returns instead).
struct FileSizeLimit {
    // The old limit is kept so that the destructor can put it back. It holds for the whole
    // process, so an object of this type should live just as long as the writes it is meant to
    // stop.
    rlimit before{};
    explicit FileSizeLimit(rlim_t bytes) {
        std::signal(SIGXFSZ, SIG_IGN);
        getrlimit(RLIMIT_FSIZE, &before);
        rlimit limited = before;
        // Only the soft limit is lowered. An ordinary process could not raise a lowered hard limit
        // again, and the destructor's call would fail.
        limited.rlim_cur = bytes;
        setrlimit(RLIMIT_FSIZE, &limited);
    }
    ~FileSizeLimit() { setrlimit(RLIMIT_FSIZE, &before); }
};

// A missing file reads as empty, the same as a file of no bytes.
QByteArray readAll(const QString& path) {
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}
} // namespace

class TestReadLog : public QObject {
    Q_OBJECT
private slots:
    void lines_data() {
        QTest::addColumn<int>("record");
        QTest::addColumn<QByteArray>("uid");
        QTest::addColumn<int>("rssi");
        QTest::addColumn<QByteArray>("di");
        QTest::addColumn<QByteArray>("t1");
        QTest::addColumn<QByteArray>("t2");
        QTest::addColumn<QByteArray>("line");
        // The last three text fields are right-aligned to 25 characters: "[BAT=07][SW]" has 12 and
        // needs 13 blanks, "-" needs 24.
        const QByteArray b13(13, ' ');
        const QByteArray b24(24, ' ');
        QTest::newRow("standard") << 1 << QByteArray("0000000012345678") << 90 << QByteArray("[BAT=07][SW]")
                                  << QByteArray("-") << QByteArray("-")
                                  << "0000000001,0000000012345678, 90, 60," + b13 + "[BAT=07][SW]," + b24 + "-," + b24 +
                                         "-,20240305140709045\r\n";
        QTest::newRow("humidity") << 12 << QByteArray("0000000012345680") << 255 << QByteArray("[BAT=03]")
                                  << QByteArray("25.43") << QByteArray("50.51%")
                                  << "0000000012,0000000012345680,255, 60," + QByteArray(17, ' ') + "[BAT=03]," +
                                         QByteArray(20, ' ') + "25.43," + QByteArray(19, ' ') +
                                         "50.51%,20240305140709045\r\n";
        // Text longer than its field is not cut: this one has 31 characters, so the line grows by
        // 6. An empty value still fills its field with 25 blanks.
        QTest::newRow("long DI, empty T1")
            << 1 << QByteArray("0000000012345683") << 78 << QByteArray("[BAT=14][SW][SENSOR][MO][START]")
            << QByteArray() << QByteArray("12AB")
            << "0000000001,0000000012345683, 78, 60,[BAT=14][SW][SENSOR][MO][START]," + QByteArray(25, ' ') + "," +
                   QByteArray(21, ' ') + "12AB,20240305140709045\r\n";
        // Blanks and control characters are removed from both ends before the fields are aligned,
        // so a stray tab or carriage return can neither shift a column nor break the line.
        QTest::newRow("blanks and controls trimmed") << 1 << QByteArray(" \t0000000012345678\x01") << 5
                                                     << QByteArray(" [SW] ") << QByteArray("\r-") << QByteArray("- ")
                                                     << "0000000001,0000000012345678,  5, 60," + QByteArray(21, ' ') +
                                                            "[SW]," + b24 + "-," + b24 + "-,20240305140709045\r\n";
    }
    void lines() {
        QFETCH(int, record);
        QFETCH(QByteArray, uid);
        QFETCH(int, rssi);
        QFETCH(QByteArray, di);
        QFETCH(QByteArray, t1);
        QFETCH(QByteArray, t2);
        QFETCH(QByteArray, line);
        const QByteArray got =
            reading::FormatReadLogLine(record, reading::TTagReport{uid, rssi, 60, di, t1, t2}, kWhen);
        QCOMPARE(got, line);
        // The length without the line end: 10 + 16 + 3 + 3 + 3 x 25 + 17 makes 124 characters, and
        // 7 commas bring it to 131.
        if (QByteArray(QTest::currentDataTag()) == "standard") QCOMPARE(got.size() - 2, 131);
    }

    void folderPart_data() {
        QTest::addColumn<QString>("path");
        QTest::addColumn<QString>("folder");
        QTest::newRow("unix") << QStringLiteral("/home/t/log.txt") << QStringLiteral("/home/t/");
        QTest::newRow("bare") << QStringLiteral("log.txt") << QString();
        // A backslash also ends a folder, and the last separator stays part of the result.
        // "C:log.txt" has no separator at all and so has no folder.
        QTest::newRow("windows") << QStringLiteral("C:\\data\\log.txt") << QStringLiteral("C:\\data\\");
        // A colon is part of a Linux file or folder name.
        QTest::newRow("colon in the name") << QStringLiteral("/home/t/a:b.txt") << QStringLiteral("/home/t/");
        QTest::newRow("colon in a folder") << QStringLiteral("/mnt/c:/log.txt") << QStringLiteral("/mnt/c:/");
        QTest::newRow("no folder") << QStringLiteral("C:log.txt") << QString();
    }
    void folderPart() {
        QFETCH(QString, path);
        QFETCH(QString, folder);
        QCOMPARE(reading::FolderPart(path), folder);
    }

    void runsAppendAndNumberFromOne() {
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("a/b/c/log.txt")); // folders made with their parents
        reading::ReadLog log;
        QCOMPARE(log.OpenReadLog(true, path), reading::ReadLog::OpenResult::Opened);
        QVERIFY(log.AppendReadLog(kStandard, kWhen));
        QVERIFY(log.AppendReadLog(kStandard, kWhen));
        // Each line is in the file as soon as it is written, before the log is closed.
        QCOMPARE(readAll(path).count("\r\n"), 2);
        log.CloseReadLog();
        // Opening the same path again keeps the two lines already there but starts the numbering
        // anew, which is why the third line carries number 1.
        QCOMPARE(log.OpenReadLog(true, path), reading::ReadLog::OpenResult::Opened);
        QVERIFY(log.AppendReadLog(kStandard, kWhen));
        log.CloseReadLog();
        // Three lines, each ended by a newline, split into four parts, the last of them empty.
        const QList<QByteArray> lines = readAll(path).split('\n');
        QCOMPARE(lines.size(), 4);
        QVERIFY(lines[0].startsWith("0000000001,"));
        QVERIFY(lines[1].startsWith("0000000002,"));
        QVERIFY(lines[2].startsWith("0000000001,"));
    }

    void openFailures() {
        QTemporaryDir dir;
        reading::ReadLog log;
        // A bare file name has no folder part and is refused with Error, while a folder that
        // cannot be made gives OpenFailed. Callers can tell the two apart.
        QCOMPARE(log.OpenReadLog(true, QStringLiteral("QuaviUtility.txt")), reading::ReadLog::OpenResult::Error);
        QVERIFY(!log.isOpen());
        QFile blocker(dir.filePath(QStringLiteral("file")));
        QVERIFY(blocker.open(QIODevice::WriteOnly));
        blocker.close();
        // A folder that cannot be made (a file stands in its place): the open fails.
        QCOMPARE(log.OpenReadLog(true, dir.filePath(QStringLiteral("file/sub/log.txt"))),
                 reading::ReadLog::OpenResult::OpenFailed);
        QVERIFY(!log.isOpen());
        // Adding to a log that is not open returns false and does nothing worse, so a caller may
        // go on after a failed open.
        QVERIFY(!log.AppendReadLog(kStandard, kWhen));
        // Without Auto Save nothing is opened and an open log is closed.
        QCOMPARE(log.OpenReadLog(true, dir.filePath(QStringLiteral("ok.txt"))), reading::ReadLog::OpenResult::Opened);
        QCOMPARE(log.OpenReadLog(false, dir.filePath(QStringLiteral("ok.txt"))), reading::ReadLog::OpenResult::NotUsed);
        QVERIFY(!log.isOpen());
    }

    // A line that does not fit is taken back: the file ends with a whole line, and the next run's
    // first line starts a line of its own.
    void aLineThatDoesNotFitIsTakenBack() {
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("log.txt"));
        // The length of a standard line with its two line-end characters, 131 + 2 = 133. The next
        // check ties the constant to the real format, because the sums below depend on it.
        const int line = reading::ReadLog::kLogLineLength;
        QCOMPARE(reading::FormatReadLogLine(1, kStandard, kWhen).size(), line);
        reading::ReadLog log;
        {
            // Room for 30 lines and 106 bytes more: 30 x 133 + 106 = 4096. The 31st line therefore
            // starts to be written and is cut off after 106 of its 133 bytes.
            const FileSizeLimit full(rlim_t(30 * line + 106));
            QCOMPARE(log.OpenReadLog(true, path), reading::ReadLog::OpenResult::Opened);
            for (int i = 0; i < 30; ++i) QVERIFY(log.AppendReadLog(kStandard, kWhen));
            QVERIFY(!log.AppendReadLog(kStandard, kWhen));
            QCOMPARE(log.failure(), EFBIG);
            // Closing reports the failure of the run once more, even though the 30 whole lines are
            // in the file.
            QVERIFY(!log.CloseReadLog());
        }
        // The 106 bytes of the cut line are gone again: 3990 bytes remain, not 4096.
        QCOMPARE(readAll(path).size(), 30 * line);
        QVERIFY(readAll(path).endsWith("\r\n"));
        QCOMPARE(log.OpenReadLog(true, path), reading::ReadLog::OpenResult::Opened);
        QVERIFY(log.AppendReadLog(kStandard, kWhen));
        QVERIFY(log.CloseReadLog());
        const QByteArray text = readAll(path);
        QCOMPARE(text.size(), 31 * line);
        QCOMPARE(text.mid(30 * line), reading::FormatReadLogLine(1, kStandard, kWhen));
    }

    // A file that already ends inside a line (a power cut, an older version on a full disk).
    void aRunAfterATornLine_data() {
        QTest::addColumn<QByteArray>("before");
        QTest::addColumn<QByteArray>("kept");
        const QByteArray whole = reading::FormatReadLogLine(7, kStandard, kWhen);
        // Leaves 106 of 133 bytes of a second line without a line end. Opening or adding has to
        // cut the file back to the end of the first line.
        QTest::newRow("a torn log line goes") << whole + whole.left(106) << whole;
        // There is no line end anywhere in these 40 bytes, so the cut goes back to the start of
        // the file.
        QTest::newRow("only a torn line") << whole.left(40) << QByteArray();
        // Longer than any log line: not a record of ours; it stays and is ended.
        const QByteArray foreign = "notes " + QByteArray(300, 'x');
        QTest::newRow("someone else's text stays") << whole + foreign << whole + foreign + "\r\n";
    }
    void aRunAfterATornLine() {
        QFETCH(QByteArray, before);
        QFETCH(QByteArray, kept);
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("log.txt"));
        QFile f(path);
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.write(before);
        f.close();
        reading::ReadLog log;
        QCOMPARE(log.OpenReadLog(true, path), reading::ReadLog::OpenResult::Opened);
        QVERIFY(log.AppendReadLog(kStandard, kWhen));
        QVERIFY(log.CloseReadLog());
        // The new line is number 1 although the line before it carries 7: the numbering does not
        // continue from the file's content.
        QCOMPARE(readAll(path), kept + reading::FormatReadLogLine(1, kStandard, kWhen));
    }

    // A log that stops taking lines says so at the line that failed, and keeps saying so.
    void writeFailures_data() {
        QTest::addColumn<QString>("where"); // "full": a full disk; "removed": the folder goes away
        QTest::addColumn<int>("error");
        QTest::newRow("full disk") << QStringLiteral("full") << ENOSPC;
        QTest::newRow("folder removed") << QStringLiteral("removed") << ENOENT;
    }
    void writeFailures() {
        QFETCH(QString, where);
        QFETCH(int, error);
        QTemporaryDir dir;
        // /dev/full can be opened like any file but refuses each write with ENOSPC, so a full disk
        // can be tested without filling one.
        const QString path =
            where == u"full" ? QStringLiteral("/dev/full") : dir.filePath(QStringLiteral("stick/log.txt"));
        if (!QFile::exists(QStringLiteral("/dev/full")) && where == u"full") QSKIP("no /dev/full here");
        reading::ReadLog log;
        QCOMPARE(log.OpenReadLog(true, path), reading::ReadLog::OpenResult::Opened);
        // Linux lets a program go on writing to an open file after its name is gone. ENOENT can
        // therefore come only from looking at the path again, and without that the lines would
        // vanish unnoticed.
        if (where == u"removed") {
            QVERIFY(log.AppendReadLog(kStandard, kWhen));
            QVERIFY(QDir(dir.filePath(QStringLiteral("stick"))).removeRecursively());
        }
        QVERIFY(!log.AppendReadLog(kStandard, kWhen));
        QCOMPARE(log.failure(), error);
        // The second attempt has to fail too: once a line is lost, the run does not take up
        // writing again by itself.
        QVERIFY(!log.AppendReadLog(kStandard, kWhen));
        // Returns false because of the earlier failure, but the log is closed all the same, as the
        // next check shows.
        QVERIFY(!log.CloseReadLog());
        QVERIFY(!log.isOpen());
        // A new run starts clean.
        QCOMPARE(log.OpenReadLog(true, dir.filePath(QStringLiteral("ok.txt"))), reading::ReadLog::OpenResult::Opened);
        QVERIFY(log.AppendReadLog(kStandard, kWhen));
        QVERIFY(log.CloseReadLog());
        QCOMPARE(log.failure(), 0);
    }
};

// No application object is created, since these tests use files and formatting and need no event
// loop.
QTEST_APPLESS_MAIN(TestReadLog)
#include "tst_read_log.moc"
