/*
 * Presents two logs as table models without copying their rows. The frames model stores the
 * running numbers of the rows that pass its filters, while the events model lists every row and so
 * needs only a count. Neither hears of a change by itself: catchUp() must be called after the log
 * has changed. It compares the log's added() with the number last seen, then signals just the rows
 * removed at the top and added at the end, so views keep their place.
 */
#include "app/monitor_models.h"

#include <QColor>
#include <QFont>
#include <QRegularExpression>

namespace app {

namespace {
// The order must match the cases in frameCell(), and the length the column count of 5.
const char* const kFrameColumns[] = {"Time", "Dir", "Frame", "Check", "Meaning"};
const char* const kEventColumns[] = {"Time", "Event", "Details"};

// Supplies both the cell shown and the text that listed() searches, so the filter finds what the
// user can read. A gap row fills only Time and Meaning.
QString frameCell(const session::FrameRow& row, int column) {
    if (row.gap)
        return column == 0 ? row.time.toString(QStringLiteral("hh:mm:ss.zzz")) : column == 4 ? row.meaning : QString();
    switch (column) {
    case 0: return row.time.toString(QStringLiteral("hh:mm:ss.zzz"));
    case 1: return session::FrameDirection(row.kind);
    case 2: return session::FrameText(row.bytes);
    case 3: return session::FrameCheck(row.kind);
    case 4: return row.meaning;
    }
    return {};
}
} // namespace

QVariant FramesModel::data(const QModelIndex& index, int role) const {
    if (!index.isValid() || index.row() >= int(m_rows.size())) return {};
    const session::FrameRow& row = frameAt(index.row());
    if (role == Qt::DisplayRole) return frameCell(row, index.column());
    // Tested before the kinds, so a gap row is grey whatever its kind says.
    if (role == Qt::ForegroundRole && row.gap) return QColor(110, 110, 110);
    if (role == Qt::ForegroundRole && (row.kind == FrameEvent::Kind::BadCheck ||
                                       row.kind == FrameEvent::Kind::NoReply || row.kind == FrameEvent::Kind::Noise))
        return QColor(Qt::red);
    return {};
}

QVariant FramesModel::headerData(int section, Qt::Orientation orientation, int role) const {
    if (role != Qt::DisplayRole) return {};
    if (orientation == Qt::Horizontal && section >= 0 && section < 5)
        return QString::fromLatin1(kFrameColumns[section]);
    return {};
}

// Turns a stored running number into a position in the log. With 1,000 rows added and 200 kept,
// the oldest is number 800, so number 850 is at position 50. The number must still be in the log.
const session::FrameRow& FramesModel::frameAt(int row) const {
    const std::uint64_t first = m_log.added() - m_log.rows().size();
    return m_log.rows()[std::size_t(m_rows[std::size_t(row)] - first)];
}

bool FramesModel::listed(const session::FrameRow& row) const {
    // Comes before the text test, so a matching filter does not bring back a hidden empty poll.
    if (row.emptyPoll && !m_showEmptyPolls) return false;
    if (m_filter.isEmpty()) return true;
    // Each cell is searched by itself; a text that runs across two columns is not found.
    for (int c = 0; c < 5; ++c)
        if (frameCell(row, c).contains(m_filter, Qt::CaseInsensitive)) return true;
    return false;
}

void FramesModel::setShowEmptyPolls(bool show) {
    m_showEmptyPolls = show;
    rebuild();
}

void FramesModel::setFilter(const QString& text) {
    m_filter = text;
    rebuild();
}

void FramesModel::rebuild() {
    beginResetModel();
    m_rows.clear();
    // Going back to the oldest row still kept makes catchUp() test all of them again under the
    // current filters.
    m_seen = m_log.added() - m_log.rows().size();
    endResetModel();
    // Called after the reset has ended, because catchUp() signals its own insertions and these
    // must not be nested in a reset.
    catchUp();
}

void FramesModel::catchUp() {
    const std::uint64_t first = m_log.added() - m_log.rows().size();
    // Rows the log dropped (its bound) leave the list from its top.
    std::size_t gone = 0;
    while (gone < m_rows.size() && m_rows[gone] < first) ++gone;
    // The numbers ascend, so counting stops at the first one still kept. With 3, 5 and 9 listed
    // and 6 the oldest kept, rows 0 and 1 go.
    if (gone > 0) {
        beginRemoveRows({}, 0, int(gone) - 1);
        m_rows.erase(m_rows.begin(), m_rows.begin() + std::ptrdiff_t(gone));
        endRemoveRows();
    }
    // Rows dropped before they were looked at are skipped; otherwise n - first below would wrap
    // around.
    m_seen = std::max(m_seen, first);
    std::uint64_t end = m_log.added();
    // A frame sent waits for its reply.
    if (end > m_seen && !m_log.rows().empty() && m_log.rows().back().kind == FrameEvent::Kind::Sent &&
        !m_log.rows().back().gap)
        --end;
    // Collected beforehand, because the view must be told the exact range before the rows change:
    // 3 new rows after 10 are rows 10 to 12.
    std::vector<std::uint64_t> fresh;
    for (std::uint64_t n = m_seen; n < end; ++n)
        if (listed(m_log.rows()[std::size_t(n - first)])) fresh.push_back(n);
    // Moved on even when no row passed, so rejected rows are not tested again.
    m_seen = end;
    if (fresh.empty()) return;
    beginInsertRows({}, int(m_rows.size()), int(m_rows.size() + fresh.size()) - 1);
    m_rows.insert(m_rows.end(), fresh.begin(), fresh.end());
    endInsertRows();
}

QByteArray FramesModel::text() const {
    QByteArray out;
    for (int r = 0; r < int(m_rows.size()); ++r) out += session::FrameLine(frameAt(r));
    return out;
}

EventsModel::EventsModel(const session::EventLog& log, QObject* parent)
    : QAbstractTableModel(parent), m_log(log), m_count(int(log.rows().size())), m_seen(log.added()) {}

void EventsModel::catchUp() {
    // The log dropped its oldest (they leave the top), and added at its end.
    const int size = int(m_log.rows().size());
    const std::uint64_t newest = m_log.added();
    // Capped at the log's size, for when more came than it keeps. With 100 listed, 100 kept and
    // 250 added, fresh and gone are both 100 and the whole list is replaced. With one added, both
    // are 1.
    const int fresh = int(std::min<std::uint64_t>(newest - m_seen, std::uint64_t(size)));
    const int gone = m_count + fresh - size;
    if (gone > 0) {
        beginRemoveRows({}, 0, gone - 1);
        // rowCount() returns m_count, so it has to change between the begin and end calls.
        m_count -= gone;
        endRemoveRows();
    }
    m_seen = newest;
    if (fresh > 0) {
        beginInsertRows({}, m_count, m_count + fresh - 1);
        m_count += fresh;
        endInsertRows();
    }
}

void EventsModel::acknowledged() {
    if (m_count > 0) emit dataChanged(index(0, 0), index(m_count - 1, 2), {Qt::FontRole, Qt::ForegroundRole});
}

QVariant EventsModel::data(const QModelIndex& index, int role) const {
    // The second limit covers the time between a change of the log and catchUp(), when m_count may
    // exceed the rows there are.
    if (!index.isValid() || index.row() >= m_count || index.row() >= int(m_log.rows().size())) return {};
    const session::EventRow& e = m_log.rows()[std::size_t(index.row())];
    if (role == Qt::DisplayRole) {
        switch (index.column()) {
        case 0: return e.time.toString(QStringLiteral("yyyy-MM-dd hh:mm:ss.zzz"));
        case 1: return e.kind;
        case 2: return e.text;
        }
    }
    // New events in bold; acknowledged ones greyed, so the two never look alike.
    if (role == Qt::FontRole && !e.acknowledged) {
        QFont bold;
        bold.setBold(true);
        return bold;
    }
    if (role == Qt::ForegroundRole && e.acknowledged) return QColor(120, 120, 120);
    if (role == Qt::ToolTipRole && index.column() == 2) return e.text;
    // Puts into words the acknowledged state that is otherwise told only by bold and grey.
    if (role == Qt::AccessibleTextRole)
        return QStringLiteral("%1 %2: %3")
            .arg(e.kind, e.acknowledged ? QStringLiteral("(acknowledged)") : QString(), e.text);
    return {};
}

QVariant EventsModel::headerData(int section, Qt::Orientation orientation, int role) const {
    if (role != Qt::DisplayRole) return {};
    if (orientation == Qt::Horizontal && section >= 0 && section < 3)
        return QString::fromLatin1(kEventColumns[section]);
    return {};
}

} // namespace app
