#include "app/frm_module.h"
#include "app/port_bar.h"
#include "app/read_panel.h"
#include "app/rssi_chart.h"
#include "app/table_tools.h"

#include "app/application.h"
#include "app/frm_monitor.h"
#include "app/logging.h"
#include "host/console_log.h"
#include "host/logged.h"

#include "host/real_host.h"
#include "link/com_port_map.h"
#include "link/frame_codec.h"
#include "link/line_setting.h"
#include "link/port_discovery.h"
#include "link/termios_serial_port.h"
#include "reader/reader_page.h"
#include "reading/tag_table_model.h"
#include "session/command_runner.h"
#include "session/reader_session.h"
#include "session/texts.h"
#include "tags/nw_page.h"
#include "tags/tag_page.h"
#include "ui/cell_painter_delegate.h"
#include "ui/click_panel.h"
#include "ui/combo_box.h"
#include "ui/controls.h"
#include "ui/keyboard.h"
#include "ui/mouse_check_box.h"
#include "ui/page_control.h"
#include "ui/panel.h"
#include "ui/shape.h"
#include "ui/tone_player.h"

#include <QApplication>
#include <QChartView>
#include <QCloseEvent>
#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QGroupBox>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLineEdit>
#include <QMessageBox>
#include <QPainter>
#include <QPointer>
#include <QPushButton>
#include <QScreen>
#include <QShortcut>
#include <QSignalBlocker>
#include <QTableView>
#include <QVBoxLayout>
#include <QWindow>

#include <cstdio>
#include <memory>

namespace app {

TfrmModule::TfrmModule() : TfrmModule(Environment{}) {}

TfrmModule::TfrmModule(Environment env)
    : m_env(std::move(env)), m_eventList(EventList::Shown{[this] { return m_env.now(); },
                                                          [this](int waiting) {
                                                              if (m_tools) m_tools->showWaitingEvents(waiting);
                                                          },
                                                          [this] {
                                                              if (frmMonitor) frmMonitor->eventsChanged();
                                                          }}),
      m_settings(m_env.settingsFile.isEmpty() ? host::SettingsStore::defaultFile() : m_env.settingsFile) {
    if (!m_env.host) {
        m_ownedTones = std::make_unique<ui::TonePlayer>();
        m_ownedHost = std::make_unique<host::RealHost>(m_ownedTones.get());
    }
    m_host = m_env.host ? m_env.host : m_ownedHost.get();
    if (!m_env.port) m_ownedPort = std::make_unique<TermiosSerialPort>();
    SerialPort& port = m_env.port ? *m_env.port : *m_ownedPort;
    m_reader =
        std::make_unique<session::ReaderSession>(*m_host, port, [this](int n) { return m_portBar->deviceForPort(n); });
    m_portNews = makePortNews(*this);
    m_runner = std::make_unique<session::CommandRunner>(*m_host, *m_reader, m_windowView, *m_portNews);
    // Each command and run opens the port and line setting the controls show; the tooltip of an
    // earlier failure goes (a failure now says its own).
    m_runner->setBeforeOpen([this] {
        takePortSettings();
        m_reader->choose(PortNumber, LineSetting);
        m_portBar->explain(QString());
    });
    m_runner->setAround([this](const std::function<void()>& command) { runCommandDisabled(command); });
    m_reader->setNoDeviceReason([this](int) { return m_settings.problem(); });
    m_readCycle.emplace(*m_host, *m_reader);
    completeEnvironment();

    setObjectName(QStringLiteral("frmModule"));
    build();
    attachView();
    ui::MakeKeyboardReachable(this);
    ui::NameForScreenReaders(this);
    // A settings write that fails (a read-only folder, a full disk) is said once, not lost
    // silently: the status line's tooltip and standard error.
    m_settings.onWriteFailure([this](const QString& reason) {
        m_portBar->explain(reason);
        host::Say(host::Priority::Warning, reason);
    });
    for (const QString& problem : m_settings.mappingProblems()) host::Say(host::Priority::Warning, problem);
    FormCreate();
    // Settings that cannot be read keep every port closed (a COM number might be mapped anywhere):
    // said where the technician looks, not only on standard error.
    if (const QString problem = m_settings.problem(); !problem.isEmpty()) {
        m_eventList.record(QStringLiteral("Settings"), problem);
        m_env.notice(problem);
    }
}

TfrmModule::~TfrmModule() {
    // The monitor, closed with the window, must not tell a half-destroyed window of it.
    if (frmMonitor && m_monitorWatch) frmMonitor->removeEventFilter(m_monitorWatch);
    // Children going away (pages, lists) must not call back into this half-destroyed window.
    for (QObject* child : findChildren<QObject*>()) child->blockSignals(true);
    // A window torn down mid-run still closes its port and log.
    m_reader->close();
    m_log.CloseReadLog();
}

// ---------------------------------------------------------------------------------------------
// Start-up

void TfrmModule::FormCreate() {
    // No close button: the window is left through Exit. The system menu and maximise stay.
    setWindowFlags(Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
                   Qt::WindowMaximizeButtonHint);

    m_portBar->listPorts();
    m_portBar->choosePort(0);

    // Log file defaults.
    const QString defaultLog = QDir(m_env.homeDir).filePath(QStringLiteral("QuaviUtility.txt"));
    edFile->setText(defaultLog);
    SaveDialogFileName = defaultLog;
    SaveDialogInitialDir = reading::FolderPart(defaultLog);
    QDir().mkpath(SaveDialogInitialDir);
    cbxAutoSave->setChecked(false);

    // Settings; a value of the wrong type stops the reading of the values after it.
    QString file;
    int value = 0;
    switch (m_settings.readString(host::SettingsStore::kSaveFileName, &file)) {
    case host::SettingsStore::Read::WrongType: goto settingsDone;
    case host::SettingsStore::Read::Ok:
        edFile->setText(file);
        SaveDialogFileName = file;
        break;
    case host::SettingsStore::Read::Absent: break;
    }
    switch (m_settings.readInt(host::SettingsStore::kAutoSave, &value)) {
    case host::SettingsStore::Read::WrongType: goto settingsDone;
    case host::SettingsStore::Read::Ok:
        if (value == 1) cbxAutoSave->setChecked(true);
        break;
    case host::SettingsStore::Read::Absent: break;
    }
    if (m_settings.readInt(host::SettingsStore::kComPortItemIndex, &value) == host::SettingsStore::Read::Ok) {
        // The list may have changed since (a simulator's COM56 is not where it was): the port's
        // name, kept beside its place, chooses it when it is still listed.
        QString name;
        if (m_settings.readString(host::SettingsStore::kComPortName, &name) != host::SettingsStore::Read::Ok)
            name.clear();
        m_portBar->choosePort(value, name);
    }
settingsDone:
    // The tag tools keep their own settings, read whatever became of the three above.
    readInsightSettings();

    for (QCheckBox* c : {chk01, chk02, chk03, chk04}) c->setChecked(true);
    ReadActive = false;
    m_panel->setTagRead(false);
    pcMain->setCurrentWidget(tsReader);
}

void TfrmModule::FormShow() {
    const QDateTime modified = QFileInfo(m_env.programFile).lastModified();
    setWindowTitle(kProgramTitle + QChar(0x3000) + QStringLiteral("[") +
                   modified.toString(QStringLiteral("yyyy-MM-dd")) + QStringLiteral("]"));
    PortName = m_portBar->portChoice();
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
    // The default size applies to every column in Qt 6: the statistics columns get their own
    // widths again right after.
    grdUID->horizontalHeader()->setDefaultSectionSize(30);
    setStatisticsColumnWidths();
    int widths[] = {30, 120, 35, 35};
    // The column sorted by is as wide as its title and the sort arrow.
    QHeaderView* header = grdUID->horizontalHeader();
    const int sorted = header->isSortIndicatorShown() ? header->sortIndicatorSection() : -1;
    if (sorted >= 0 && sorted < 4) {
        const QString title = QString::fromLatin1(reading::TagTableModel::title(sorted));
        widths[sorted] = std::max(widths[sorted], QFontMetrics(header->font()).horizontalAdvance(title) + 22);
    }
    for (int c = 0; c < 4; ++c) grdUID->setColumnWidth(c, widths[c]);
    // What the first four columns and 30 pixels leave, shared by three (truncating). With the
    // statistics shown, they take their share first, and DI, T1 and T2 keep at least what their
    // texts need ("[BAT=13][SENSOR]", "24.83 C / 76.69 F"): a narrow window scrolls instead.
    int col4 = (grdUID->width() - widths[0] - widths[1] - widths[2] - widths[3] - 30 - statisticsColumnsWidth()) / 3;
    if (m_tags->statisticsShown())
        col4 = std::max(col4, QFontMetrics(grdUID->font()).horizontalAdvance(QStringLiteral("24.83 C / 76.69 F")) + 20);
    grdUID->setColumnWidth(4, col4);
    return col4;
}

void TfrmModule::activateLayouts() {
    for (QWidget* w : {centralWidget(), pnlReadTag, pnData})
        if (QLayout* l = w->layout()) l->activate();
}

void TfrmModule::btnClearClick() { setUpTagTable(); }

void TfrmModule::setUpTagTable() { m_panel->clear(); }

void TfrmModule::cmbCOMDropDown() { m_portBar->listAgainKeepingChoice(); }

void TfrmModule::cmbCOMCloseUp() {
    PortName = m_portBar->portChoice();
    PortNumber = PortNumberOf(PortName);
    setUpTagTable();
}

bool TfrmModule::event(QEvent* e) {
    // While reading, a repaint request that comes sooner than a frame after the last paint is
    // held back, and sent again when the frame is due: the changes gather meanwhile and are
    // painted once.
    if (m_panel && m_panel->holdPaint(e)) return true;
    return QMainWindow::event(e);
}

void TfrmModule::showEvent(QShowEvent* e) {
    QMainWindow::showEvent(e);
    if (m_shown) return;
    m_shown = true;
    // Where the technician left it last time (at first start: centred at the design size).
    QString stored;
    const bool restored =
        m_settings.readString(host::SettingsStore::kWindowGeometry, &stored) == host::SettingsStore::Read::Ok &&
        restoreGeometry(QByteArray::fromBase64(stored.toLatin1()));
    fitOnScreen(!restored);
    // The window manager tells the frame's size once it has framed the window: fitted again then,
    // should the frame be larger than assumed.
    QTimer::singleShot(kFrameKnownAfterMs, this, [this] { fitOnScreen(false); });
    // Children take their sizes from the layout before the show handler reads the grid's width.
    activateLayouts();
    FormShow();
}

QMargins TfrmModule::frameOf(const QWidget* window) {
    const QMargins frame = window->windowHandle() ? window->windowHandle()->frameMargins() : QMargins();
    return frame.isNull() && QGuiApplication::platformName() == QLatin1String("xcb") ? kAssumedFrame : frame;
}

void TfrmModule::fitOnScreen(bool centre) {
    QScreen* screen = this->screen();
    if (!screen) return;
    // A maximized window is the screen's to place (resizing it would end the maximized state);
    // the geometry it is restored to is fitted when it is restored.
    if (windowState() & (Qt::WindowMaximized | Qt::WindowFullScreen | Qt::WindowMinimized)) return;
    // Whole on the screen, title bar included: a window larger than the screen's free area (a
    // small screen, a large scale factor, a geometry kept from a larger screen) shrinks to it, and
    // one that would stand out of it moves in. Before the window manager has framed the window
    // its frame is not known: a usual title bar and border are assumed.
    const QRect avail = screen->availableGeometry();
    const QMargins frame = frameOf(this);
    const QSize room(avail.width() - frame.left() - frame.right(), avail.height() - frame.top() - frame.bottom());
    if (width() > room.width() || height() > room.height())
        resize(std::min(width(), room.width()), std::min(height(), room.height()));
    // move() places the frame's top left corner.
    QPoint at = centre ? avail.center() - QPoint(width() / 2, height() / 2) - QPoint(frame.left(), frame.top())
                       : frameGeometry().topLeft();
    const QSize whole(width() + frame.left() + frame.right(), height() + frame.top() + frame.bottom());
    at.setX(std::clamp(at.x(), avail.left(), std::max(avail.left(), avail.right() + 1 - whole.width())));
    at.setY(std::clamp(at.y(), avail.top(), std::max(avail.top(), avail.bottom() + 1 - whole.height())));
    if (at != frameGeometry().topLeft()) move(at);
}

void TfrmModule::changeEvent(QEvent* e) {
    QMainWindow::changeEvent(e);
    // Restored from maximized: the geometry kept for it may stand out of the screen (kept from
    // another screen, or with the title bar above its top); fitted once the window manager has
    // placed it.
    if (e->type() == QEvent::WindowStateChange && m_shown &&
        static_cast<QWindowStateChangeEvent*>(e)->oldState() & (Qt::WindowMaximized | Qt::WindowFullScreen))
        QTimer::singleShot(kFrameKnownAfterMs, this, [this] { fitOnScreen(false); });
}

void TfrmModule::moveEvent(QMoveEvent* e) {
    QMainWindow::moveEvent(e);
    if (m_shown) m_geometrySave->start();
}

void TfrmModule::saveWindowGeometry() {
    m_geometrySave->stop();
    m_settings.writeString(host::SettingsStore::kWindowGeometry, QString::fromLatin1(saveGeometry().toBase64()));
}

void TfrmModule::resizeEvent(QResizeEvent* e) {
    QMainWindow::resizeEvent(e);
    if (!m_shown) return;
    m_geometrySave->start();
    activateLayouts();
    host::RunLogged(lcApp, "column widths", [this] { FormResize(); });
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
    m_portBar->say(session::texts::SelectFunction());
}

void TfrmModule::tsTAGShow() {
    m_readerPage->setRelayTag(0);
    m_portBar->say(session::texts::SelectFunction());
    m_tagPages[0]->takeOnOffModePanel(pnlONOFFMode);
}

void TfrmModule::tsTMAShow() {
    m_readerPage->setRelayTag(0);
    m_portBar->say(session::texts::SelectFunction());
    m_tagPages[1]->takeOnOffModePanel(pnlONOFFMode);
}

void TfrmModule::tsHTShow() {
    m_readerPage->setRelayTag(0);
    m_portBar->say(session::texts::SelectFunction());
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
    if (m_shown) saveWindowGeometry();
    e->accept();
}

} // namespace app
