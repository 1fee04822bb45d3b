#pragma once

#include "session/event_log.h"
#include "session/frame_log.h"

#include <QAbstractTableModel>

#include <vector>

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

} // namespace app
