// The window's layout: the port group, the page control, the tag table side; geometry only.
#include "app/frm_module.h"
#include "app/port_bar.h"
#include "app/read_panel.h"
#include "app/table_tools.h"

#include "link/line_setting.h"
#include "reader/reader_page.h"
#include "reading/tag_table_model.h"
#include "session/texts.h"
#include "tags/nw_page.h"
#include "tags/tag_page.h"
#include "ui/cell_painter_delegate.h"
#include "ui/click_panel.h"
#include "ui/combo_box.h"
#include "ui/controls.h"
#include "ui/frozen_columns_view.h"
#include "ui/mouse_check_box.h"
#include "ui/page_control.h"
#include "ui/panel.h"
#include "ui/shape.h"

#include <QApplication>
#include <QClipboard>
#include <QCoreApplication>
#include <QEvent>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QItemSelectionModel>
#include <QLineEdit>
#include <QPushButton>
#include <QShortcut>
#include <QTableView>
#include <QVBoxLayout>

namespace app {

QWidget* TfrmModule::buildPortBar(QWidget* parent) {
    m_portBar = std::make_unique<PortBar>(
        parent, this, m_settings, PortBar::Sources{m_env.portEntries, m_env.deviceNames},
        PortBar::Handlers{[this] { cmbCOMCloseUp(); }, [this] { cmbCOMDropDown(); }, [this] { tmrBusyTimer(); }});
    return m_portBar->widget();
}

QWidget* TfrmModule::buildPageControl(QWidget* parent) {
    pcMain = new ui::PageControl(parent, "pcMain");
    pcMain->setAccessibleName(QStringLiteral("Pages"));
    pcMain->drawnTabBar()->setDrawTab(
        [this](QPainter& p, int i, const QRect& r, bool active) { pcMainDrawTab(p, i, r, active); });
    const auto page = [this](const char* name, const QString& caption) {
        auto* w = new QWidget(pcMain);
        w->setObjectName(QString::fromLatin1(name));
        pcMain->addTab(w, caption);
        return w;
    };
    tsReader = page("tsReader", QStringLiteral("Reader"));
    tsTAG = page("tsTAG", QStringLiteral("TAG"));
    tsTMA = page("tsTMA", QStringLiteral("TM"));
    tsHT = page("tsHT", QStringLiteral("HT"));
    tsNW = page("tsNW", QStringLiteral("NW/NL"));
    connect(pcMain, &QTabWidget::currentChanged, this, [this](int index) {
        QWidget* shown = pcMain->widget(index);
        if (shown == tsReader)
            tsReaderShow();
        else if (shown == tsTAG)
            tsTAGShow();
        else if (shown == tsTMA)
            tsTMAShow();
        else if (shown == tsHT)
            tsHTShow();
    });
    return pcMain;
}

void TfrmModule::build() {
    QFont base = ui::pixelFont(ui::kWindowFont, 16);
    base.setStyleHint(QFont::SansSerif);
    setFont(base);
    resize(982, 766);

    auto* central = new QWidget(this);
    central->setObjectName(QStringLiteral("frmModuleClient"));
    setCentralWidget(central);
    auto* row = new QHBoxLayout(central);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(0);

    auto* left = new QWidget(central);
    left->setObjectName(QStringLiteral("pnlLeft"));
    left->setFixedWidth(469);
    auto* leftColumn = new QVBoxLayout(left);
    leftColumn->setContentsMargins(0, 0, 0, 0);
    leftColumn->setSpacing(0);
    leftColumn->addWidget(buildPortBar(left));
    leftColumn->addWidget(buildPageControl(left), 1);
    // The pages' controls are made here, so that Tab reaches them after the page tabs and before
    // Exit and the tag table.
    buildPages();
    // Holds the port group at the top and Exit at the bottom while reading hides the pages.
    leftColumn->addStretch(0);

    btnExit = new QPushButton(QStringLiteral("&Exit"), left);
    btnExit->setObjectName(QStringLiteral("btnExit"));
    btnExit->setFixedHeight(41);
    leftColumn->addWidget(btnExit);
    row->addWidget(left);

    pnlReadTag = new QWidget(central);
    pnlReadTag->setObjectName(QStringLiteral("pnlReadTag"));
    buildRightPart(pnlReadTag);
    makeReadPanel();
    row->addWidget(pnlReadTag, 1);
    // Until the relay loop has closed the port, no other command may reach the link.
    // The page tabs stay usable (showing another page stops the loop); their commands do not.
    m_readerPage->setLockedWhileRelay({pnlReadTag, btnExit, m_tagPages[0]->settingsPanel, m_tagPages[1]->settingsPanel,
                                       m_tagPages[2]->settingsPanel, pnlONOFFMode, m_nwPage->GroupBox1,
                                       m_nwPage->GroupBox2});

    buildTimers();

    connect(btnExit, &QPushButton::clicked, this, &TfrmModule::btnExitClick);
}

// What a read run shows: the texts, the tamper strip, the table, the selected tag, the frames.
void TfrmModule::makeReadPanel() {
    ReadPanel::Controls c;
    c.window = this;
    c.port = m_portBar.get();
    c.pnCount = pnCount;
    c.pnlTamperAlarm = pnlTamperAlarm;
    c.pnlTamper = pnlTamper;
    c.grdUID = grdUID;
    c.following = [this] { return m_tools->following(); };
    m_panel = std::make_unique<ReadPanel>(
        *m_tags, *m_view, *m_chart, *m_host, c,
        ReadPanel::Hooks{[this] { return ReadActive; },
                         [this](const QString& kind, const QString& text) { m_eventList.record(kind, text); },
                         m_env.now});
}

// The function pages on their tabs, over the session and the window's tag pages host.
void TfrmModule::buildPages() {
    m_readerPage = new ReaderPage(tsReader, *m_runner);
    m_readerPage->saveProfileDialog = [this](const QString& suggested) { return m_env.profileDialog(true, suggested); };
    m_readerPage->openProfileDialog = [this] { return m_env.profileDialog(false, QString()); };
    // After a profile's baud rate the window speaks the reader's new line setting.
    m_readerPage->lineSettingApplied = [this](int line) {
        m_portBar->chooseLineSetting(line);
        takePortSettings();
    };
    m_tagPages[0] = new TagPage(tsTAG, *m_runner, m_windowView, TagPage::Variant::Tag);
    m_tagPages[1] = new TagPage(tsTMA, *m_runner, m_windowView, TagPage::Variant::Tm);
    m_tagPages[2] = new TagPage(tsHT, *m_runner, m_windowView, TagPage::Variant::Ht);
    TagPage::linkPaBars(m_tagPages[0], m_tagPages[1], m_tagPages[2]);
    pnlONOFFMode = TagPage::createOnOffModePanel(tsTAG, m_tagPages[0]);
    m_nwPage = new NwPage(tsNW, *m_runner, m_windowView);
}

// The timers: the window's geometry saved a second after it last changed, the paint frame, the
// busy lamp's blinking.
void TfrmModule::buildTimers() {
    // The window's place and size are stored a second after the technician last moved or
    // resized it (and when it closes), as every setting is written when it changes.
    m_geometrySave = new QTimer(this);
    m_geometrySave->setSingleShot(true);
    m_geometrySave->setInterval(1000);
    connect(m_geometrySave, &QTimer::timeout, this, &TfrmModule::saveWindowGeometry);
}

void TfrmModule::buildRightPart(QWidget* parent) {
    auto* column = new QVBoxLayout(parent);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);

    pnData = new QWidget(parent);
    pnData->setObjectName(QStringLiteral("pnData"));
    auto* data = new QVBoxLayout(pnData);
    data->setContentsMargins(0, 0, 0, 0);
    data->setSpacing(0);
    buildTagTable();
    data->addWidget(grdUID, 1);
    buildTagInsight(pnData, data);
    data->addWidget(buildTagFilter());
    data->addWidget(buildReadPanel());
    column->addWidget(pnData, 1);

    btnClear = new QPushButton(QStringLiteral("&Clear"), parent);
    btnClear->setObjectName(QStringLiteral("btnClear"));
    btnClear->setFixedHeight(41);
    column->addWidget(btnClear);
    column->addWidget(buildSaveStrip(parent));

    connect(btnRead, &ui::ClickPanel::clicked, this, &TfrmModule::btnReadClick);
    auto* readKey = new QShortcut(QKeySequence(QStringLiteral("Alt+A")), this);
    connect(readKey, &QShortcut::activated, this, [this] {
        if (btnRead->isEnabled() && btnRead->isVisible()) btnReadClick();
    });
    connect(btnTemperReset, &QPushButton::clicked, this, &TfrmModule::btnTemperResetClick);
    connect(btnClear, &QPushButton::clicked, this, &TfrmModule::btnClearClick);
    connect(sbRSSI, &QScrollBar::valueChanged, this, &TfrmModule::sbRSSIChange);
    connect(btnFile, &QPushButton::clicked, this, &TfrmModule::btnFileClick);
    connect(cbxAutoSave, &ui::MouseCheckBox::mouseUp, this, &TfrmModule::cbxAutoSaveMouseUp);
}

// The tag table (grdUID) over its model and view, with its frozen ID columns.
void TfrmModule::buildTagTable() {
    m_tags = new reading::TagTableModel(this);
    m_view = new reading::TagTableView(this);
    m_view->setSourceModel(m_tags);
    grdUID = new QTableView(pnData);
    grdUID->setObjectName(QStringLiteral("grdUID"));
    grdUID->setModel(m_view);
    // Unsorted (the order of arrival) until a title is clicked; clicked again, the other way.
    grdUID->horizontalHeader()->setSortIndicator(-1, Qt::AscendingOrder);
    grdUID->horizontalHeader()->setSortIndicatorShown(false);
    grdUID->setSortingEnabled(true);
    connect(grdUID->horizontalHeader(), &QHeaderView::sortIndicatorChanged, this, [this] {
        grdUID->horizontalHeader()->setSortIndicatorShown(true);
        // A narrow title keeps its text beside the arrow ("RSSI▾", not "RSS▾").
        if (m_shown) FormResize();
    });
    // Right click on the titles: which columns are shown.
    grdUID->horizontalHeader()->setContextMenuPolicy(Qt::CustomContextMenu);
    connect(grdUID->horizontalHeader(), &QHeaderView::customContextMenuRequested, this,
            [this](const QPoint& at) { m_tools->showColumnMenu(at); });
    grdUID->setFont(ui::pixelFont(ui::kWindowFont, 12));
    // The column titles in the grid's face without bold: "RSSI" then fits its 35-pixel column.
    grdUID->horizontalHeader()->setFont(ui::pixelFont(ui::kWindowFont, 12, false));
    // Columns 0 to 3 and 30 pixels take 250; at 280 column 4 keeps 10, so column 5 (column 4
    // less 10) never goes below zero and column 6 stays 20 pixels wider than it.
    grdUID->setMinimumWidth(280);
    grdUID->setShowGrid(true);
    grdUID->setSelectionBehavior(QAbstractItemView::SelectRows);
    // Ctrl and Shift add rows to the selection: the tag pages then configure every selected tag.
    grdUID->setSelectionMode(QAbstractItemView::ExtendedSelection);
    grdUID->setEditTriggers(QAbstractItemView::NoEditTriggers);
    // Tab moves between controls, the arrows between rows: Tab neither traps the focus in the
    // table nor walks its cells (each would retarget the selected tag).
    grdUID->setTabKeyNavigation(false);
    grdUID->verticalHeader()->setVisible(false);
    grdUID->verticalHeader()->setDefaultSectionSize(20);
    grdUID->verticalHeader()->setSectionResizeMode(QHeaderView::Fixed);
    grdUID->horizontalHeader()->setSectionResizeMode(QHeaderView::Interactive);
    grdUID->horizontalHeader()->setHighlightSections(false);
    grdUID->horizontalHeader()->setMinimumSectionSize(0);
    grdUID->setItemDelegate(new ui::CellPainterDelegate(
        grdUID,
        [this](QPainter* p, const QStyleOptionViewItem& o, const QModelIndex& i) { return grdUIDDrawCell(p, o, i); },
        0));
    connect(grdUID, &QTableView::clicked, this, [this](const QModelIndex&) { grdUIDClick(); });
    // A row chosen with the keyboard is the selected tag, as a clicked one is; a row that becomes
    // current because Find or a sort moved the rows under it is not chosen by anyone.
    connect(grdUID->selectionModel(), &QItemSelectionModel::currentRowChanged, this, [this] {
        const bool byKeys = grdUID->hasFocus() || (grdUIDFrozen && grdUIDFrozen->hasFocus());
        if (!m_panel->following() && byKeys) grdUIDClick();
    });
    auto* copy = new QShortcut(QKeySequence::Copy, grdUID, nullptr, nullptr, Qt::WidgetWithChildrenShortcut);
    connect(copy, &QShortcut::activated, this,
            [this] { QApplication::clipboard()->setText(m_tools->selectedRowsText()); });
    // The row number and the ID stay in view while the table is scrolled sideways (the
    // statistics columns make it wider than the design width).
    grdUIDFrozen = new ui::FrozenColumnsView(grdUID, 2);
    grdUIDFrozen->setObjectName(QStringLiteral("grdUIDFrozen"));
    connect(grdUIDFrozen, &QTableView::clicked, this, [this](const QModelIndex&) { grdUIDClick(); });
}

// The kind filter strip under the table.
QWidget* TfrmModule::buildTagFilter() {
    pnlTagFilter = new QWidget(pnData);
    pnlTagFilter->setObjectName(QStringLiteral("pnlTagFilter"));
    pnlTagFilter->setFixedHeight(43);
    auto* filters = new QHBoxLayout(pnlTagFilter);
    filters->setContentsMargins(4, 0, 2, 0);
    filters->setSpacing(2);
    auto* filterLabel = new QLabel(QStringLiteral("Tag Filter :"), pnlTagFilter);
    filterLabel->setObjectName(QStringLiteral("lblTagFilter"));
    filters->addWidget(filterLabel);
    // The strip's captions in a regular face: in bold the four do not fit the right part's width.
    filterLabel->setFont(ui::pixelFont(ui::kWindowFont, 11, false));
    const auto check = [&](const char* name, const QString& caption) {
        auto* c = new QCheckBox(caption, pnlTagFilter);
        c->setObjectName(QString::fromLatin1(name));
        c->setFont(ui::pixelFont(ui::kWindowFont, 11, false));
        // The strip shares its width in proportion to what each caption needs, so all four show
        // whole at the design size; a narrower window narrows them and never widens itself.
        c->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
        c->setMinimumWidth(40);
        filters->addWidget(c, c->sizeHint().width());
        return c;
    };
    chk01 = check("chk01", QStringLiteral("Standard TAG"));
    chk02 = check("chk02", QStringLiteral("One Temperature"));
    chk03 = check("chk03", QStringLiteral("Two Temperature"));
    chk04 = check("chk04", QStringLiteral("Temperature && Humidity"));
    return pnlTagFilter;
}

// The read panel: the tamper strip over Read TAG, and the count and RSSI filter beside them.
QWidget* TfrmModule::buildReadPanel() {
    Panel6 = new QWidget(pnData);
    Panel6->setObjectName(QStringLiteral("Panel6"));
    Panel6->setFixedHeight(98);
    auto* p6 = new QHBoxLayout(Panel6);
    p6->setContentsMargins(0, 0, 0, 0);
    p6->setSpacing(0);
    auto* readSide = new QVBoxLayout();
    readSide->setSpacing(0);
    pnlTamperAlarm = new QWidget(Panel6);
    pnlTamperAlarm->setObjectName(QStringLiteral("pnlTamperAlarm"));
    pnlTamperAlarm->setFixedHeight(37);
    auto* tamper = new QHBoxLayout(pnlTamperAlarm);
    tamper->setContentsMargins(0, 0, 0, 0);
    pnlTamper = new ui::Panel(pnlTamperAlarm, "pnlTamper", QStringLiteral("Tamper Alarm"));
    QPalette red = pnlTamper->palette();
    red.setColor(QPalette::Window, Qt::red);
    pnlTamper->setPalette(red);
    pnlTamper->setFont(ui::pixelFont(ui::kValueFont, 20));
    tamper->addWidget(pnlTamper, 1);
    btnTemperReset = new QPushButton(QStringLiteral("Temper Alarm Reset"), pnlTamperAlarm);
    btnTemperReset->setObjectName(QStringLiteral("btnTemperReset"));
    tamper->addWidget(btnTemperReset);
    pnlTamperAlarm->hide();
    readSide->addWidget(pnlTamperAlarm);
    btnRead = new ui::ClickPanel(Panel6, "btnRead", QStringLiteral("Read T&AG"));
    btnRead->setFont(ui::pixelFont(ui::kValueFont, 28));
    btnRead->setCursor(Qt::PointingHandCursor);
    readSide->addWidget(btnRead, 1);
    p6->addLayout(readSide, 1);

    Panel7 = new QWidget(Panel6);
    Panel7->setObjectName(QStringLiteral("Panel7"));
    Panel7->setFixedWidth(120);
    pnCount = ui::makeValuePanel(Panel7, "pnCount", QStringLiteral("0"));
    pnCount->setGeometry(2, 2, 116, 32);
    auto* rssiLabel = ui::place<QLabel>(Panel7, "lblRSSIFilter", 2, 36, 62, 26, QStringLiteral("RSSI filter"));
    rssiLabel->setFont(ui::pixelFont(ui::kWindowFont, 11));
    pnRSSI = ui::makeValuePanel(Panel7, "pnRSSI", QStringLiteral("0"), 18);
    pnRSSI->setGeometry(66, 36, 52, 26);
    sbRSSI = ui::makeScrollBar(Panel7, "sbRSSI", 0, 255, 0, 10);
    sbRSSI->setGeometry(2, 66, 116, 28);
    sbRSSI->setAccessibleName(QStringLiteral("RSSI filter"));
    p6->addWidget(Panel7);
    return Panel6;
}

// The Auto Save strip: the check box, the log file's name and its button.
QWidget* TfrmModule::buildSaveStrip(QWidget* parent) {
    pnlSave = new QWidget(parent);
    pnlSave->setObjectName(QStringLiteral("pnlSave"));
    pnlSave->setFixedHeight(34);
    auto* save = new QHBoxLayout(pnlSave);
    save->setContentsMargins(2, 2, 2, 2);
    cbxAutoSave = new ui::MouseCheckBox(pnlSave, "cbxAutoSave", QStringLiteral("Auto Save "));
    save->addWidget(cbxAutoSave);
    edFile = new QLineEdit(pnlSave);
    edFile->setObjectName(QStringLiteral("edFile"));
    edFile->setReadOnly(true);
    edFile->setFont(ui::pixelFont(ui::kWindowFont, 13));
    save->addWidget(edFile, 1);
    btnFile = new QPushButton(pnlSave);
    btnFile->setObjectName(QStringLiteral("btnFile"));
    btnFile->setIcon(style()->standardIcon(QStyle::SP_DialogSaveButton));
    btnFile->setFixedSize(34, 30);
    btnFile->setToolTip(QStringLiteral("Choose the log file"));
    save->addWidget(btnFile);
    return pnlSave;
}

} // namespace app
