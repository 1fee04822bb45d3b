// Numbers under a user locale that writes decimals with a comma. Qt sets the process locale from
// the environment when the application object is made, so the C library's formatting would
// follow it; the protocol's texts and the log line must not.
#include "reading/read_log.h"
#include "reading/tag_reply_decoder.h"
#include "support/test_support.h"

#include <QApplication>
#include <QDir>
#include <QProcess>
#include <QScrollBar>
#include <QTemporaryDir>
#include <QTest>

#include <clocale>
#include <cstdlib>

namespace {
// Set in main() when the comma locale cannot be had; init() then skips the tests.
QString g_skipReason;
} // namespace

class TestLocale : public QObject {
    Q_OBJECT
private slots:
    void init() {
        if (!g_skipReason.isEmpty()) QSKIP(qPrintable(g_skipReason));
        // The precondition of the tests: under a locale with a point they would pass without
        // proving anything.
        QCOMPARE(QByteArray(std::localeconv()->decimal_point), QByteArray(","));
    }

    void decoderWritesAPoint_data() {
        QTest::addColumn<QByteArray>("payload");
        QTest::addColumn<QByteArray>("t1");
        QTest::addColumn<QByteArray>("t2");
        const QByteArray head = "C0000000000000001"
                                "5060";
        // 032D is 813, and 813 / 32 = 25.406, written as 25.41; in the next row 0400 is 1024,
        // which gives 32.00.
        QTest::newRow("one temperature") << head + "7E032D" << QByteArray("25.41") << QByteArray("-");
        QTest::newRow("two temperatures") << head + "7F032D0400" << QByteArray("25.41") << QByteArray("32.00");
        QTest::newRow("humidity") << head + "7F9D4C12AB" << QByteArray("35.00") << QByteArray("100.00%");
        // Each value is given in both units: 26.85 x 1.8 + 32 = 80.33.
        QTest::newRow("absolute") << head + "7DFA983C28" << QByteArray("26.85 C / 80.33 F")
                                  << QByteArray("34.85 C / 94.73 F");
    }
    void decoderWritesAPoint() {
        QFETCH(QByteArray, payload);
        QFETCH(QByteArray, t1);
        QFETCH(QByteArray, t2);
        const QByteArray r = reply(payload);
        const reading::TReplyInfo info = reading::DecodeTagReply(r, int(r.size()), reading::KindFilter{});
        QVERIFY(info.Shown);
        QCOMPARE(info.T1, t1);
        QCOMPARE(info.T2, t2);
    }

    void idTestReadsAPoint() {
        QCOMPARE(reading::DecimalValue("1.5"), 1.5);
        // A comma is not accepted even though the locale uses it: the text as a whole gives 0.0,
        // not 1.0 from the part before the comma.
        QCOMPARE(reading::DecimalValue("1,5"), 0.0);
    }

    void logLineKeepsItsFields() {
        const reading::TTagReport r{"0000000000000001", 80, 96, "[BAT=07][SW]", "25.41", "50.51%"};
        const QByteArray line = reading::FormatReadLogLine(3, r, QDateTime(QDate(2024, 3, 5), QTime(14, 7, 9, 45)));
        QCOMPARE(line, QByteArray("0000000003,0000000000000001, 80, 96,             [BAT=07][SW],"
                                  "                    25.41,                   50.51%,"
                                  "20240305140709045\r\n"));
        // The commas separate the eight fields, so a decimal comma would shift them: "25,41" alone
        // would make the count 8.
        QCOMPARE(line.count(','), 7);
    }

    void alarmPanelsWriteAPoint() {
        WindowFixture f;
        f.open();
        // The bar moves in tenths of a degree, so 15 must be shown as 1.5.
        f.find<QScrollBar>("sbNW02")->setValue(15);
        QCOMPARE(f.find<ui::Panel>("pnlNW02")->caption(), QStringLiteral("1.5 \u2103"));
    }
};

int main(int argc, char** argv) {
    // A comma locale made for this run, so the test does not depend on the machine's locales.
    QTemporaryDir locales;
    // The directory bears the locale's name because the C library looks for it by that name under
    // LOCPATH.
    const QString target = locales.filePath(QStringLiteral("de_DE.UTF-8"));
    QProcess localedef;
    localedef.start(QStringLiteral("localedef"), {QStringLiteral("-i"), QStringLiteral("de_DE"), QStringLiteral("-f"),
                                                  QStringLiteral("UTF-8"), target});
    // The directory is checked rather than the exit code, as localedef can report warnings through
    // its exit code and still write the locale.
    if (!localedef.waitForFinished(60000) || !QDir(target).exists())
        g_skipReason = QStringLiteral("localedef could not build de_DE.UTF-8 (the package 'locales' is missing?)");
    qputenv("LOCPATH", QFile::encodeName(locales.path()));
    // LC_ALL overrides LC_NUMERIC, so it has to go. LANG then covers the categories without a
    // variable of their own, and the comma comes from LC_NUMERIC alone.
    qunsetenv("LC_ALL");
    qputenv("LANG", "C.UTF-8");
    qputenv("LC_NUMERIC", "de_DE.UTF-8");
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    app.setAttribute(Qt::AA_Use96Dpi, true);
    // Tests the effect, not the settings: a C library that ignores LOCPATH would leave the point
    // in place, and the tests are then skipped rather than failed.
    if (g_skipReason.isEmpty() && QByteArray(std::localeconv()->decimal_point) != ",")
        g_skipReason = QStringLiteral("the process did not take the comma locale");
    TestLocale tc;
    QTEST_SET_MAIN_SOURCE_PATH
    return QTest::qExec(&tc, argc, argv);
}

#include "tst_locale.moc"
