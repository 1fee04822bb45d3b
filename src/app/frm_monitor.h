#pragma once

#include "session/event_log.h"
#include "session/frame_log.h"

#include <QAbstractTableModel>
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

// The events of the log, as rows that come and go one at a time: an event added costs the same
// whether 10 or 10,000 are listed (one row inserted, and one removed from the top when the log
// drops its oldest), never a rebuild of the list.
class EventsModel : public QAbstractTableModel {
public:
    explicit EventsModel(const session::EventLog& log, QObject* parent = nullptr);
    int rowCount(const QModelIndex& parent = {}) const override { return parent.isValid() ? 0 : m_count; }
    int columnCount(const QModelIndex& parent = {}) const override { return parent.isValid() ? 0 : 3; }
    QVariant data(const QModelIndex& index, int role) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role) const override;
    // Lists what the log gained since the last call and lets go of what it dropped.
    void catchUp();
    // Every listed row was acknowledged: their look changes.
    void acknowledged();

private:
    const session::EventLog& m_log;
    int m_count = 0;
    std::uint64_t m_seen = 0; // the log's added() when last caught up
};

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
