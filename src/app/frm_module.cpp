#include "app/frm_module.h"

#include "app/port_discovery.h"
#include "app/widgets.h"
#include "host/real_host.h"
#include "link/com_port_map.h"
#include "link/frame_codec.h"
#include "link/serial_link.h"
#include "link/termios_serial_port.h"
#include "reader/reader_page.h"
#include "reading/tag_table_model.h"
#include "tags/nw_page.h"
#include "tags/tag_page.h"

#include <QApplication>
#include <QCloseEvent>
#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLineEdit>
#include <QMessageBox>
#include <QPainter>
#include <QPointer>
#include <QPushButton>
#include <QScreen>
#include <QSerialPortInfo>
#include <QShortcut>
#include <QTableView>
#include <QVBoxLayout>

namespace {
const QString kTitle = QStringLiteral("Quavi Utility V0211");
const QString kDefaultFont = QStringLiteral("MS Sans Serif");
const char* const kBaudSettings[] = {"4800,n,8,1",  "4800,e,8,1",   "9600,n,8,1",   "9600,e,8,1",  "19200,n,8,1",
                                     "19200,e,8,1", "38400,n,8,1",  "38400,e,8,1",  "57600,n,8,1", "57600,e,8,1",
                                     "115200,n,8,1", "115200,e,8,1", "230400,n,8,1", "230400,e,8,1"};

QLabel* rightLabel(QWidget* parent, const char* name, const QString& text, int x, int y, int w, int h) {
    auto* l = place<QLabel>(parent, name, x, y, w, h, text);
    l->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    return l;
}

QStringList systemDeviceNames(const SettingsStore& store, bool* readable) {
    *readable = true;
    QStringList names;
    for (int n : store.mappedPorts()) names << QStringLiteral("COM%1").arg(n);
    for (const QSerialPortInfo& info : QSerialPortInfo::availablePorts()) {
        const int n = comports::ruleNumber(info.systemLocation());
        if (n > 0) names << QStringLiteral("COM%1").arg(n);
    }
    return names;
}
} // namespace

int PortNumberOf(const QString& portName) {
    bool ok = false;
    const int n = portName.mid(3).toInt(&ok);
    return ok ? n : 1;
}

TfrmModule::Environment TfrmModule::onePort(const QString& folder, const QString& device) {
    Environment env;
    env.settingsFile = QDir(folder).filePath(QStringLiteral("settings.ini"));
    SettingsStore(env.settingsFile).setPortDevice(90, device);
    env.deviceNames = [](bool* readable) {
        *readable = true;
        return QStringList{QStringLiteral("COM90")};
    };
    env.homeDir = folder;
    return env;
}

TfrmModule::TfrmModule() : TfrmModule(Environment{}) {}

TfrmModule::TfrmModule(Environment env)
    : m_env(std::move(env)),
      m_settings(m_env.settingsFile.isEmpty() ? SettingsStore::defaultFile() : m_env.settingsFile) {
    if (!m_env.host) m_ownedHost = std::make_unique<RealHost>();
    m_host = m_env.host ? m_env.host : m_ownedHost.get();
    if (!m_env.port) m_ownedPort = std::make_unique<TermiosSerialPort>();
    SerialPort& port = m_env.port ? *m_env.port : *m_ownedPort;
    m_link = std::make_unique<SerialLink>(*m_host, port, [this](int n) { return comports::deviceFor(n, m_settings); });
    if (!m_env.deviceNames)
        m_env.deviceNames = [this](bool* readable) { return systemDeviceNames(m_settings, readable); };
    if (m_env.programFile.isEmpty()) m_env.programFile = QCoreApplication::applicationFilePath();
    if (m_env.homeDir.isEmpty()) m_env.homeDir = QDir::homePath();
    if (!m_env.now) m_env.now = [] { return QDateTime::currentDateTime(); };
    if (!m_env.saveDialog)
        m_env.saveDialog = [this](const QString& fileName, const QString& directory) {
            const QString start = QFileInfo(fileName).isAbsolute() ? fileName : directory + fileName;
            return QFileDialog::getSaveFileName(this, QString(), start, QStringLiteral("文字文件 (*.txt)"));
        };
    if (!m_env.messageBox)
        m_env.messageBox = [this](const QString& text) { QMessageBox::warning(this, kTitle, text); };

    setObjectName(QStringLiteral("frmModule"));
    build();
    FormCreate();
}

TfrmModule::~TfrmModule() {
    // Children going away (pages, lists) must not call back into this half-destroyed window.
    for (QObject* child : findChildren<QObject*>()) child->blockSignals(true);
    // A window torn down mid-run still closes its port and log.
    m_link->CommClose();
    m_log.CloseReadLog();
}

// ---------------------------------------------------------------------------------------------
// Layout

void TfrmModule::build() {
    QFont base = pixelFont(kDefaultFont, 16);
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
    buildPortGroup(left);
    leftColumn->addWidget(gbPort);

    pcMain = new PageControl(left, "pcMain");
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
    leftColumn->addWidget(pcMain, 1);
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
    row->addWidget(pnlReadTag, 1);

    m_readerPage = new ReaderPage(tsReader, *this);
    m_tagPages[0] = new TagPage(tsTAG, *this, TagPage::Variant::Tag);
    m_tagPages[1] = new TagPage(tsTMA, *this, TagPage::Variant::Tm);
    m_tagPages[2] = new TagPage(tsHT, *this, TagPage::Variant::Ht);
    TagPage::linkPaBars(m_tagPages[0], m_tagPages[1], m_tagPages[2]);
    pnlONOFFMode = TagPage::createOnOffModePanel(tsTAG, m_tagPages[0]);
    m_nwPage = new NwPage(tsNW, *this);
    // Until the relay loop has closed the port, no other command may reach the link.
    // The page tabs stay usable (showing another page stops the loop); their commands do not.
    m_readerPage->setLockedWhileRelay({pnlReadTag, btnExit, m_tagPages[0]->settingsPanel, m_tagPages[1]->settingsPanel,
                                       m_tagPages[2]->settingsPanel, pnlONOFFMode, m_nwPage->GroupBox1,
                                       m_nwPage->GroupBox2});

    tmrBusy = new QTimer(this);
    tmrBusy->setObjectName(QStringLiteral("tmrBusy"));
    tmrBusy->setInterval(200);
    connect(tmrBusy, &QTimer::timeout, this, &TfrmModule::tmrBusyTimer);

    connect(pcMain, &QTabWidget::currentChanged, this, [this](int index) {
        QWidget* shown = pcMain->widget(index);
        if (shown == tsReader) tsReaderShow();
        else if (shown == tsTAG) tsTAGShow();
        else if (shown == tsTMA) tsTMAShow();
        else if (shown == tsHT) tsHTShow();
    });
    connect(btnExit, &QPushButton::clicked, this, &TfrmModule::btnExitClick);
}

void TfrmModule::buildPortGroup(QWidget* parent) {
    auto* group = new QGroupBox(parent);
    group->setObjectName(QStringLiteral("gbPort"));
    group->setFixedSize(469, 173);
    gbPort = group;

    pnMsg = new Panel(group, "pnMsg", QStringLiteral("Select Function"));
    pnMsg->setGeometry(8, 13, 460, 46);
    pnMsg->setFont(pixelFont(kDefaultFont, 19));
    pnMsg->setFrameStyle(QFrame::Panel | QFrame::Sunken);
    QPalette msg = pnMsg->palette();
    msg.setColor(QPalette::Window, QColor(10, 36, 106)); // the active caption colour
    msg.setColor(QPalette::WindowText, Qt::white);
    pnMsg->setPalette(msg);
    shComm = new Shape(pnMsg, "shComm", Qt::red);
    shComm->setGeometry(403, 4, 47, 33);

    rightLabel(group, "lblSer", QStringLiteral("Serial Port:"), 2, 59, 130, 32);
    auto* com = new ComboBox(group, "cmbCOM");
    com->setGeometry(136, 59, 114, 32);
    com->setFont(pixelFont(kDefaultFont, 19));
    connect(com, &ComboBox::closeUp, this, &TfrmModule::cmbCOMCloseUp);
    cmbCOM = com;

    cmbBaud = new ComboBox(group, "cmbBaud");
    cmbBaud->setGeometry(251, 59, 217, 32);
    cmbBaud->setFont(pixelFont(kDefaultFont, 19));
    QPalette baud = cmbBaud->palette();
    baud.setColor(QPalette::Base, baud.color(QPalette::Highlight));
    baud.setColor(QPalette::Button, baud.color(QPalette::Highlight));
    baud.setColor(QPalette::Text, Qt::yellow);
    baud.setColor(QPalette::ButtonText, Qt::yellow);
    cmbBaud->setPalette(baud);
    for (const char* s : kBaudSettings) cmbBaud->addItem(QString::fromLatin1(s));
    cmbBaud->setCurrentIndex(10);

    rightLabel(group, "Label1", QStringLiteral("Select TAG:"), 2, 92, 130, 26);
    pnTagID = makeValuePanel(group, "pnTagID", QStringLiteral("0000000000000000"));
    pnTagID->setFont(pixelFont(kDefaultFont, 24));
    pnTagID->setGeometry(136, 92, 332, 26);

    rightLabel(group, "lblSend", QStringLiteral("Send Data:"), 2, 118, 130, 26);
    edSend = place<QLineEdit>(group, "edSend", 136, 118, 332, 24);
    edSend->setReadOnly(true);
    edSend->setFont(pixelFont(kDefaultFont, 13));
    rightLabel(group, "lblRecv", QStringLiteral("Recv Data:"), 2, 144, 130, 26);
    edRecv = place<QLineEdit>(group, "edRecv", 136, 144, 332, 24);
    edRecv->setReadOnly(true);
    edRecv->setFont(pixelFont(kDefaultFont, 13));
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

    m_tags = new TagTableModel(this);
    grdUID = new QTableView(pnData);
    grdUID->setObjectName(QStringLiteral("grdUID"));
    grdUID->setModel(m_tags);
    grdUID->setFont(pixelFont(kDefaultFont, 12));
    // The column titles in the grid's face without bold: "RSSI" then fits its 35-pixel column.
    grdUID->horizontalHeader()->setFont(pixelFont(kDefaultFont, 12, false));
    // Columns 0 to 3 and 30 pixels take 250; at 280 column 4 keeps 10, so column 5 (column 4
    // less 10) never goes below zero and column 6 stays 20 pixels wider than it.
    grdUID->setMinimumWidth(280);
    grdUID->setShowGrid(true);
    grdUID->setSelectionBehavior(QAbstractItemView::SelectRows);
    grdUID->setSelectionMode(QAbstractItemView::SingleSelection);
    grdUID->setEditTriggers(QAbstractItemView::NoEditTriggers);
    grdUID->verticalHeader()->setVisible(false);
    grdUID->verticalHeader()->setDefaultSectionSize(20);
    grdUID->verticalHeader()->setSectionResizeMode(QHeaderView::Fixed);
    grdUID->horizontalHeader()->setSectionResizeMode(QHeaderView::Interactive);
    grdUID->horizontalHeader()->setHighlightSections(false);
    grdUID->horizontalHeader()->setMinimumSectionSize(0);
    grdUID->setItemDelegate(new CellPainterDelegate(
        grdUID, [this](QPainter* p, const QStyleOptionViewItem& o, const QModelIndex& i) { return grdUIDDrawCell(p, o, i); }, 0));
    connect(grdUID, &QTableView::clicked, this, [this](const QModelIndex&) { grdUIDClick(); });
    data->addWidget(grdUID, 1);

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
    filterLabel->setFont(pixelFont(kDefaultFont, 11, false));
    const auto check = [&](const char* name, const QString& caption) {
        auto* c = new QCheckBox(caption, pnlTagFilter);
        c->setObjectName(QString::fromLatin1(name));
        c->setFont(pixelFont(kDefaultFont, 11, false));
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
    data->addWidget(pnlTagFilter);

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
    pnlTamper = new Panel(pnlTamperAlarm, "pnlTamper", QStringLiteral("Tamper Alarm"));
    QPalette red = pnlTamper->palette();
    red.setColor(QPalette::Window, Qt::red);
    pnlTamper->setPalette(red);
    pnlTamper->setFont(pixelFont(QStringLiteral("Arial"), 20));
    tamper->addWidget(pnlTamper, 1);
    btnTemperReset = new QPushButton(QStringLiteral("Temper Alarm Reset"), pnlTamperAlarm);
    btnTemperReset->setObjectName(QStringLiteral("btnTemperReset"));
    tamper->addWidget(btnTemperReset);
    pnlTamperAlarm->hide();
    readSide->addWidget(pnlTamperAlarm);
    btnRead = new ClickPanel(Panel6, "btnRead", QStringLiteral("Read T&AG"));
    btnRead->setFont(pixelFont(QStringLiteral("Arial"), 28));
    btnRead->setCursor(Qt::PointingHandCursor);
    readSide->addWidget(btnRead, 1);
    p6->addLayout(readSide, 1);

    Panel7 = new QWidget(Panel6);
    Panel7->setObjectName(QStringLiteral("Panel7"));
    Panel7->setFixedWidth(120);
    pnCount = makeValuePanel(Panel7, "pnCount", QStringLiteral("0"));
    pnCount->setGeometry(2, 2, 116, 32);
    auto* rssiLabel = place<QLabel>(Panel7, "lblRSSIFilter", 2, 36, 62, 26, QStringLiteral("RSSI filter"));
    rssiLabel->setFont(pixelFont(kDefaultFont, 11));
    pnRSSI = makeValuePanel(Panel7, "pnRSSI", QStringLiteral("0"), 18);
    pnRSSI->setGeometry(66, 36, 52, 26);
    sbRSSI = makeScrollBar(Panel7, "sbRSSI", 0, 255, 0, 10);
    sbRSSI->setGeometry(2, 66, 116, 28);
    p6->addWidget(Panel7);
    data->addWidget(Panel6);
    column->addWidget(pnData, 1);

    btnClear = new QPushButton(QStringLiteral("&Clear"), parent);
    btnClear->setObjectName(QStringLiteral("btnClear"));
    btnClear->setFixedHeight(41);
    column->addWidget(btnClear);

    pnlSave = new QWidget(parent);
    pnlSave->setObjectName(QStringLiteral("pnlSave"));
    pnlSave->setFixedHeight(34);
    auto* save = new QHBoxLayout(pnlSave);
    save->setContentsMargins(2, 2, 2, 2);
    cbxAutoSave = new MouseCheckBox(pnlSave, "cbxAutoSave", QStringLiteral("Auto Save "));
    save->addWidget(cbxAutoSave);
    edFile = new QLineEdit(pnlSave);
    edFile->setObjectName(QStringLiteral("edFile"));
    edFile->setReadOnly(true);
    edFile->setFont(pixelFont(kDefaultFont, 13));
    save->addWidget(edFile, 1);
    btnFile = new QPushButton(pnlSave);
    btnFile->setObjectName(QStringLiteral("btnFile"));
    btnFile->setIcon(style()->standardIcon(QStyle::SP_DialogSaveButton));
    btnFile->setFixedSize(34, 30);
    btnFile->setToolTip(QStringLiteral("Choose the log file"));
    save->addWidget(btnFile);
    column->addWidget(pnlSave);

    connect(btnRead, &ClickPanel::clicked, this, &TfrmModule::btnReadClick);
    auto* readKey = new QShortcut(QKeySequence(QStringLiteral("Alt+A")), this);
    connect(readKey, &QShortcut::activated, this, [this] {
        if (btnRead->isEnabled() && btnRead->isVisible()) btnReadClick();
    });
    connect(btnTemperReset, &QPushButton::clicked, this, &TfrmModule::btnTemperResetClick);
    connect(btnClear, &QPushButton::clicked, this, &TfrmModule::btnClearClick);
    connect(sbRSSI, &QScrollBar::valueChanged, this, &TfrmModule::sbRSSIChange);
    connect(btnFile, &QPushButton::clicked, this, &TfrmModule::btnFileClick);
    connect(cbxAutoSave, &MouseCheckBox::mouseUp, this, &TfrmModule::cbxAutoSaveMouseUp);
}

// ---------------------------------------------------------------------------------------------
// Start-up

void TfrmModule::FormCreate() {
    // No close button: the window is left through Exit. The system menu and maximise stay.
    setWindowFlags(Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
                   Qt::WindowMaximizeButtonHint);

    // Port discovery.
    bool readable = false;
    QStringList names;
    try {
        names = m_env.deviceNames(&readable);
    } catch (...) {
        readable = false;
    }
    cmbCOM->clear();
    cmbCOM->addItems(DiscoverPorts(names, readable));
    cmbCOM->setCurrentIndex(0);

    // Log file defaults.
    const QString defaultLog = QDir(m_env.homeDir).filePath(QStringLiteral("QuaviUtility.txt"));
    edFile->setText(defaultLog);
    SaveDialogFileName = defaultLog;
    SaveDialogInitialDir = FolderPart(defaultLog);
    QDir().mkpath(SaveDialogInitialDir);
    cbxAutoSave->setChecked(false);

    // Settings; a value of the wrong type stops the reading of the values after it.
    QString file;
    int value = 0;
    switch (m_settings.readString(QStringLiteral("SaveFileNameU"), &file)) {
    case SettingsStore::Read::WrongType: goto settingsDone;
    case SettingsStore::Read::Ok:
        edFile->setText(file);
        SaveDialogFileName = file;
        break;
    case SettingsStore::Read::Absent: break;
    }
    switch (m_settings.readInt(QStringLiteral("AutoSave"), &value)) {
    case SettingsStore::Read::WrongType: goto settingsDone;
    case SettingsStore::Read::Ok:
        if (value == 1) cbxAutoSave->setChecked(true);
        break;
    case SettingsStore::Read::Absent: break;
    }
    if (m_settings.readInt(QStringLiteral("ComPortItemIndex"), &value) == SettingsStore::Read::Ok)
        cmbCOM->setCurrentIndex(value >= 0 && value < cmbCOM->count() ? value : -1);
settingsDone:

    for (QCheckBox* c : {chk01, chk02, chk03, chk04}) c->setChecked(true);
    ReadActive = false;
    TagSelected = false;
    pcMain->setCurrentWidget(tsReader);
}

void TfrmModule::FormShow() {
    const QDateTime modified = QFileInfo(m_env.programFile).lastModified();
    setWindowTitle(kTitle + QChar(0x3000) + QStringLiteral("[") + modified.toString(QStringLiteral("yyyy-MM-dd")) +
                   QStringLiteral("]"));
    PortName = cmbCOM->currentText();
    PortNumber = PortNumberOf(PortName);
    setUpTagTable();
    const int col4 = setFixedColumnWidths();
    for (int c = 5; c < 7; ++c) grdUID->setColumnWidth(c, col4);
}

void TfrmModule::FormResize() {
    const int col4 = setFixedColumnWidths();
    grdUID->setColumnWidth(5, col4 - 10);
    grdUID->setColumnWidth(6, col4 + 10);
}

int TfrmModule::setFixedColumnWidths() {
    grdUID->horizontalHeader()->setDefaultSectionSize(30);
    const int widths[] = {30, 120, 35, 35};
    for (int c = 0; c < 4; ++c) grdUID->setColumnWidth(c, widths[c]);
    // What the first four columns and 30 pixels leave, shared by three (truncating).
    const int col4 = (grdUID->width() - 30 - 120 - 35 - 35 - 30) / 3;
    grdUID->setColumnWidth(4, col4);
    return col4;
}

void TfrmModule::activateLayouts() {
    for (QWidget* w : {centralWidget(), pnlReadTag, pnData})
        if (QLayout* l = w->layout()) l->activate();
}

void TfrmModule::setUpTagTable() {
    m_tags->clear();
    pnCount->setCaption(QStringLiteral("0"));
}

void TfrmModule::cmbCOMCloseUp() {
    PortName = cmbCOM->currentText();
    PortNumber = PortNumberOf(PortName);
    setUpTagTable();
}

void TfrmModule::showEvent(QShowEvent* e) {
    QMainWindow::showEvent(e);
    if (m_shown) return;
    m_shown = true;
    if (QScreen* screen = this->screen()) {
        const QRect avail = screen->availableGeometry();
        move(avail.center() - QPoint(width() / 2, height() / 2));
    }
    // Children take their sizes from the layout before the show handler reads the grid's width.
    activateLayouts();
    FormShow();
}

void TfrmModule::resizeEvent(QResizeEvent* e) {
    QMainWindow::resizeEvent(e);
    if (!m_shown) return;
    activateLayouts();
    try {
        FormResize();
    } catch (...) {
    }
}

// ---------------------------------------------------------------------------------------------
// Navigation

void TfrmModule::pcMainDrawTab(QPainter& canvas, int index, const QRect& rect, bool active) {
    canvas.save();
    const QString caption = pcMain->tabText(index);
    QColor text = palette().color(QPalette::ButtonText);
    if (active) {
        text = palette().color(QPalette::Base); // the system's window colour
        canvas.fillRect(rect, Qt::red);
    }
    canvas.setFont(pcMain->font());
    const QFontMetrics fm(canvas.font());
    const int x = rect.left() + (rect.width() / 2 - fm.horizontalAdvance(caption) / 2);
    const int y = rect.top() + (rect.height() / 2 - fm.height() / 2);
    canvas.setClipRect(rect);
    canvas.setPen(text);
    canvas.drawText(QRect(x, y, fm.horizontalAdvance(caption) + 1, fm.height()), Qt::AlignLeft | Qt::AlignTop, caption);
    canvas.restore();
}

void TfrmModule::tsReaderShow() {
    m_readerPage->setRelayTag(0);
    pnMsg->setCaption(QStringLiteral("Select Function"));
}

void TfrmModule::tsTAGShow() {
    m_readerPage->setRelayTag(0);
    pnMsg->setCaption(QStringLiteral("Select Function"));
    m_tagPages[0]->takeOnOffModePanel(pnlONOFFMode);
}

void TfrmModule::tsTMAShow() {
    m_readerPage->setRelayTag(0);
    pnMsg->setCaption(QStringLiteral("Select Function"));
    m_tagPages[1]->takeOnOffModePanel(pnlONOFFMode);
}

void TfrmModule::tsHTShow() {
    m_readerPage->setRelayTag(0);
    pnMsg->setCaption(QStringLiteral("Select Function"));
    m_tagPages[2]->takeOnOffModePanel(pnlONOFFMode);
}

bool TfrmModule::relayLoopRunning() const { return m_readerPage->relayLoopActive(); }

void TfrmModule::btnExitClick() { close(); }

void TfrmModule::closeEvent(QCloseEvent* e) {
    // A close request from the window manager: a running read loop is stopped as Stop does, then
    // the window closes; during a command or a tag exchange the request is refused, and a relay
    // loop is asked to stop (Exit is enabled again when it has).
    if (m_commandDepth > 0 || !pcMain->isEnabled() || relayLoopRunning()) {
        if (relayLoopRunning()) m_readerPage->btnRelayClick();
        e->ignore();
        return;
    }
    if (ReadActive) {
        m_closeAfterStop = true;
        if (btnRead->isEnabled()) btnReadClick();
        e->ignore();
        return;
    }
    e->accept();
}

// ---------------------------------------------------------------------------------------------
// Command executor

void TfrmModule::takePortSettings() {
    LineSetting = cmbBaud->currentText();
    PortName = cmbCOM->currentText();
    PortNumber = PortNumberOf(PortName);
}

bool TfrmModule::openPortFromWindow() {
    takePortSettings();
    return m_link->CommOpen(PortNumber, LineSetting);
}

int TfrmModule::ExecuteCommand(const QByteArray& command) {
    ++m_commandDepth;
    // Disabling the window takes the keyboard focus away; it goes back where it was.
    const QPointer<QWidget> focus = QApplication::focusWidget();
    setEnabled(false);
    m_host->processMessages();
    int result = 0;
    try {
        takePortSettings();
        if (!m_link->CommOpen(PortNumber, LineSetting)) {
            pnMsg->setCaption(QStringLiteral("COM Port Open Error !"));
            m_host->beep(300, 300);
        } else {
            m_host->processMessages();
            m_host->sleep(20);
            edSend->setText(QString::fromLatin1(command));
            m_host->processMessages();
            bool ok = false;
            for (int attempt = 0; attempt < 3 && !ok; ++attempt) {
                ok = m_link->CommTransact(command) == 1;
                if (!ok) m_host->sleep(20);
            }
            if (ok) {
                m_host->beep(1000, 10);
                edRecv->setText(QString::fromLatin1(ReplyPayload(m_link->LastResponse, int(m_link->LastResponse.size()))));
                pnMsg->setCaption(QStringLiteral("Command Ok."));
                result = 1;
            } else {
                m_host->beep(300, 300);
                pnMsg->setCaption(QStringLiteral("Command Error !"));
            }
        }
    } catch (...) {
        result = 0;
    }
    m_link->CommClose();
    setEnabled(true);
    restoreFocus(focus);
    --m_commandDepth;
    m_host->processMessages();
    return result;
}

void TfrmModule::SetBusy(int on) {
    if (on == 1) tmrBusy->start();
    else tmrBusy->stop();
}

void TfrmModule::tmrBusyTimer() {
    if (m_busyPhase == 1) {
        m_busyPhase = 0;
        shComm->setBrushColor(Qt::yellow);
    } else {
        m_busyPhase = 1;
        shComm->setBrushColor(Qt::red);
    }
}

void TfrmModule::showStatus(const QString& text) { pnMsg->setCaption(text); }

void TfrmModule::showSent(const QByteArray& text) { edSend->setText(QString::fromLatin1(text)); }

void TfrmModule::showReceived(const QByteArray& text) { edRecv->setText(QString::fromLatin1(text)); }

QByteArray TfrmModule::selectedTagId() const { return pnTagID->caption().toLatin1(); }

void TfrmModule::lockForTagCommand(bool locked) {
    if (locked) m_focusBeforeTagCommand = QApplication::focusWidget();
    pcMain->setEnabled(!locked);
    pnData->setEnabled(!locked);
    // A tag exchange can take two minutes against a silent reader; Exit is not offered meanwhile
    // rather than ignored.
    btnExit->setEnabled(!locked);
    if (!locked) restoreFocus(m_focusBeforeTagCommand);
}

void TfrmModule::restoreFocus(QWidget* widget) {
    if (widget && widget->isEnabled() && widget->isVisible() && !QApplication::focusWidget()) widget->setFocus();
}
