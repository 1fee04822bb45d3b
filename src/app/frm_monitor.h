#pragma once

#include "session/event_log.h"
#include "session/frame_log.h"

#include <QAbstractTableModel>
#include <QWidget>

#include <functional>
#include <vector>

class QCheckBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QTabWidget;
class QTableView;
class QTimer;

namespace app {

// The frames of the log that the monitor lists: empty polls only when asked, and only rows whose
// line holds the filter text. A frame sent waits for its reply before it is listed (the reply
// decides whether the pair is an empty poll).
class FramesModel : public QAbstractTableModel {
public:
    explicit FramesModel(const session::FrameLog& log, QObject* parent = nullptr)
        : QAbstractTableModel(parent), m_log(log) {}
    int rowCount(const QModelIndex& parent = {}) const override { return parent.isValid() ? 0 : int(m_rows.size()); }
    int columnCount(const QModelIndex& parent = {}) const override { return parent.isValid() ? 0 : 5; }
    QVariant data(const QModelIndex& index, int role) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role) const override;

    void setShowEmptyPolls(bool show);
    void setFilter(const QString& text);
    // Lists what the log gained since the last call and forgets what it dropped.
    void catchUp();
    // Lists the log again from the start (after a filter change or a clear).
    void rebuild();
    const session::FrameRow& frameAt(int row) const;
    // The listed rows as a saved monitor holds them (one line per frame).
    QByteArray text() const;

private:
    bool listed(const session::FrameRow& row) const;
    const session::FrameLog& m_log;
    std::vector<std::uint64_t> m_rows; // numbers of the log's rows (see FrameLog::added)
    std::uint64_t m_seen = 0;          // rows of the log looked at
    bool m_showEmptyPolls = false;
    QString m_filter;
};

class EventsModel : public QAbstractTableModel {
public:
    explicit EventsModel(const session::EventLog& log, QObject* parent = nullptr)
        : QAbstractTableModel(parent), m_log(log) {}
    int rowCount(const QModelIndex& parent = {}) const override {
        return parent.isValid() ? 0 : int(m_log.rows().size());
    }
    int columnCount(const QModelIndex& parent = {}) const override { return parent.isValid() ? 0 : 3; }
    QVariant data(const QModelIndex& index, int role) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role) const override;
    void reset() {
        beginResetModel();
        endResetModel();
    }

private:
    const session::EventLog& m_log;
};

// The frame monitor: a window of its own beside the main window (never modal), with the pages
// "Frames" and "Events".
class TfrmMonitor : public QWidget {
    Q_OBJECT
public:
    // saveDialog: the save dialog of the main window (a path, or empty when cancelled).
    TfrmMonitor(session::FrameLog& frames, session::EventLog& events, std::function<QString(const QString&)> saveDialog,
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
    QLabel* lblMonitorCounts = nullptr;
    QTimer* tmrMonitor = nullptr;
    // While reading, the list catches up at most this often.
    static constexpr int kRefreshMs = 200;

private:
    void updateCounts();
    session::FrameLog& m_frames;
    session::EventLog& m_events;
    FramesModel* m_framesModel = nullptr;
    EventsModel* m_eventsModel = nullptr;
    std::function<QString(const QString&)> m_saveDialog;
    std::function<void()> m_acknowledged;
    bool m_paused = false;
    bool m_follow = true;
};

} // namespace app
