#pragma once

#include "app/read_panel.h"
#include "app/window_environment.h"
#include "app/window_view.h"
#include "host/settings_store.h"
#include "link/port_discovery.h"
#include "reading/read_log.h"
#include "reading/tag_reply_decoder.h"
#include "session/command_runner.h"
#include "session/event_log.h"
#include "session/frame_log.h"
#include "session/read_cycle.h"
#include "session/reader_view.h"
#include "tags/tag_pages_host.h"

#include <QColor>
#include <QDateTime>
#include <QElapsedTimer>
#include <QHash>
#include <QMainWindow>
#include <QMargins>
#include <QPointer>
#include <QTimer>

#include <functional>
#include <memory>

class QComboBox;
class QLineEdit;
class QPushButton;
class QScrollBar;
class QCheckBox;
class QGroupBox;
class QTableView;
class QStyleOptionViewItem;
class QLabel;
class ReaderPage;
class TagPage;
class NwPage;
class SerialPort;
class QSpinBox;
class QChartView;
class QLineSeries;
class QBoxLayout;
namespace session {
class CommandRunner;
class ReaderSession;
} // namespace session
namespace ui {
class ClickPanel;
class MouseCheckBox;
class PageControl;
class Panel;
class Shape;
class TonePlayer;
} // namespace ui
namespace reading {
class RssiHistory;
class TagTableModel;
class TagTableView;
} // namespace reading

namespace app {

class PortBar;
class RssiChart;
class TableTools;
class TfrmMonitor;

// The utility's one window: it builds its parts (the port bar, the read panel, the RSSI chart,
// the table tools, the event list, the window lock, the pages) and connects them. What the
// session and the tag pages see of it is its view (WindowView), whose calls go to the parts; every
// command runs through one CommandRunner.
class TfrmModule : public QMainWindow {
    Q_OBJECT
public:
    using Environment = WindowEnvironment;

    TfrmModule();
    explicit TfrmModule(Environment env);
    ~TfrmModule() override;

    // What the session and the tag pages see of the window.
    WindowView& view() { return m_windowView; }
    const WindowView& view() const { return m_windowView; }
    // What every command of the window and its pages runs through; the reader session behind it.
    session::CommandRunner& runner() { return *m_runner; }
    session::ReaderSession& reader() { return *m_reader; }
    // Opens the frame monitor (a window of its own); while it is open every frame is kept.
    void btnMonitorClick();
    // The monitor opened (true) or closed; minimizing does not close it.
    void monitorShown(bool shown);
    // Where the monitor opens the first time: beside the window, whole on the screen.
    void placeMonitor();
    const session::EventLog& events() const { return m_eventList.log(); }
    session::FrameLog& frameLog();

    // Handlers.
    void tmrBusyTimer();
    void FormCreate();
    void FormShow();
    void FormResize();
    void cmbCOMCloseUp();
    // The port list is about to open: the ports are discovered again, the choice kept.
    void cmbCOMDropDown();
    void pcMainDrawTab(QPainter& canvas, int index, const QRect& rect, bool active);
    void tsReaderShow();
    void tsTAGShow();
    void tsTMAShow();
    void tsHTShow();
    void btnExitClick();
    void btnReadClick();
    void btnTemperResetClick();
    void btnClearClick();
    void grdUIDClick();
    // Paints a data cell in its column colour and returns true; false leaves the usual painting.
    bool grdUIDDrawCell(QPainter* canvas, const QStyleOptionViewItem& option, const QModelIndex& index);
    void sbRSSIChange();
    void btnFileClick();
    void cbxAutoSaveMouseUp();
    // Tag insight: the once-a-second judgement of quiet rows and the chart's refresh (also when the
    // quiet time changes).
    void tmrQuietTimer();
    // The tag the chart follows: the one last clicked in the table (none until then).
    QByteArray chartTag() const;
    const reading::RssiHistory& rssiHistory() const;

    // What tests read and set besides the controls (which they find by name): the read loop runs;
    // the port and line setting of the last command or run; the folder the log file dialog opens
    // in; a tag counts as read (as after a report, so the tag pages' buttons run).
    bool reading() const { return ReadActive; }
    QString portName() const { return PortName; }
    QString lineSetting() const { return LineSetting; }
    QString logFileFolder() const { return SaveDialogInitialDir; }
    void setTagSelected(bool selected);

    reading::TagTableModel& tagTable() { return *m_tags; }
    reading::TagTableView& tableView() { return *m_view; }
    // Shrinks and moves the window so that it stands whole on its screen, frame included.
    void fitOnScreen(bool centre);
    static constexpr int kFrameKnownAfterMs = 300;
    static inline const QMargins kAssumedFrame{6, 32, 6, 6};
    // A window's frame as the window manager told it, or the assumed one before it has.
    static QMargins frameOf(const QWidget* window);
    reading::ReadLog& readLog() { return m_log; }
    host::SettingsStore& settings() { return m_settings; }
    int tamperCounter() const;
    // Cycles run and reports entered (and logged) since the window was created.
    std::uint64_t readCycles() const { return m_readCycles; }
    std::uint64_t reportsEntered() const { return m_readCycle->entered(); }
    int busyPhase() const;
    ReaderPage* readerPage() const { return m_readerPage; }
    bool relayLoopRunning() const;

    // While reading, the window paints at most once a frame (see ReadPanel).
    static constexpr int kReadFrameMs = ReadPanel::kReadFrameMs;
    static constexpr int kReadFrameNewRowsMs = ReadPanel::kReadFrameNewRowsMs;

protected:
    bool event(QEvent* e) override;
    void showEvent(QShowEvent* e) override;
    void resizeEvent(QResizeEvent* e) override;
    void moveEvent(QMoveEvent* e) override;
    void changeEvent(QEvent* e) override;
    void closeEvent(QCloseEvent* e) override;

private:
    // Controls, named as in the window's design (tests find them by these names).
    ui::PageControl* pcMain = nullptr;
    QWidget* tsReader = nullptr;
    QWidget* tsTAG = nullptr;
    QWidget* tsTMA = nullptr;
    QWidget* tsHT = nullptr;
    QWidget* tsNW = nullptr;
    QPushButton* btnExit = nullptr;
    QWidget* pnlReadTag = nullptr;
    QWidget* pnData = nullptr;
    QTableView* grdUID = nullptr;
    QWidget* pnlTagFilter = nullptr;
    QCheckBox* chk01 = nullptr;
    QCheckBox* chk02 = nullptr;
    QCheckBox* chk03 = nullptr;
    QCheckBox* chk04 = nullptr;
    QWidget* Panel6 = nullptr;
    QWidget* Panel7 = nullptr;
    ui::Panel* pnCount = nullptr;
    ui::Panel* pnRSSI = nullptr;
    QScrollBar* sbRSSI = nullptr;
    QWidget* pnlTamperAlarm = nullptr;
    ui::Panel* pnlTamper = nullptr;
    QPushButton* btnTemperReset = nullptr;
    ui::ClickPanel* btnRead = nullptr;
    QPushButton* btnClear = nullptr;
    QWidget* pnlSave = nullptr;
    ui::MouseCheckBox* cbxAutoSave = nullptr;
    QLineEdit* edFile = nullptr;
    QPushButton* btnFile = nullptr;
    TfrmMonitor* frmMonitor = nullptr;
    QTableView* grdUIDFrozen = nullptr; // the row number and ID over the table scrolled sideways
    QTimer* tmrQuiet = nullptr;

    // What the handlers share: the port and line setting of the last command or run, the read
    // loop's stop flag, a tag read (the tag pages' guard), the log file dialog's last answer.
    QString LineSetting = QStringLiteral("115200,n,8,1");
    QString PortName;
    int PortNumber = 1;
    bool ReadActive = false;
    QString SaveDialogFileName;
    QString SaveDialogInitialDir;
    // Every member of the environment left unset gets its production default.
    void completeEnvironment();
    void build();
    void makeReadPanel();
    // The port group (a part of its own) and the page control, in the window's left column.
    QWidget* buildPortBar(QWidget* parent);
    QWidget* buildPageControl(QWidget* parent);
    void buildPages();
    void buildTimers();
    void buildRightPart(QWidget* parent);
    void buildTagTable();
    QWidget* buildTagFilter();
    QWidget* buildReadPanel();
    QWidget* buildSaveStrip(QWidget* parent);
    // The chart and the strip of tag tools (statistics, quiet time, export), below the table.
    void buildTagInsight(QWidget* parent, QBoxLayout* column);
    void readInsightSettings();
    // Shows or hides the statistics columns and the chart as cbxStats says.
    void applyStatisticsShown();
    void setUpTagTable();
    // Default width and columns 0 to 4 of the tag table; returns the width of column 4.
    int setFixedColumnWidths();
    void activateLayouts();
    // The read log as cbxAutoSave and edFile ask; false (said) when the run must not start.
    bool openReadLog();
    // The run's port did not open: the controls back, "COM Port Open Error !" and why.
    void readOpenFailed();
    // btnRead enabled again, with the focus back when it had it.
    void readButtonBack();
    void readCycle();
    void readShutdown(bool openFailed);
    // The statistics columns: as wide as their titles and widest values; their sum (0 hidden).
    void setStatisticsColumnWidths();
    void saveWindowGeometry();
    int statisticsColumnsWidth() const;
    void takePortSettings();
    // One command with the window disabled (the focus given back after), what escapes logged.
    void runCommandDisabled(const std::function<void()>& command);
    reading::KindFilter kindFilter() const;
    // The parts the view's calls go to, once they are built.
    void attachView();

    Environment m_env;
    // Made before the session and gone after it: the session shows its work through the view.
    EventList m_eventList;
    WindowView m_windowView;
    std::unique_ptr<ui::TonePlayer> m_ownedTones;
    std::unique_ptr<host::Host> m_ownedHost;
    std::unique_ptr<SerialPort> m_ownedPort;
    host::Host* m_host = nullptr;
    host::SettingsStore m_settings;
    std::unique_ptr<session::ReaderSession> m_reader;
    // The port's news in the status line, its tooltip and the event list (made in
    // frm_module_executor.cpp, where it is defined).
    class PortNewsOnScreen;
    static std::unique_ptr<session::CommandRunner::PortNews> makePortNews(TfrmModule& w);
    std::unique_ptr<session::CommandRunner::PortNews> m_portNews;
    std::unique_ptr<session::CommandRunner> m_runner;
    std::optional<session::ReadCycle> m_readCycle;
    std::unique_ptr<PortBar> m_portBar; // the port group: status, lamp, port list, texts
    std::unique_ptr<RssiChart> m_chart;
    std::unique_ptr<ReadPanel> m_panel;
    TableTools* m_tools = nullptr; // the strip under the table and what it does to the table
    reading::TagTableModel* m_tags = nullptr;
    reading::TagTableView* m_view = nullptr; // what grdUID shows: sorted, found
    reading::ReadLog m_log;
    ReaderPage* m_readerPage = nullptr;
    TagPage* m_tagPages[3] = {nullptr, nullptr, nullptr};
    NwPage* m_nwPage = nullptr;
    QWidget* pnlONOFFMode = nullptr;
    int m_commandDepth = 0;
    std::uint64_t m_readCycles = 0;
    bool m_shown = false;
    bool m_closeAfterStop = false;
    bool m_readHadFocus = false; // btnRead had the focus when clicked: it gets it back
    std::unique_ptr<WindowLock> m_lock;
    std::unique_ptr<session::FrameLog> m_frames;
    QObject* m_monitorWatch = nullptr; // tells monitorShown when the monitor opens and closes
    QDateTime m_monitorClosedAt;       // when the monitor was last closed (invalid: open, or never opened)
    QTimer* m_geometrySave = nullptr;  // stores the window's place and size after a move or resize
};

} // namespace app
