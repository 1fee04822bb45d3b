/*
 * Builds the application window on a virtual clock and a fake serial port, then drives and
 * measures it the way a user would see it. The window's dialogs, clock, device list and file
 * locations come from an environment of callbacks that read the fixture's fields, so a test sets
 * an answer in the fixture and later finds the recorded messages and questions there. Clicks go
 * through real mouse events to controls looked up by name. The caption check walks through the
 * pages of an open window and compares the width each text needs with the width its control gives
 * it.
 */
#include "support/test_support.h"

#include "host/settings_store.h"
#include "link/frame_codec.h"
#include "link/port_discovery.h"
#include "testing/quiet_platform.h"

#include <QCheckBox>
#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QHeaderView>
#include <QLabel>
#include <QPushButton>
#include <QRadioButton>
#include <QStyleOptionButton>
#include <QTabBar>
#include <QTableView>

// The home folder is created here but the settings file is not, so a test can write its own
// settings before open().
WindowFixture::WindowFixture() {
    testing::QuietPlatformNoise();
    QDir().mkpath(home());
}

app::TfrmModule& WindowFixture::open(bool show) {
    app::TfrmModule::Environment env;
    env.host = &host;
    env.port = &port;
    env.settingsFile = settingsFile();
    // The callbacks capture the fixture, not copies of its values, so a field changed after open()
    // takes effect at the next call. The window is the fixture's last member and is therefore
    // destroyed first, while everything the callbacks refer to still exists.
    env.deviceNames = [this](bool* readable) {
        *readable = deviceListReadable;
        return deviceNames;
    };
    // What stands behind the ports: the mappings of the fixture's store only, not this machine's
    // serial devices.
    env.portEntries = [this] { return SystemPorts(host::SettingsStore(settingsFile()), false); };
    env.programFile = QCoreApplication::applicationFilePath();
    env.homeDir = home();
    env.now = [this] { return now; };
    env.saveDialog = [this](const QString&, const QString&) { return nextSaveChoice; };
    env.profileDialog = [this](bool, const QString&) { return nextProfileChoice; };
    env.messageBox = [this](const QString& text) { messages << text; };
    // With holdExportDialog set, the continuation is kept in pendingExport and the window goes on
    // until the test calls it. Otherwise it is answered before this call returns.
    env.saveLater = [this](const app::TfrmModule::Environment::SaveRequest& r,
                           std::function<void(const QString&)> done) {
        suggestedExport = r.suggested;
        if (holdExportDialog)
            pendingExport = std::move(done);
        else
            done(nextSaveChoice);
    };
    env.notice = [this](const QString& text) { messages << text; };
    // Read once, here: realQuestions has to be set before open(), since confirm is either
    // installed now or left empty.
    if (!realQuestions)
        env.confirm = [this](const QString& question) {
            questions << question;
            return answer;
        };
    window = std::make_unique<app::TfrmModule>(env);
    if (show) window->show();
    return *window;
}

namespace {
// A doubled ampersand is parked as a control character while the single ones are removed; removing
// them first would lose the literal one too. "Save && &Exit" becomes "Save & Exit".
QString shownText(QString text, bool mnemonic) {
    if (!mnemonic) return text;
    text.replace(QStringLiteral("&&"), QStringLiteral("\x01"));
    text.remove(u'&');
    text.replace(QStringLiteral("\x01"), QStringLiteral("&"));
    return text;
}

// Appends an entry for each text that needs more pixels than it has; an exact fit passes. Hidden
// widgets are skipped, so the caller must bring each page to the front first.
void checkVisibleCaptions(QWidget* root, QStringList* cut) {
    const auto report = [cut](const QWidget* w, const QString& text, int needs, int has) {
        if (needs > has)
            *cut
                << QStringLiteral("%1: \"%2\" (needs %3 px, has %4 px)").arg(w->objectName(), text).arg(needs).arg(has);
    };
    for (QWidget* w : root->findChildren<QWidget*>()) {
        if (!w->isVisible()) continue;
        const QFontMetrics fm(w->font());
        if (auto* b = qobject_cast<QAbstractButton*>(w)) {
            const QString text = shownText(b->text(), true);
            if (text.isEmpty()) continue;
            QStyleOptionButton opt;
            opt.initFrom(b);
            opt.text = b->text();
            // The style's contents rectangle leaves out the frame or, for check boxes and radio
            // buttons, the indicator, so the width is what remains for the text.
            QStyle::SubElement contents = QStyle::SE_PushButtonContents;
            if (qobject_cast<QCheckBox*>(b))
                contents = QStyle::SE_CheckBoxContents;
            else if (qobject_cast<QRadioButton*>(b))
                contents = QStyle::SE_RadioButtonContents;
            const QRect r = b->style()->subElementRect(contents, &opt, b);
            report(b, text, fm.horizontalAdvance(text), r.width());
            if (qobject_cast<QPushButton*>(b)) report(b, text + QStringLiteral(" (height)"), fm.height(), b->height());
        } else if (auto* p = qobject_cast<ui::Panel*>(w)) {
            const QString text = shownText(p->caption(), true);
            if (text.isEmpty()) continue;
            report(p, text, fm.horizontalAdvance(text), p->contentsRect().width() - 2 * p->margin());
            // The tight rectangle measures the drawn glyphs of this caption, so a low panel is not
            // reported for line spacing it does not use.
            report(p, text + QStringLiteral(" (height)"), fm.tightBoundingRect(text).height(),
                   p->contentsRect().height());
        } else if (auto* l = qobject_cast<QLabel*>(w)) {
            // Wrapped and rich text cannot be measured as one line of plain text.
            if (l->wordWrap() || l->text().isEmpty() || l->textFormat() == Qt::RichText) continue;
            const QString text = shownText(l->text(), l->buddy() != nullptr || l->text().contains(u'&'));
            // QLabel's default indent is -1, which must count as no indent rather than add a pixel
            // to the room.
            report(l, text, fm.horizontalAdvance(text),
                   l->contentsRect().width() - 2 * l->margin() - std::max(0, l->indent()));
        }
    }
}
} // namespace

// The Stop click is scheduled before the first click because that click runs the read loop and
// returns only when the run ends; scheduled afterwards, it would never be reached.
void readFor(WindowFixture& f, std::uint64_t ms) {
    f.host.after(ms, [&f] { click(control<ui::ClickPanel>(f.w(), "btnRead")); });
    click(control<ui::ClickPanel>(f.w(), "btnRead"));
}

void click(QWidget* control) { QTest::mouseClick(control, Qt::LeftButton); }

void clickRow(app::TfrmModule& window, int row) {
    auto* grid = control<QTableView>(window, "grdUID");
    // Positions are computed after scrolling, as visualRect() is relative to what the viewport
    // shows now. The click goes to the viewport because that is the widget that receives an item
    // view's mouse events.
    const QModelIndex cell = grid->model()->index(row, 1);
    grid->scrollTo(cell);
    QTest::mouseClick(grid->viewport(), Qt::LeftButton, {}, grid->visualRect(cell).center());
}

// The window must already be shown, or no caption counts as visible. The tamper panel is shown for
// the measurement and hidden afterwards, whatever its state was before, while the current page is
// restored.
QStringList cutCaptions(app::TfrmModule& w) {
    QStringList cut;
    control<QWidget>(w, "pnlTamperAlarm")->show();
    QCoreApplication::processEvents();
    const int page = control<ui::PageControl>(w, "pcMain")->currentIndex();
    for (int i = 0; i < control<ui::PageControl>(w, "pcMain")->count(); ++i) {
        control<ui::PageControl>(w, "pcMain")->setCurrentIndex(i);
        QCoreApplication::processEvents();
        checkVisibleCaptions(&w, &cut);
    }
    control<ui::PageControl>(w, "pcMain")->setCurrentIndex(page);
    control<QWidget>(w, "pnlTamperAlarm")->hide();
    // Controls outside the pages are visible on every pass and would otherwise be listed once per
    // page.
    cut.removeDuplicates();

    // The page tabs.
    QTabBar* tabs = control<ui::PageControl>(w, "pcMain")->tabBar();
    const QFontMetrics tabFont(control<ui::PageControl>(w, "pcMain")->font());
    for (int i = 0; i < tabs->count(); ++i) {
        const int needs = tabFont.horizontalAdvance(tabs->tabText(i));
        if (needs > tabs->tabRect(i).width())
            cut << QStringLiteral("tab %1 (needs %2 px, has %3 px)")
                       .arg(tabs->tabText(i))
                       .arg(needs)
                       .arg(tabs->tabRect(i).width());
    }
    // The tag table's column titles.
    QHeaderView* header = control<QTableView>(w, "grdUID")->horizontalHeader();
    const QFontMetrics headerFont(header->font());
    // The style keeps this margin on both sides of a title: with a margin of 4, a 40 px title
    // needs 48 px.
    const int margin = header->style()->pixelMetric(QStyle::PM_HeaderMargin, nullptr, header);
    for (int c = 0; c < header->count(); ++c) {
        const QString title = control<QTableView>(w, "grdUID")->model()->headerData(c, Qt::Horizontal).toString();
        const int needs = headerFont.horizontalAdvance(title) + 2 * margin;
        if (needs > header->sectionSize(c))
            cut << QStringLiteral("column %1 \"%2\" (needs %3 px, has %4 px)")
                       .arg(c)
                       .arg(title)
                       .arg(needs)
                       .arg(header->sectionSize(c));
    }
    return cut;
}
