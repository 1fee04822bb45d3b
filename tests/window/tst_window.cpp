/*
 * Checks the main window as a whole with a simulated reader and port: its place and size, the
 * layout, keyboard and screen reader access, the running of a single command, the busy lamp, page
 * changes and the tag table. Each test opens a window of its own through WindowFixture, after any
 * settings or port names it needs, and then works through the controls by object name or calls the
 * window's methods directly. Commands run to their end before the call returns, so something that
 * should happen during one is queued on the virtual host beforehand.
 */
#include "app/frm_monitor.h"
#include "link/frame_codec.h"
#include "reader/reader_page.h"
#include "reading/tag_table_model.h"
#include "session/reader_session.h"
#include "support/test_support.h"
#include "ui/click_panel.h"
#include "ui/keyboard.h"
#include "ui/shape.h"

#include <QAbstractButton>
#include <QAbstractSlider>
#include <QAbstractSpinBox>
#include <QAccessible>
#include <QCheckBox>
#include <QComboBox>
#include <QFileInfo>
#include <QHeaderView>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QRegularExpression>
#include <QTabBar>
#include <QTabWidget>
#include <QTableView>
#include <QToolButton>

#include <functional>

// Lets QFETCH and the data columns carry a list of tones. The macro has to stand outside any
// namespace, and the type is written out because the alias Tones comes after it.
Q_DECLARE_METATYPE(QList<host::VirtualHost::Tone>)

namespace {
using Tones = QList<host::VirtualHost::Tone>;
// Copies the tones into the list type of the data column, so that QCOMPARE has the same type on
// both sides.
QList<host::VirtualHost::Tone> tonesOf(const host::VirtualHost& h) { return Tones(h.tones().begin(), h.tones().end()); }

// What a screen reader finds in a window as it stands: every control that Tab reaches is in the
// accessibility tree (under the window, as the tree is walked), said by a role that is not a mere
// box and by a name of its own; no name is made up from an object's name ("Label 12").
void checkSaysWhatItIs(QWidget& root, const QString& where) {
    // Works in two passes: it first gathers the objects of the accessibility tree and then follows
    // the focus chain, looking up each control that Tab reaches. A failed check returns from this
    // function alone, so a caller that must stop has to ask QTest::currentTestFailed().
    QHash<QObject*, QAccessibleInterface*> inTree;
    std::function<void(QAccessibleInterface*)> walk = [&](QAccessibleInterface* a) {
        // An invisible node ends the walk for its whole branch, so the controls of hidden pages
        // are not gathered.
        if (!a || a->state().invisible) return;
        if (a->object()) inTree.insert(a->object(), a);
        // A table's and a list's children are their cells.
        if (a->role() == QAccessible::Table || a->role() == QAccessible::List) return;
        for (int i = 0; i < a->childCount(); ++i) walk(a->child(i));
    };
    walk(QAccessible::queryAccessibleInterface(&root));
    // Catches names such as "Label 12" or "Panel3" and those beginning with qt_, which are object
    // names and not words for a listener.
    static const QRegularExpression madeUp(QStringLiteral("^(Label|Panel|Shape) ?\\d+$|^qt_"));
    QHash<QString, QString> names;
    // The focus chain is a ring through all widgets of the window, so the loop ends when it is
    // back at the root. Hidden widgets, those Tab passes by and those of other windows are in the
    // ring too and have to be skipped.
    for (QWidget* x = root.nextInFocusChain(); x != &root; x = x->nextInFocusChain()) {
        if (!x->isVisibleTo(&root) || !(x->focusPolicy() & Qt::TabFocus) || x->window() != &root) continue;
        // A spin box's and an editable list's field stand for them.
        if (qobject_cast<QAbstractSpinBox*>(x->parentWidget()) || qobject_cast<QComboBox*>(x->parentWidget())) continue;
        // The focus passes to the proxy (a tab widget's to its tabs).
        if (x->focusProxy()) continue;
        const QString what = where + QStringLiteral(": ") + x->metaObject()->className() + " " + x->objectName();
        QVERIFY2(inTree.contains(x), qPrintable(what + " is not in the accessibility tree"));
        QAccessibleInterface* a = inTree.value(x);
        QVERIFY2(a->role() != QAccessible::Client && a->role() != QAccessible::NoRole,
                 qPrintable(what + " has no role"));
        // What a screen reader says: its label's words (a list's name given to it), then its name
        // (a list's choice).
        const QString name = ui::SpokenName(x);
        if (auto* list = qobject_cast<QComboBox*>(x))
            QVERIFY2(a->text(QAccessible::Value) == list->currentText(), qPrintable(what + " does not say its choice"));
        QVERIFY2(!name.trimmed().isEmpty(), qPrintable(what + " has no name"));
        QVERIFY2(!madeUp.match(name).hasMatch(), qPrintable(what + " is said \"" + name + "\""));
        // Page tabs are said by the page shown, which its view may share.
        if (a->role() == QAccessible::PageTabList) continue;
        // Names must differ within one window, as two controls said alike cannot be told apart by
        // ear. The map keeps the object name of the first one for the message.
        QVERIFY2(!names.contains(name), qPrintable(what + " and " + names.value(name) + " are both \"" + name + "\""));
        names.insert(name, x->objectName());
    }
    // This pass also covers what Tab does not reach, such as labels. They may have an empty name
    // here but not a made-up one.
    for (auto it = inTree.cbegin(); it != inTree.cend(); ++it) {
        const QString name = it.value()->text(QAccessible::Name);
        QVERIFY2(!madeUp.match(name).hasMatch(),
                 qPrintable(where + ": " + it.key()->objectName() + " is said \"" + name + "\""));
    }
}
} // namespace

class TestWindow : public QObject {
    Q_OBJECT
private slots:
    // On a screen smaller than the design size (1280 x 720: a 1920 x 1080 screen at a scale of
    // 1.5) the window opens whole on the screen, its top left corner and its bottom row (Exit,
    // Auto Save) in reach; on a larger one at its design size, centred.
    void windowOpensWholeOnTheScreen() {
        WindowFixture f;
        app::TfrmModule& w = f.open();
        // Lets pending events run, so that the geometry is read after the window has been placed.
        QCoreApplication::processEvents();
        const QRect avail = w.screen()->availableGeometry();
        // The frame is compared and not the bare window, so a title bar off the screen would fail
        // as well.
        QVERIFY2(avail.contains(w.frameGeometry()), qPrintable(QStringLiteral("%1,%2 %3x%4 on %5x%6")
                                                                   .arg(w.frameGeometry().x())
                                                                   .arg(w.frameGeometry().y())
                                                                   .arg(w.frameGeometry().width())
                                                                   .arg(w.frameGeometry().height())
                                                                   .arg(avail.width())
                                                                   .arg(avail.height())));
        // The design size is expected where the available area has room for it. On a smaller
        // screen the check above and the two bottom controls below decide.
        if (avail.width() >= 982 && avail.height() >= 766) QCOMPARE(w.size(), QSize(982, 766));
        for (QWidget* bottom : {static_cast<QWidget*>(control<QPushButton>(w, "btnExit")),
                                static_cast<QWidget*>(control<ui::MouseCheckBox>(w, "cbxAutoSave"))}) {
            // A widget's own position is relative to its parent, so it is turned into screen
            // coordinates before the comparison.
            const QRect r(bottom->mapToGlobal(QPoint(0, 0)), bottom->size());
            QVERIFY2(avail.contains(r), bottom->objectName().toLatin1().constData());
        }
    }

    // The window opens where and as large as the technician left it; at first start at its
    // design size.
    void windowPlaceIsRemembered() {
        WindowFixture f;
        app::TfrmModule& w = f.open();
        QCOMPARE(w.size(), QSize(982, 766));
        // Size and place both differ from those of a first start, so finding them again shows that
        // they were stored.
        w.resize(1100, 800);
        w.move(40, 30);
        QVERIFY(w.close());
        // The first window is destroyed before the second opens. The fixture stays and with it the
        // settings, which carry the place from one to the other.
        f.window.reset();
        app::TfrmModule& again = f.open();
        QCOMPARE(again.size(), QSize(1100, 800));
        QCOMPARE(again.pos(), QPoint(40, 30));
    }

    // Fixes the design of the window at its first opening, in numbers: a layout change that is
    // meant has to be made here too. The parts join without gaps: the port box ends at 173, the
    // pages at 173 + 552 = 725, and Exit at 725 + 41 = 766, the height of the window.
    void controlsStandWhereDesigned() {
        WindowFixture f;
        app::TfrmModule& w = f.open();
        QCOMPARE(w.objectName(), QStringLiteral("frmModule"));
        QCOMPARE(w.size(), QSize(982, 766));
        QVERIFY(!(w.windowFlags() & Qt::WindowCloseButtonHint));
        QVERIFY(!(w.windowFlags() & Qt::WindowMinimizeButtonHint));
        // The date in the title is that of the program file, here the test program, so it is
        // worked out in the same way and not written down. Between name and date stands a wide
        // space, U+3000.
        const QString date = QFileInfo(QCoreApplication::applicationFilePath()).lastModified().toString("yyyy-MM-dd");
        QCOMPARE(w.windowTitle(), QStringLiteral("Quavi Utility V0211") + QChar(0x3000) + "[" + date + "]");

        const struct {
            const char* name;
            QRect geometry;
        } places[] = {
            {"gbPort", {0, 0, 469, 173}},    {"pnMsg", {8, 13, 460, 46}},     {"shComm", {403, 4, 47, 33}},
            {"lblSer", {2, 59, 130, 32}},    {"cmbCOM", {136, 59, 114, 32}},  {"cmbBaud", {251, 59, 217, 32}},
            {"Label1", {2, 92, 130, 26}},    {"pnTagID", {136, 92, 332, 26}}, {"lblSend", {2, 118, 130, 26}},
            {"edSend", {136, 118, 332, 24}}, {"lblRecv", {2, 144, 130, 26}},  {"edRecv", {136, 144, 332, 24}},
        };
        // The name is checked before the geometry, so a control that is missing is reported by
        // name and its null pointer is not used.
        for (const auto& p : places) {
            auto* widget = f.find<QWidget>(p.name);
            QVERIFY2(widget, p.name);
            QCOMPARE(widget->geometry(), p.geometry);
        }
        QCOMPARE(control<ui::PageControl>(w, "pcMain")->geometry(), QRect(0, 173, 469, 552));
        QCOMPARE(control<QPushButton>(w, "btnExit")->geometry(), QRect(0, 725, 469, 41));
        QCOMPARE(control<QWidget>(w, "pnlSave")->height(), 34);
        QCOMPARE(control<QPushButton>(w, "btnClear")->height(), 41);
        QCOMPARE(control<QWidget>(w, "Panel6")->height(), 98);
        QCOMPARE(control<QWidget>(w, "Panel7")->width(), 120);
        QCOMPARE(control<QWidget>(w, "pnlTagFilter")->height(), 43);
        QVERIFY(!control<QWidget>(w, "pnlTamperAlarm")->isVisible());

        QCOMPARE(control<QComboBox>(w, "cmbBaud")->count(), 14);
        QCOMPARE(control<QComboBox>(w, "cmbBaud")->currentText(), QStringLiteral("115200,n,8,1"));
        QCOMPARE(control<QComboBox>(w, "cmbBaud")->itemText(13), QStringLiteral("230400,e,8,1"));
        QCOMPARE(control<ui::Panel>(w, "pnMsg")->caption(), QStringLiteral("Select Function"));
        QCOMPARE(control<ui::Panel>(w, "pnTagID")->caption(), QStringLiteral("0000000000000000"));
        QCOMPARE(control<ui::ClickPanel>(w, "btnRead")->caption(), QStringLiteral("Read T&AG"));
        QCOMPARE(control<QPushButton>(w, "btnExit")->text(), QStringLiteral("&Exit"));
        // In a caption a single ampersand marks the shortcut letter, as in "&Exit"; a doubled one
        // is shown as one ampersand.
        QCOMPARE(control<QCheckBox>(w, "chk04")->text(), QStringLiteral("Temperature && Humidity"));
        QCOMPARE(control<ui::PageControl>(w, "pcMain")->count(), 5);
        const QStringList tabs{"Reader", "TAG", "TM", "HT", "NW/NL"};
        for (int i = 0; i < 5; ++i) QCOMPARE(control<ui::PageControl>(w, "pcMain")->tabText(i), tabs[i]);
        QCOMPARE(control<ui::PageControl>(w, "pcMain")->currentWidget(), control<QWidget>(w, "tsReader"));
        QCOMPARE(w.tagTable().columnCount(), 7);
        QCOMPARE(control<ui::Panel>(w, "pnCount")->caption(), QStringLiteral("0"));
    }

    // With the fonts a Debian desktop has, every caption shows whole at the design size.
    void everyCaptionShowsWhole() {
        // cutCaptions gives the captions that do not fit, and the message lists them one per line.
        // The outcome depends on the fonts installed where the test runs.
        WindowFixture f;
        app::TfrmModule& w = f.open();
        const QStringList cut = cutCaptions(w);
        QVERIFY2(cut.isEmpty(), qPrintable(cut.join(QStringLiteral("\n"))));
    }

    // After a command, and after a tag exchange, the keyboard focus is back on the control that
    // had it, so a technician can press Space again.
    void focusReturnsAfterACommand_data() {
        QTest::addColumn<QString>("button");
        QTest::newRow("reader command") << QStringLiteral("btnGetVersion");
        QTest::newRow("tag exchange") << QStringLiteral("btnSetTagRecv");
    }
    // The window is disabled while a command runs, which takes the focus from the button. Each row
    // goes through one of the two ways of sending: a single reader command, or a tag exchange with
    // its polls.
    void focusReturnsAfterACommand() {
        QFETCH(QString, button);
        WindowFixture f;
        f.sim.populate(1, {sim::SimReader::TagKind::Standard});
        app::TfrmModule& w = f.open();
        w.setTagSelected(true);
        w.view().selectTag("0000000010000001");
        // QApplication::focusWidget() answers for the active window, so the window has to be
        // active before the focus is compared.
        QApplication::setActiveWindow(&w);
        QVERIFY(QTest::qWaitForWindowActive(&w));
        auto* b = w.findChild<QPushButton*>(button);
        QVERIFY(b);
        // A widget on a hidden page cannot take the focus, so the TAG page is shown before its
        // button is used.
        if (button == u"btnSetTagRecv")
            control<ui::PageControl>(w, "pcMain")->setCurrentWidget(control<QWidget>(w, "tsTAG"));
        b->setFocus();
        QCOMPARE(QApplication::focusWidget(), b);
        QTest::keyClick(b, Qt::Key_Space);
        // Shows that the key press did run a command; otherwise the focus would trivially still be
        // on the button.
        QVERIFY(f.sent().size() >= 1);
        QCOMPARE(QApplication::focusWidget(), b);
    }

    // By keyboard alone: on every page, Tab reaches every command of the page and of the window
    // around it; every control has a name a screen reader says.
    void tabReachesEveryCommand() {
        WindowFixture f;
        app::TfrmModule& w = f.open();
        for (int page = 0; page < control<ui::PageControl>(w, "pcMain")->count(); ++page) {
            control<ui::PageControl>(w, "pcMain")->setCurrentIndex(page);
            // Gathered anew on each page, because the controls of the other pages are hidden and
            // must not count as reached.
            QSet<QString> reached;
            for (QWidget* x = w.nextInFocusChain(); x != &w; x = x->nextInFocusChain())
                if (x->isVisibleTo(&w) && (x->focusPolicy() & Qt::TabFocus)) reached << x->objectName();
            for (QWidget* x : w.findChildren<QWidget*>()) {
                // Buttons, click panels, sliders and scroll bars, and lists count as commands.
                // Hidden ones and those without an object name are passed over.
                const bool command = qobject_cast<QAbstractButton*>(x) || qobject_cast<ui::ClickPanel*>(x) ||
                                     qobject_cast<QAbstractSlider*>(x) || qobject_cast<QComboBox*>(x);
                if (!command || !x->isVisibleTo(&w) || x->objectName().isEmpty()) continue;
                QVERIFY2(reached.contains(x->objectName()),
                         qPrintable(control<ui::PageControl>(w, "pcMain")->tabText(page) + QStringLiteral(": ") +
                                    x->objectName()));
            }
        }
        // Unlike the loop above, this one takes in hidden controls too, so one run covers the
        // names on all pages. Tab bars and Qt's own inner widgets are left out.
        for (QWidget* x : w.findChildren<QWidget*>()) {
            if (x->objectName().isEmpty() || qobject_cast<QTabBar*>(x) || x->objectName().startsWith(u"qt_")) continue;
            // Inside this loop the variable hides the control<>() helper, so the helper cannot be
            // called here by that name.
            const bool control = qobject_cast<QAbstractButton*>(x) || qobject_cast<ui::Panel*>(x) ||
                                 qobject_cast<QAbstractSlider*>(x) || qobject_cast<QComboBox*>(x) ||
                                 qobject_cast<QLineEdit*>(x) || qobject_cast<QAbstractItemView*>(x) ||
                                 qobject_cast<ui::Shape*>(x);
            if (control) QVERIFY2(!ui::SpokenName(x).isEmpty(), qPrintable(x->objectName()));
        }
        // The order a technician reads: the port, the page tabs, the page's own controls, Exit,
        // then the tag table and what is around it.
        control<ui::PageControl>(w, "pcMain")->setCurrentWidget(control<QWidget>(w, "tsTAG"));
        // A widget with a focus proxy is left out, since the focus goes to the proxy, which stands
        // in the chain itself. The tab bar is entered as "tabs", so that the check below can refer
        // to it.
        QStringList order;
        for (QWidget* x = w.nextInFocusChain(); x != &w; x = x->nextInFocusChain())
            if (x->isVisibleTo(&w) && (x->focusPolicy() & Qt::TabFocus) && !x->focusProxy())
                order << (qobject_cast<QTabBar*>(x) ? QStringLiteral("tabs") : x->objectName());
        const auto at = [&](const char* name) { return order.indexOf(QLatin1String(name)); };
        // Each pair must be direct neighbours, not merely in the right order: a control put
        // between the port fields and the tabs, for example, breaks the test. The message prints
        // the whole order found.
        QVERIFY2(at("edRecv") + 1 == at("tabs") && at("tabs") + 1 == at("sbTime") &&
                     at("btnONOFFMode") + 1 == at("btnExit") && at("btnExit") + 1 == at("grdUID"),
                 qPrintable(order.join(u' ')));
        QCOMPARE(ui::SpokenName(w.findChild<QWidget*>(QStringLiteral("sbTagRecv"))), QStringLiteral("Receive count"));
        // The caption is "Read T&AG"; the spoken name leaves out the shortcut mark.
        QCOMPARE(ui::SpokenName(control<ui::ClickPanel>(w, "btnRead")), QStringLiteral("Read TAG"));
        // Read TAG is said as a button, and a screen reader can press it.
        QAccessibleInterface* read = QAccessible::queryAccessibleInterface(control<ui::ClickPanel>(w, "btnRead"));
        QCOMPARE(read->role(), QAccessible::Button);
        QVERIFY(read->actionInterface() &&
                read->actionInterface()->actionNames().contains(QAccessibleActionInterface::pressAction()));
    }

    // What a screen reader finds: on every page, with the chart and a Find shown, and in the
    // monitor, every control Tab reaches is in the tree with a role and a name of its own.
    void screenReaderFindsEveryControl() {
        WindowFixture f;
        app::TfrmModule& w = f.open();
        // The chart and the text in the Find field bring up controls that are hidden otherwise,
        // the chart's span list and the Find's clear button, and these have to pass the check as
        // well.
        control<QCheckBox>(w, "cbxStats")->click();
        control<QLineEdit>(w, "edFind")->setText(QStringLiteral("0001"));
        QCoreApplication::processEvents();
        for (int page = 0; page < control<ui::PageControl>(w, "pcMain")->count(); ++page) {
            control<ui::PageControl>(w, "pcMain")->setCurrentIndex(page);
            checkSaysWhatItIs(w, control<ui::PageControl>(w, "pcMain")->tabText(page));
            // The checks inside the helper return from the helper alone. Without this line the
            // loop would go on to the next page after a failure.
            if (QTest::currentTestFailed()) return;
        }
        // The span box over the chart, the Find's clear button and its count are found.
        QVERIFY(QAccessible::queryAccessibleInterface(control<QComboBox>(w, "cmbChartSpan"))->parent()->object() !=
                control<QWidget>(w, "chartRssi"));
        QAccessibleInterface* find = QAccessible::queryAccessibleInterface(control<QLineEdit>(w, "edFind"));
        bool clearNamed = false;
        // The field may hold more than one tool button, so one visible button with the right name
        // is enough.
        for (QToolButton* b : control<QLineEdit>(w, "edFind")->findChildren<QToolButton*>())
            clearNamed = clearNamed || (b->isVisible() && ui::SpokenName(b) == QStringLiteral("Clear Find ID"));
        QVERIFY(find && clearNamed);
        click(control<QPushButton>(w, "btnMonitor"));
        auto* monitor = control<app::TfrmMonitor>(w, "frmMonitor");
        // The monitor's filter gets a text as the Find did above, so that its pages are checked
        // with a filter in use.
        control<QLineEdit>(*monitor, "edMonitorFilter")->setText(QStringLiteral("T"));
        QCoreApplication::processEvents();
        auto* pages = control<QTabWidget>(*monitor, "pcMonitor");
        for (int page = 0; page < pages->count(); ++page) {
            pages->setCurrentIndex(page);
            checkSaysWhatItIs(*monitor, QStringLiteral("Monitor ") + pages->tabText(page));
        }
    }

    // Enter runs a focused button as Space does; Space and Enter start and stop reading on
    // "Read TAG"; Ctrl+PgDn moves to the next page.
    void commandsByKeyboard() {
        WindowFixture f;
        f.sim.populate(1, {sim::SimReader::TagKind::Standard});
        app::TfrmModule& w = f.open();
        QApplication::setActiveWindow(&w);
        QVERIFY(QTest::qWaitForWindowActive(&w));
        // The version button sits on the reader page and can take the focus only while that page
        // is shown. It is also page 0, so the Ctrl+PgDn further down must lead to 1.
        control<ui::PageControl>(w, "pcMain")->setCurrentWidget(control<QWidget>(w, "tsReader"));
        auto* version = w.findChild<QPushButton*>(QStringLiteral("btnGetVersion"));
        version->setFocus();
        QTest::keyClick(version, Qt::Key_Return);
        QTRY_VERIFY(f.sent().contains("V"));
        QTest::keyClick(control<ui::PageControl>(w, "pcMain"), Qt::Key_PageDown, Qt::ControlModifier);
        QCOMPARE(control<ui::PageControl>(w, "pcMain")->currentIndex(), 1);

        // Forgets the version command, so that the first text found afterwards belongs to the
        // reading run.
        f.port.clearWritten();
        control<ui::ClickPanel>(w, "btnRead")->setFocus();
        QCOMPARE(QApplication::focusWidget(), control<ui::ClickPanel>(w, "btnRead"));
        // The keys go where the focus is, as a keyboard's do: the second press reaches Read TAG
        // again (the focus stayed on it) and stops the run; the focus is on it after the stop.
        f.host.after(800, [&] {
            QCOMPARE(QApplication::focusWidget(), control<ui::ClickPanel>(w, "btnRead"));
            QTest::keyClick(QApplication::focusWidget(), Qt::Key_Return);
        });
        // This key press returns when the reading ends, as the run goes on inside it. The second
        // press must therefore be queued before it; queued later, nothing would stop the run.
        QTest::keyClick(control<ui::ClickPanel>(w, "btnRead"), Qt::Key_Space);
        QVERIFY(!w.reading());
        QCOMPARE(QApplication::focusWidget(), control<ui::ClickPanel>(w, "btnRead"));
        // A run begins with A0 and then polls with C. More than five polls show that it was under
        // way until the second press at 800 ms.
        QCOMPARE(f.sent().first(), QByteArray("A0"));
        QVERIFY(f.sent().count("C") > 5);
    }

    // The first four columns keep 30, 120, 35 and 35 pixels, 220 in all; with the 30 left free
    // this makes the 250 taken off the table's width. A third of the rest goes to each of the last
    // three columns.
    void columnWidthsFollowTheWindow() {
        WindowFixture f;
        app::TfrmModule& w = f.open();
        QHeaderView* h = control<QTableView>(w, "grdUID")->horizontalHeader();
        const auto widths = [&] {
            QList<int> out;
            for (int c = 0; c < 7; ++c) out << h->sectionSize(c);
            return out;
        };
        // After show: columns 4 to 6 share what the first four and 30 pixels leave.
        int col4 = (control<QTableView>(w, "grdUID")->width() - 250) / 3;
        QCOMPARE(widths(), (QList<int>{30, 120, 35, 35, col4, col4, col4}));
        w.resize(900, 766);
        QCoreApplication::processEvents();
        const int narrower = (control<QTableView>(w, "grdUID")->width() - 250) / 3;
        QVERIFY(narrower < col4);
        // After a resize the last two columns differ from those after opening: one gives 10 pixels
        // to the other, and the sum stays the same.
        QCOMPARE(widths(), (QList<int>{30, 120, 35, 35, narrower, narrower - 10, narrower + 10}));

        // However narrow the window is made, column 6 stays 20 pixels wider than column 5.
        w.resize(200, 766);
        QCoreApplication::processEvents();
        const int narrowest = (control<QTableView>(w, "grdUID")->width() - 250) / 3;
        // Below 10, the width less 10 expected for column 5 would be negative. The table must
        // therefore stay at least 280 pixels wide, whatever width is asked for: (280 - 250) / 3 =
        // 10.
        QVERIFY2(narrowest >= 10, qPrintable(QString::number(narrowest)));
        QCOMPARE(widths(), (QList<int>{30, 120, 35, 35, narrowest, narrowest - 10, narrowest + 10}));
    }

    // Each row is one way a command can end. Up to three attempts are made when the reply is
    // missing or its check is wrong, and one tone is heard at the end however many there were. A
    // port that does not open ends it with no attempt at all.
    void executeCommand_data() {
        QTest::addColumn<QString>("scenario");
        QTest::addColumn<int>("result");
        QTest::addColumn<QString>("status");
        QTest::addColumn<QString>("received");
        QTest::addColumn<int>("attempts");
        QTest::addColumn<Tones>("tones");
        QTest::newRow("reply") << "ok" << 1 << "Command Ok."
                               << "T0001" << 1 << Tones{{1000, 10}};
        QTest::newRow("second attempt") << "second" << 1 << "Command Ok."
                                        << "T0001" << 2 << Tones{{1000, 10}};
        QTest::newRow("three wrong checks") << "wrong" << 0 << "Command Error !"
                                            << "old" << 3 << Tones{{300, 300}};
        QTest::newRow("silent reader") << "silent" << 0 << "Command Error !"
                                       << "old" << 3 << Tones{{300, 300}};
        QTest::newRow("port does not open") << "closed" << 0 << "COM Port Open Error !"
                                            << "old" << 0 << Tones{{300, 300}};
    }
    // The fields are filled with "before" and "old" first, so the test sees whether they were
    // written. A failed command leaves the received text alone, and a port that does not open
    // leaves the sent text alone too.
    void executeCommand() {
        QFETCH(QString, scenario);
        QFETCH(int, result);
        QFETCH(QString, status);
        QFETCH(QString, received);
        QFETCH(int, attempts);
        QFETCH(Tones, tones);
        WindowFixture f;
        app::TfrmModule& w = f.open();
        control<QLineEdit>(w, "edSend")->setText(QStringLiteral("before"));
        control<QLineEdit>(w, "edRecv")->setText(QStringLiteral("old"));
        sim::SimReader::Faults faults;
        if (scenario == "second") {
            // The reader is mute for the first 300 ms of virtual time. The first attempt falls
            // into that time and gets no reply, and the second is answered.
            f.sim.setSilent(true);
            f.host.after(300, [&] { f.sim.setSilent(false); });
        } else if (scenario == "wrong") {
            faults.wrongCheck = 1;
        } else if (scenario == "silent") {
            f.sim.setSilent(true);
        } else if (scenario == "closed") {
            f.port.setOpenable(false);
        }
        f.sim.setFaults(faults);
        const std::uint64_t start = f.host.now();
        QCOMPARE(w.runner().ExecuteCommand("T"), result);
        const std::uint64_t took = f.host.now() - start;
        QCOMPARE(control<ui::Panel>(w, "pnMsg")->caption(), status);
        QCOMPARE(control<QLineEdit>(w, "edRecv")->text(), received);
        QCOMPARE(control<QLineEdit>(w, "edSend")->text(),
                 scenario == "closed" ? QStringLiteral("before") : QStringLiteral("T"));
        QCOMPARE(tonesOf(f.host), tones);
        QCOMPARE(f.sim.commands().size(), attempts);
        // The same frame goes out again at each attempt. With no attempt, repeated(0) is empty and
        // nothing may have been written.
        QCOMPARE(f.port.written(), BuildCommandFrame("T").repeated(attempts));
        // Whatever the result, the port is closed and the window enabled again, so the next
        // command finds the same start.
        QVERIFY(!f.port.isOpen());
        QVERIFY(!w.reader().isOpen());
        QVERIFY(w.isEnabled());
        // Three attempts without a reply take about two seconds together, counted on the virtual
        // clock.
        if (scenario == "silent") QVERIFY2(took > 1800 && took < 2300, qPrintable(QString::number(took)));
        // The last reply with a wrong check is kept, beginning with the byte 02, although its text
        // never reached the Received field.
        if (scenario == "wrong") QCOMPARE(w.reader().lastReply().frame[0], '\x02');
    }

    void portNameToDevice_data() {
        QTest::addColumn<QString>("entry");
        QTest::addColumn<QString>("device");
        // COM numbers begin at 1 and ttyS numbers at 0, so COM3 is ttyS2. COM34 lies in the USB
        // range, where 34 - 33 gives ttyUSB1. An entry in the settings names the device itself.
        QTest::newRow("COM3") << QStringLiteral("COM3") << QStringLiteral("/dev/ttyS2");
        QTest::newRow("COM12") << QStringLiteral("COM12") << QStringLiteral("/dev/ttyS11");
        QTest::newRow("COM34") << QStringLiteral("COM34") << QStringLiteral("/dev/ttyUSB1");
        QTest::newRow("mapped COM90") << QStringLiteral("COM90") << QStringLiteral("/dev/pts/42");
    }
    void portNameToDevice() {
        QFETCH(QString, entry);
        QFETCH(QString, device);
        WindowFixture f;
        // The settings and the list of ports have to be in place before open(), which fills the
        // port list from them.
        host::SettingsStore(f.settingsFile()).setPortDevice(90, QStringLiteral("/dev/pts/42"));
        f.deviceNames = {entry};
        app::TfrmModule& w = f.open();
        QCOMPARE(control<QComboBox>(w, "cmbCOM")->currentText(), entry);
        // The command is there to make the port open. Its result is not looked at, since
        // lastDevice() tells which device was asked for.
        w.runner().ExecuteCommand("V");
        QCOMPARE(f.port.lastDevice(), device);
    }

    // The lamp changes colour at each tick of the timer while the window is busy. The ticks are
    // called by hand, so the colours do not depend on waiting 200 ms.
    void busyLamp() {
        WindowFixture f;
        app::TfrmModule& w = f.open();
        QCOMPARE(control<ui::Shape>(w, "shComm")->brushColor(), QColor(Qt::red));
        w.view().SetBusy(1);
        QVERIFY(control<QTimer>(w, "tmrBusy")->isActive());
        QCOMPARE(control<QTimer>(w, "tmrBusy")->interval(), 200);
        w.tmrBusyTimer(); // phase 0 -> 1: red
        QCOMPARE(control<ui::Shape>(w, "shComm")->brushColor(), QColor(Qt::red));
        w.tmrBusyTimer(); // 1 -> 0: yellow
        QCOMPARE(control<ui::Shape>(w, "shComm")->brushColor(), QColor(Qt::yellow));
        // Stopping leaves the lamp in the colour of the last tick, here yellow; it does not go
        // back to red.
        w.view().SetBusy(0);
        QVERIFY(!control<QTimer>(w, "tmrBusy")->isActive());
        QCOMPARE(control<ui::Shape>(w, "shComm")->brushColor(), QColor(Qt::yellow));
        // The value 2 does not start the timer, so it must not be taken for a second kind of busy.
        w.view().SetBusy(2);
        QVERIFY(!control<QTimer>(w, "tmrBusy")->isActive());
    }

    // The power mode panel exists once and is moved to the page being shown, among TAG, TM and HT.
    // The relay tag and the message are set to marker values before a change of page, which shows
    // whether the new page resets them.
    void pageShowHandlers() {
        WindowFixture f;
        app::TfrmModule& w = f.open();
        auto* onOff = f.find<QWidget>("pnlONOFFMode");
        QVERIFY(onOff);
        w.readerPage()->setRelayTag(1);
        control<ui::Panel>(w, "pnMsg")->setCaption(QStringLiteral("Command Ok."));
        control<ui::PageControl>(w, "pcMain")->setCurrentWidget(control<QWidget>(w, "tsTAG"));
        QCOMPARE(w.readerPage()->relayTag(), 0);
        QCOMPARE(control<ui::Panel>(w, "pnMsg")->caption(), QStringLiteral("Select Function"));
        QCOMPARE(onOff->parentWidget(), control<QWidget>(w, "tsTAG"));
        f.find<QRadioButton>("rbtn02")->setChecked(true);

        control<ui::PageControl>(w, "pcMain")->setCurrentWidget(control<QWidget>(w, "tsTMA"));
        QCOMPARE(onOff->parentWidget(), control<QWidget>(w, "tsTMA"));
        // The panel is placed right below pnlTMASet, which is 420 high, so the two numbers have to
        // change together.
        QCOMPARE(onOff->y(), 420);
        QCOMPARE(f.find<QWidget>("pnlTMASet")->height(), 420);
        // The chosen mode survives the move, since it is the same radio button under another
        // parent.
        QVERIFY(f.find<QRadioButton>("rbtn02")->isChecked());

        // The markers are set again because the alarm page differs: it leaves both the message and
        // the relay tag as they were.
        control<ui::Panel>(w, "pnMsg")->setCaption(QStringLiteral("Command Ok."));
        w.readerPage()->setRelayTag(1);
        control<ui::PageControl>(w, "pcMain")->setCurrentWidget(control<QWidget>(w, "tsNW"));
        QCOMPARE(control<ui::Panel>(w, "pnMsg")->caption(), QStringLiteral("Command Ok."));
        QCOMPARE(w.readerPage()->relayTag(), 1);

        control<ui::PageControl>(w, "pcMain")->setCurrentWidget(control<QWidget>(w, "tsHT"));
        QCOMPARE(onOff->parentWidget(), control<QWidget>(w, "tsHT"));
        control<ui::PageControl>(w, "pcMain")->setCurrentWidget(control<QWidget>(w, "tsReader"));
        QCOMPARE(control<ui::Panel>(w, "pnMsg")->caption(), QStringLiteral("Select Function"));
    }

    // The window opens on the first page, so tab 0 is the selected one. The colour is taken 3
    // pixels in from the corner, which keeps clear of the tab's edge and its text.
    void selectedTabIsDrawnRed() {
        WindowFixture f;
        app::TfrmModule& w = f.open();
        QTabBar* bar = control<ui::PageControl>(w, "pcMain")->tabBar();
        const QImage image = bar->grab().toImage();
        const QRect active = bar->tabRect(0);
        const QRect other = bar->tabRect(1);
        QCOMPARE(image.pixelColor(active.left() + 3, active.top() + 3), QColor(Qt::red));
        QVERIFY(image.pixelColor(other.left() + 3, other.top() + 3) != QColor(Qt::red));
    }

    // Choosing a port removes the tags read so far and sets the count to 0, but the selected tag
    // stays selected and its ID stays on show. The close handler is called directly, without
    // opening the list.
    void choosingAPortEmptiesTheTable() {
        WindowFixture f;
        app::TfrmModule& w = f.open();
        w.tagTable().enter("0000000012345678", 1, 2, "-", "-");
        control<ui::Panel>(w, "pnCount")->setCaption(QStringLiteral("1"));
        w.view().selectTag("0000000012345678");
        w.setTagSelected(true);
        w.cmbCOMCloseUp();
        QCOMPARE(w.tagTable().rowCount(), 0);
        QCOMPARE(control<ui::Panel>(w, "pnCount")->caption(), QStringLiteral("0"));
        QVERIFY(w.view().tagSelected());
        QCOMPARE(control<ui::Panel>(w, "pnTagID")->caption(), QStringLiteral("0000000012345678"));
        QCOMPARE(w.portName(), QStringLiteral("COM1"));
    }

    void tableSurvivesCommandsAndDisabling() {
        WindowFixture f;
        app::TfrmModule& w = f.open();
        w.tagTable().enter("0000000012345678", 1, 2, "-", "-");
        w.runner().ExecuteCommand("V"); // disables and enables the whole window
        // Disabling the list is not a choice of port. The handler that empties the table must not
        // run for it, or each command would clear the tags, as it disables the window.
        control<QComboBox>(w, "cmbCOM")->setEnabled(false);
        control<QComboBox>(w, "cmbCOM")->setEnabled(true);
        QCOMPARE(w.tagTable().rowCount(), 1);
        // Opening and closing the list does empty it.
        control<QComboBox>(w, "cmbCOM")->showPopup();
        control<QComboBox>(w, "cmbCOM")->hidePopup();
        QCOMPARE(w.tagTable().rowCount(), 0);
    }

    // The window has no close button in its frame, as controlsStandWhereDesigned checks, so Exit
    // has to close it with a plain click.
    void exitCloses() {
        WindowFixture f;
        app::TfrmModule& w = f.open();
        QVERIFY(w.isVisible());
        QTest::mouseClick(control<QPushButton>(w, "btnExit"), Qt::LeftButton);
        QVERIFY(!w.isVisible());
    }
};

QUAVI_WIDGET_TEST_MAIN(TestWindow)
#include "tst_window.moc"
