// The window on a real X server (Xvfb, the xcb platform), as a technician's desktop shows it:
// the title bar and the captions with the fonts the system has.
#include "app/application.h"
#include "support/test_support.h"

#include <QDir>
#include <QFileInfo>
#include <QProcess>
#include <QStandardPaths>

namespace {
// Filled in main() before any test runs; when it is not empty, init() skips the tests with this
// text as the reason.
QString g_skipReason;

// Returns what xprop prints for one property of the window, trimmed. If xprop does not finish
// within 10 s, the result is whatever it has written so far, possibly nothing.
QString xprop(WId window, const char* property) {
    QProcess p;
    p.start(QStringLiteral("xprop"), {QStringLiteral("-id"), QString::number(window), QString::fromLatin1(property)});
    p.waitForFinished(10000);
    return QString::fromUtf8(p.readAllStandardOutput()).trimmed();
}
} // namespace

class TestX11 : public QObject {
    Q_OBJECT
private slots:
    void init() {
        if (!g_skipReason.isEmpty()) QSKIP(qPrintable(g_skipReason));
    }

    // The title bar shows the caption exactly: no application name appended by the platform.
    void titleBarShowsTheCaption() {
        WindowFixture f;
        TfrmModule& w = f.open();
        QVERIFY(QTest::qWaitForWindowExposed(&w));
        const QString date = QFileInfo(QCoreApplication::applicationFilePath()).lastModified().toString("yyyy-MM-dd");
        const QString caption = QStringLiteral("Quavi Utility V0211") + QChar(0x3000) + "[" + date + "]";
        // The title reaches the X server through Qt's own connection and is read back by another
        // process, so the comparison is repeated until it holds or times out.
        QTRY_COMPARE(xprop(w.winId(), "_NET_WM_NAME"), "_NET_WM_NAME(UTF8_STRING) = \"" + caption + "\"");
    }

    void everyCaptionShowsWhole() {
        WindowFixture f;
        TfrmModule& w = f.open();
        QVERIFY(QTest::qWaitForWindowExposed(&w));
        const QStringList cut = cutCaptions(w);
        QVERIFY2(cut.isEmpty(), qPrintable(cut.join(QStringLiteral("\n"))));
    }
};

int main(int argc, char** argv) {
    // A private X server for this run.
    QProcess xvfb;
    // Stays empty until a server is running, so it both ends the search below and chooses the
    // platform.
    QString display;
    if (QStandardPaths::findExecutable(QStringLiteral("Xvfb")).isEmpty()) {
        g_skipReason = QStringLiteral("Xvfb is not installed");
    } else if (QStandardPaths::findExecutable(QStringLiteral("xprop")).isEmpty()) {
        g_skipReason = QStringLiteral("xprop (x11-utils) is not installed");
    } else {
        // The process id spreads runs at the same time over the start numbers 170 to 219: pid 1234
        // gives 1234 % 50 = 34, so the search starts at 204.
        for (int n = 170 + int(QCoreApplication::applicationPid() % 50); n < 400 && display.isEmpty(); ++n) {
            if (QFileInfo::exists(QStringLiteral("/tmp/.X11-unix/X%1").arg(n)) ||
                QFileInfo::exists(QStringLiteral("/tmp/.X%1-lock").arg(n)))
                continue;
            xvfb.start(QStringLiteral("Xvfb"),
                       {QStringLiteral(":%1").arg(n), QStringLiteral("-screen"), QStringLiteral("0"),
                        QStringLiteral("1280x900x24"), QStringLiteral("-nolisten"), QStringLiteral("tcp")});
            if (!xvfb.waitForStarted(5000)) break;
            // The socket shows that the server accepts clients. Each pass waits up to 50 ms, about
            // 5 s in all; a server that exits early, say because its number was taken meanwhile,
            // ends the wait and the next number is tried.
            for (int i = 0; i < 100 && !QFileInfo::exists(QStringLiteral("/tmp/.X11-unix/X%1").arg(n)); ++i)
                if (xvfb.waitForFinished(50)) break;
            if (xvfb.state() == QProcess::Running) display = QStringLiteral(":%1").arg(n);
        }
        if (display.isEmpty()) g_skipReason = QStringLiteral("no X server could be started");
    }
    if (display.isEmpty()) {
        // QtTest still needs an application to report the skips, and this platform needs no
        // display.
        qputenv("QT_QPA_PLATFORM", "offscreen");
    } else {
        // Both variables must be set before QApplication is made, which picks its platform and
        // connects to the display then.
        qputenv("DISPLAY", display.toLatin1());
        qputenv("QT_QPA_PLATFORM", "xcb");
    }
    // The inner block destroys the application, and with it the X connection, before the server is
    // stopped; the result has to outlive that block.
    int result = 0;
    {
        QApplication app(argc, argv);
        SetUpApplication(app);
        TestX11 tc;
        QTEST_SET_MAIN_SOURCE_PATH
        result = QTest::qExec(&tc, argc, argv);
    }
    if (xvfb.state() == QProcess::Running) {
        xvfb.terminate();
        xvfb.waitForFinished(5000);
    }
    return result;
}

#include "tst_x11.moc"
