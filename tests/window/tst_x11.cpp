// The window on a real X server (Xvfb, the xcb platform), as a technician's desktop shows it:
// the title bar and the captions with the fonts the system has.
#include "app/application.h"
#include "app/frm_monitor.h"
#include "support/test_support.h"

#include "sim/sim_reader.h"
#include "ui/panel.h"
#include "ui/shape.h"

#include <QChartView>
#include <QCheckBox>
#include <QDir>
#include <QFileInfo>
#include <QLabel>
#include <QLineEdit>
#include <QProcess>
#include <QPushButton>
#include <QScreen>
#include <QSet>
#include <QSettings>
#include <QStandardPaths>
#include <QThread>
#include <QTimer>
#include <QWindow>

namespace {
QString g_skipReason;
QString g_noWindowManager; // why no window manager runs on the X server, if none does

// What the read loop shows briefly, and whether each state was painted before the next replaced
// it: the tamper strip, each colour step of its caption while it stands, "DI Change" (keyed by
// the poll that brought the notice), the busy lamp's steps.
struct PaintLog : QObject {
    app::TfrmModule& w;
    const sim::SimReader& sim;
    int strips = 0, stripsUnpainted = 0;
    bool stripPainted = true;
    int steps = 0, stepsUnpainted = 0;
    bool stepPainted = true;
    QSet<quint64> diPainted;
    int lampSteps = 0, lampUnpainted = 0;
    bool lampPainted = true;

    PaintLog(app::TfrmModule& window, const sim::SimReader& reader) : w(window), sim(reader) {
        for (QWidget* widget : {static_cast<QWidget*>(control<QWidget>(w, "pnlTamperAlarm")),
                                static_cast<QWidget*>(control<ui::Panel>(w, "pnlTamper")),
                                static_cast<QWidget*>(control<ui::Panel>(w, "pnMsg")),
                                static_cast<QWidget*>(control<ui::Shape>(w, "shComm"))})
            widget->installEventFilter(this);
        connect(control<QTimer>(w, "tmrBusy"), &QTimer::timeout, this, [this] {
            lampUnpainted += lampPainted ? 0 : 1;
            ++lampSteps;
            lampPainted = false;
        });
    }
    bool eventFilter(QObject* o, QEvent* e) override {
        if (o == control<QWidget>(w, "pnlTamperAlarm") && e->type() == QEvent::Show) {
            ++strips;
            stripPainted = false;
        } else if (o == control<QWidget>(w, "pnlTamperAlarm") && e->type() == QEvent::Hide) {
            stripsUnpainted += stripPainted ? 0 : 1;
            stripPainted = true;
            stepPainted = true; // the step made as the strip goes is never on screen
        } else if (o == control<ui::Panel>(w, "pnlTamper") && e->type() == QEvent::PaletteChange &&
                   control<QWidget>(w, "pnlTamperAlarm")->isVisible()) {
            stepsUnpainted += stepPainted ? 0 : 1;
            ++steps;
            stepPainted = false;
        } else if (o == control<ui::Panel>(w, "pnlTamper") && e->type() == QEvent::Paint) {
            stripPainted = stepPainted = true;
        } else if (o == control<ui::Panel>(w, "pnMsg") && e->type() == QEvent::Paint &&
                   control<ui::Panel>(w, "pnMsg")->caption() == QStringLiteral("DI Change")) {
            diPainted.insert(sim.polls());
        } else if (o == control<ui::Shape>(w, "shComm") && e->type() == QEvent::Paint) {
            lampPainted = true;
        }
        return false;
    }
};

// Where a window's frame stands, for a failure's message: "frame X,Y WxH (title bar T px) on SWxSH".
QString frameText(const QWidget& w) {
    const QRect r = w.frameGeometry();
    const QRect screen = w.screen()->availableGeometry();
    return QStringLiteral("frame %1,%2 %3x%4 (title bar %5 px) on %6x%7")
        .arg(r.x())
        .arg(r.y())
        .arg(r.width())
        .arg(r.height())
        .arg(w.windowHandle() ? w.windowHandle()->frameMargins().top() : 0)
        .arg(screen.width())
        .arg(screen.height());
}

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
        app::TfrmModule& w = f.open();
        QVERIFY(QTest::qWaitForWindowExposed(&w));
        const QString date = QFileInfo(QCoreApplication::applicationFilePath()).lastModified().toString("yyyy-MM-dd");
        const QString caption = QStringLiteral("Quavi Utility V0211") + QChar(0x3000) + "[" + date + "]";
        QTRY_COMPARE(xprop(w.winId(), "_NET_WM_NAME"), "_NET_WM_NAME(UTF8_STRING) = \"" + caption + "\"");
    }

    // Every state of the read loop that lasts less than a frame still reaches the screen: the
    // tamper strip (about two cycles) and each step of its blinking caption, each "DI Change",
    // each step of the busy lamp.
    void shortStatesArePainted() {
        WindowFixture f;
        f.sim.populate(10, {sim::SimReader::TagKind::Standard});
        f.sim.setTamperEvery(40);
        f.sim.setDiNoticeEvery(37);
        app::TfrmModule& w = f.open();
        QVERIFY(QTest::qWaitForWindowExposed(&w));
        PaintLog log(w, f.sim);
        f.host.after(30000, [&] { click(control<ui::ClickPanel>(w, "btnRead")); });
        click(control<ui::ClickPanel>(w, "btnRead"));
        QVERIFY(log.strips >= 20);
        QCOMPARE(log.stripsUnpainted, 0);
        QVERIFY(log.steps >= 2 * log.strips);
        QCOMPARE(log.stepsUnpainted, 0);
        QList<quint64> missed;
        for (quint64 poll = 37; poll + 2 < f.sim.polls(); poll += 37)
            if (!log.diPainted.contains(poll)) missed << poll;
        QVERIFY2(missed.isEmpty(),
                 qPrintable(QStringLiteral("%1 of %2 notices not painted").arg(missed.size()).arg(f.sim.polls() / 37)));
        QCOMPARE(log.lampUnpainted, 0);
    }

    // On the screens technicians carry, with every option on (statistics and chart, a Find with
    // its count, the monitor open), the window opens and stays whole, its title bar included, as
    // the window manager frames it.
    void windowFitsTheScreen() {
        if (!g_noWindowManager.isEmpty()) QSKIP(qPrintable(g_noWindowManager));
        WindowFixture f;
        f.sim.populate(12, {sim::SimReader::TagKind::Standard});
        QSettings(f.settingsFile(), QSettings::IniFormat).setValue("Statistics", 1);
        app::TfrmModule& w = f.open();
        QVERIFY(QTest::qWaitForWindowExposed(&w));
        const QRect screen = w.screen()->availableGeometry();
        // Framed: the window manager has told the frame's size.
        QTRY_VERIFY_WITH_TIMEOUT(!w.windowHandle()->frameMargins().isNull(), 5000);
        const auto whole = [&] {
            QCoreApplication::processEvents();
            return screen.contains(w.frameGeometry()) && w.frameGeometry().top() >= screen.top();
        };
        const auto where = [&] { return frameText(w); };
        QTRY_VERIFY2_WITH_TIMEOUT(whole(), qPrintable(where()), 3000);
        QVERIFY(control<QChartView>(w, "chartRssi")->isVisible());
        f.host.after(1500, [&] { click(control<ui::ClickPanel>(w, "btnRead")); });
        click(control<ui::ClickPanel>(w, "btnRead"));
        control<QLineEdit>(w, "edFind")->setText(QStringLiteral("1000000"));
        click(control<QPushButton>(w, "btnMonitor"));
        w.activateWindow();
        QTest::qWait(500);
        QVERIFY(control<QLabel>(w, "lblFindCount")->isVisible());
        QVERIFY2(whole(), qPrintable(where()));
        // The monitor, framed, is whole on the screen too.
        QVERIFY(QTest::qWaitForWindowExposed(control<app::TfrmMonitor>(w, "frmMonitor")));
        QTRY_VERIFY_WITH_TIMEOUT(!control<app::TfrmMonitor>(w, "frmMonitor")->windowHandle()->frameMargins().isNull(),
                                 5000);
        QVERIFY2(screen.contains(control<app::TfrmMonitor>(w, "frmMonitor")->frameGeometry()),
                 qPrintable(QStringLiteral("monitor %1,%2 %3x%4")
                                .arg(control<app::TfrmMonitor>(w, "frmMonitor")->frameGeometry().x())
                                .arg(control<app::TfrmMonitor>(w, "frmMonitor")->frameGeometry().y())
                                .arg(control<app::TfrmMonitor>(w, "frmMonitor")->frameGeometry().width())
                                .arg(control<app::TfrmMonitor>(w, "frmMonitor")->frameGeometry().height())));
        for (QWidget* x : {static_cast<QWidget*>(control<QPushButton>(w, "btnExportCsv")),
                           static_cast<QWidget*>(control<QPushButton>(w, "btnMonitor")),
                           static_cast<QWidget*>(control<QLineEdit>(w, "edFind")),
                           static_cast<QWidget*>(control<QPushButton>(w, "btnExit")),
                           static_cast<QWidget*>(control<ui::MouseCheckBox>(w, "cbxAutoSave")),
                           static_cast<QWidget*>(control<QPushButton>(w, "btnFile")),
                           static_cast<QWidget*>(control<ui::Panel>(w, "pnRSSI"))}) {
            const QRect r(x->mapToGlobal(QPoint(0, 0)), x->size());
            QVERIFY2(screen.contains(r) && w.geometry().contains(r), qPrintable(x->objectName()));
        }
    }

    // A window closed maximized opens maximized; restored, its title bar is on the screen (the
    // geometry it restores to is fitted to the screen as the maximized one is).
    void maximizedWindowRestoresWhole() {
        if (!g_noWindowManager.isEmpty()) QSKIP(qPrintable(g_noWindowManager));
        WindowFixture f;
        {
            app::TfrmModule& w = f.open();
            QVERIFY(QTest::qWaitForWindowExposed(&w));
            QTRY_VERIFY_WITH_TIMEOUT(!w.windowHandle()->frameMargins().isNull(), 5000);
            w.showMaximized();
            QTRY_VERIFY_WITH_TIMEOUT(w.isMaximized(), 5000);
            QTest::qWait(300);
            QVERIFY(w.close());
            f.window.reset();
        }
        app::TfrmModule& w = f.open();
        QVERIFY(QTest::qWaitForWindowExposed(&w));
        QTRY_VERIFY_WITH_TIMEOUT(w.isMaximized(), 5000);
        QTRY_VERIFY_WITH_TIMEOUT(!w.windowHandle()->frameMargins().isNull(), 5000);
        w.showNormal();
        QTRY_VERIFY_WITH_TIMEOUT(!w.isMaximized(), 5000);
        const QRect screen = w.screen()->availableGeometry();
        const auto where = [&] { return frameText(w); };
        QTRY_VERIFY2_WITH_TIMEOUT(screen.contains(w.frameGeometry()), qPrintable(where()), 3000);
        QTest::qWait(500);
        QVERIFY2(screen.contains(w.frameGeometry()), qPrintable(where()));
    }

    void everyCaptionShowsWhole() {
        WindowFixture f;
        app::TfrmModule& w = f.open();
        QVERIFY(QTest::qWaitForWindowExposed(&w));
        const QStringList cut = cutCaptions(w);
        QVERIFY2(cut.isEmpty(), qPrintable(cut.join(QStringLiteral("\n"))));
    }
};

int main(int argc, char** argv) {
    // A private X server for this run.
    QProcess xvfb;
    QString display;
    if (QStandardPaths::findExecutable(QStringLiteral("Xvfb")).isEmpty()) {
        g_skipReason = QStringLiteral("Xvfb is not installed");
    } else if (QStandardPaths::findExecutable(QStringLiteral("xprop")).isEmpty()) {
        g_skipReason = QStringLiteral("xprop (x11-utils) is not installed");
    } else {
        for (int n = 170 + int(QCoreApplication::applicationPid() % 50); n < 400 && display.isEmpty(); ++n) {
            if (QFileInfo::exists(QStringLiteral("/tmp/.X11-unix/X%1").arg(n)) ||
                QFileInfo::exists(QStringLiteral("/tmp/.X%1-lock").arg(n)))
                continue;
            // QUAVI_X11_SCREEN: the screen's size ("1024x768"), else one that holds the window.
            const QString size = qEnvironmentVariable("QUAVI_X11_SCREEN", QStringLiteral("1280x900"));
            xvfb.start(QStringLiteral("Xvfb"),
                       {QStringLiteral(":%1").arg(n), QStringLiteral("-screen"), QStringLiteral("0"),
                        size + QStringLiteral("x24"), QStringLiteral("-nolisten"), QStringLiteral("tcp")});
            if (!xvfb.waitForStarted(5000)) break;
            for (int i = 0; i < 100 && !QFileInfo::exists(QStringLiteral("/tmp/.X11-unix/X%1").arg(n)); ++i)
                if (xvfb.waitForFinished(50)) break;
            if (xvfb.state() == QProcess::Running) display = QStringLiteral(":%1").arg(n);
        }
        if (display.isEmpty()) g_skipReason = QStringLiteral("no X server could be started");
    }
    // A window manager frames the windows, as on a technician's desktop.
    QProcess wm;
    if (display.isEmpty()) {
        qputenv("QT_QPA_PLATFORM", "offscreen");
    } else {
        qputenv("DISPLAY", display.toLatin1());
        qputenv("QT_QPA_PLATFORM", "xcb");
        if (QStandardPaths::findExecutable(QStringLiteral("openbox")).isEmpty()) {
            g_noWindowManager = QStringLiteral("openbox is not installed");
        } else {
            QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
            env.insert(QStringLiteral("DISPLAY"), display);
            wm.setProcessEnvironment(env);
            wm.start(QStringLiteral("openbox"), {QStringLiteral("--sm-disable")});
            if (!wm.waitForStarted(5000)) g_noWindowManager = QStringLiteral("openbox did not start");
            QThread::msleep(500); // it takes the screen over before the first window maps
        }
    }
    int result = 0;
    {
        QApplication app(argc, argv);
        app::SetUpApplication(app);
        TestX11 tc;
        QTEST_SET_MAIN_SOURCE_PATH
        result = QTest::qExec(&tc, argc, argv);
    }
    if (wm.state() == QProcess::Running) {
        wm.terminate();
        wm.waitForFinished(5000);
    }
    if (xvfb.state() == QProcess::Running) {
        xvfb.terminate();
        xvfb.waitForFinished(5000);
    }
    return result;
}

#include "tst_x11.moc"
