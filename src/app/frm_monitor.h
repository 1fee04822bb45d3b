#pragma once

#include "app/monitor_models.h"

#include <QWidget>

#include <functional>
#include <vector>

class QCheckBox;
class QComboBox;
class QSortFilterProxyModel;
class QLabel;
class QLineEdit;
class QPushButton;
class QTabWidget;
class QTableView;
class QTimer;

namespace app {

// The frame monitor: a window of its own beside the main window (never modal), with the pages
// "Frames" and "Events".
class TfrmMonitor : public QWidget {
    Q_OBJECT
public:
    // The main window's save dialog for the frames: it suggests a name, does not wait in place, and
    // answers later with a path (empty when cancelled).
    using SaveDialog = std::function<void(std::function<void(const QString& path)> done)>;
    TfrmMonitor(session::FrameLog& frames, session::EventLog& events, SaveDialog saveDialog,
                std::function<void()> acknowledged, QWidget* parent = nullptr);

    // Handlers.
    void btnMonitorPauseClick();
    void btnMonitorClearClick();
    void btnMonitorSaveClick();
    void btnAckEventsClick();
    void cbxMonitorPollsClick();
    void edMonitorFilterChange();
    void tmrMonitorTimer();
    // The events changed (one added).
    void eventsChanged();
    void cmbEventKindChange();
    FramesModel& frames() { return *m_framesModel; }

    QTabWidget* pcMonitor = nullptr;
    QTableView* grdFrames = nullptr;
    QTableView* grdEvents = nullptr;
    QCheckBox* cbxMonitorPolls = nullptr;
    QLineEdit* edMonitorFilter = nullptr;
    QPushButton* btnMonitorPause = nullptr;
    QPushButton* btnMonitorClear = nullptr;
    QPushButton* btnMonitorSave = nullptr;
    QPushButton* btnAckEvents = nullptr;
    QComboBox* cmbEventKind = nullptr; // "All events" or one kind
    QLabel* lblEventCounts = nullptr;
    QLabel* lblMonitorCounts = nullptr;
    QTimer* tmrMonitor = nullptr;
    // While reading, the list catches up at most this often.
    static constexpr int kRefreshMs = 200;

protected:
    void keyPressEvent(QKeyEvent* e) override;
    void showEvent(QShowEvent* e) override;

private:
    QWidget* buildFramesPage();
    QWidget* buildEventsPage(const QFont& font);
    void updateCounts();
    session::FrameLog& m_frames;
    session::EventLog& m_events;
    FramesModel* m_framesModel = nullptr;
    EventsModel* m_eventsModel = nullptr;
    QSortFilterProxyModel* m_eventsShown = nullptr;
    SaveDialog m_saveDialog;
    std::function<void()> m_acknowledged;
    bool m_paused = false;
    bool m_follow = true;
};

} // namespace app
