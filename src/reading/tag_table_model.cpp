/*
 * Holds the tag table in three parts that share one row number: the cell texts, the statistics,
 * and a hash from ID to row. enter() appends to all three together and rows leave only through
 * clear(), so a row number stays valid until then. Views are told of the first m_announced rows;
 * later ones wait for announce(), and change signals are held back for them. judgeQuiet() sets the
 * quiet marks and enter() takes them off. TagTableView sorts and filters on top without touching
 * the stored order.
 */
#include "reading/tag_table_model.h"

#include "host/c_format.h"

#include <QDateTime>
#include <QLocale>

#include <algorithm>
#include <utility>

namespace reading {

namespace {
// The order must match the positions that enter() and setDi() write and the cases of cell().
const char* const kTitles[TagTableModel::kColumns + TagTableModel::kStatisticsColumns] = {
    "NO",   "UID",      "RSSI",     "LQI",      "DI",         "T1",       "T2",
    "Seen", "RSSI min", "RSSI avg", "RSSI max", "First seen", "Last seen"};

QByteArray timeOfDay(qint64 ms) {
    return QDateTime::fromMSecsSinceEpoch(ms).time().toString(QStringLiteral("hh:mm:ss")).toLatin1();
}
} // namespace

TagTableModel::TagTableModel(QObject* parent) : QAbstractTableModel(parent) {}

const char* TagTableModel::title(int column) { return kTitles[column]; }

int TagTableModel::rowCount(const QModelIndex& parent) const { return parent.isValid() ? 0 : m_announced; }

int TagTableModel::columnCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : kColumns + (m_statisticsShown ? kStatisticsColumns : 0);
}

QByteArray TagTableModel::cell(int r, int column) const {
    if (column < kColumns) return m_rows[r][static_cast<std::size_t>(column)];
    const Statistics& s = m_statistics[r];
    // enter() announces a new row before counting its report, so a view may read it with seen at
    // 0; the average would then be 0 / 0.
    if (s.seen == 0) return {};
    switch (column - kColumns) {
    case 0: return QByteArray::number(s.seen);
    case 1: return QByteArray::number(s.rssiMin);
    case 2: return host::FormatC("%.1f", double(s.rssiSum) / s.seen);
    case 3: return QByteArray::number(s.rssiMax);
    case 4: return timeOfDay(s.firstMs);
    case 5: return timeOfDay(s.lastMs);
    }
    return {};
}

QByteArray TagTableModel::exportCell(int r, int column) const {
    const int firstSeen = kColumns + 4;
    if (column < firstSeen || m_statistics[r].seen == 0) return cell(r, column);
    const qint64 ms = column == firstSeen ? m_statistics[r].firstMs : m_statistics[r].lastMs;
    return QDateTime::fromMSecsSinceEpoch(ms).toString(QStringLiteral("yyyy-MM-dd hh:mm:ss")).toLatin1();
}

QVariant TagTableModel::data(const QModelIndex& index, int role) const {
    if (!index.isValid() || index.row() >= m_announced || index.column() >= columnCount()) return {};
    if (role == Qt::DisplayRole) return QString::fromLatin1(cell(index.row(), index.column()));
    if (role == Qt::ToolTipRole && m_statistics[index.row()].quiet)
        return QStringLiteral("Not heard for %1 s").arg(quietSeconds(index.row()));
    return {};
}

QVariant TagTableModel::headerData(int section, Qt::Orientation orientation, int role) const {
    if (role == Qt::DisplayRole && orientation == Qt::Horizontal && section >= 0 && section < columnCount())
        return QString::fromLatin1(kTitles[section]);
    return {};
}

void TagTableModel::setStatisticsShown(bool on) {
    if (on == m_statisticsShown) return;
    if (on) {
        // The flag changes between the begin and end calls because columnCount() depends on it and
        // views may ask on either side.
        beginInsertColumns({}, kColumns, kColumns + kStatisticsColumns - 1);
        m_statisticsShown = true;
        endInsertColumns();
    } else {
        beginRemoveColumns({}, kColumns, kColumns + kStatisticsColumns - 1);
        m_statisticsShown = false;
        endRemoveColumns();
    }
}

// A quietMs of 0 or less clears the marks. With lastTick 0xFFFFFF00 and tick 0x00000100 the
// unsigned difference is 512 ms, across the wrap.
int TagTableModel::judgeQuiet(std::uint32_t tick, int quietMs) {
    // Kept so that quietSeconds() counts to this same moment, not to the time a tooltip is asked
    // for.
    m_judgedTick = tick;
    int quiet = 0;
    for (int r = 0; r < m_statistics.size(); ++r) {
        Statistics& s = m_statistics[r];
        // The counter wraps; the difference does not.
        const bool now = quietMs > 0 && s.seen > 0 && std::uint32_t(tick - s.lastTick) >= std::uint32_t(quietMs);
        quiet += now ? 1 : 0;
        if (now == s.quiet) continue;
        s.quiet = now;
        if (r < m_announced) emit dataChanged(index(r, 0), index(r, columnCount() - 1));
    }
    return quiet;
}

// Meaningful only while the row is marked quiet: a report entered after the judgement can put
// lastTick ahead of m_judgedTick, and the unsigned difference then becomes huge. data() asks only
// for marked rows.
int TagTableModel::quietSeconds(int r) const {
    return int(std::uint32_t(m_judgedTick - m_statistics[r].lastTick) / 1000);
}

int TagTableModel::findRow(const QByteArray& uid) const { return m_index.value(uid, -1); }

int TagTableModel::enter(const QByteArray& uid, int rssi, int lqi, const QByteArray& t1, const QByteArray& t2,
                         qint64 wallMs, std::uint32_t tick) {
    int r = findRow(uid);
    if (r < 0) {
        r = int(m_rows.size());
        Row row;
        row[0] = QByteArray::number(r + 1);
        row[1] = uid;
        // Rows, statistics and index are extended before announce(), since views may read the new
        // row during it.
        m_rows.append(row);
        m_statistics.append(Statistics{});
        m_index.insert(uid, r);
        if (!m_batching) announce();
    }
    // Taken after the append, which may move the rows in memory.
    Row& row = m_rows[r];
    row[2] = QByteArray::number(rssi);
    row[3] = QByteArray::number(lqi);
    row[5] = t1;
    row[6] = t2;
    Statistics& s = m_statistics[r];
    if (s.seen == 0) {
        // The first report seeds both bounds; starting from 0, a maximum over negative readings
        // would stay at 0.
        s.rssiMin = s.rssiMax = rssi;
        s.firstMs = wallMs;
    } else {
        s.rssiMin = std::min(s.rssiMin, rssi);
        s.rssiMax = std::max(s.rssiMax, rssi);
    }
    ++s.seen;
    s.rssiSum += rssi;
    s.lastMs = wallMs;
    s.lastTick = tick;
    const bool wasQuiet = std::exchange(s.quiet, false);
    // One cell at a time: a view repaints just those cells, not its whole viewport. A row not
    // yet announced is painted whole when it is.
    if (r < m_announced) {
        if (wasQuiet) {
            // No role list here, so the tooltip is refreshed along with the texts of the whole
            // row.
            emit dataChanged(index(r, 0), index(r, columnCount() - 1));
        } else {
            for (int c : {2, 3, 5, 6}) emit dataChanged(index(r, c), index(r, c), {Qt::DisplayRole});
            if (m_statisticsShown)
                for (int c = kColumns; c < kColumns + kStatisticsColumns; ++c)
                    emit dataChanged(index(r, c), index(r, c), {Qt::DisplayRole});
        }
    }
    return r;
}

void TagTableModel::setDi(int r, const QByteArray& di) {
    if (r < 0 || r >= m_rows.size()) return;
    m_rows[r][4] = di;
    if (r < m_announced) emit dataChanged(index(r, 4), index(r, 4), {Qt::DisplayRole});
}

// Batching and the shown statistics columns survive a clear.
void TagTableModel::clear() {
    beginResetModel();
    m_rows.clear();
    m_statistics.clear();
    m_index.clear();
    m_announced = 0;
    endResetModel();
}

void TagTableModel::setBatching(bool on) {
    m_batching = on;
    if (!on) announce();
}

void TagTableModel::announce() {
    // beginInsertRows() needs a range that is not empty; with 3 rows announced and 5 held, the
    // call covers rows 3 to 4.
    if (m_announced >= m_rows.size()) return;
    beginInsertRows({}, m_announced, int(m_rows.size()) - 1);
    m_announced = int(m_rows.size());
    endInsertRows();
}

TagTableView::TagTableView(QObject* parent) : QSortFilterProxyModel(parent) {
    setFilterKeyColumn(1);
    setFilterCaseSensitivity(Qt::CaseInsensitive);
    setDynamicSortFilter(true);
}

void TagTableView::setFind(const QString& text) { setFilterFixedString(text.trimmed()); }

int TagTableView::tagRow(const QModelIndex& index) const {
    if (!index.isValid()) return -1;
    return index.model() == sourceModel() ? index.row() : mapToSource(index).row();
}

namespace {
// The number a cell starts with: "25.01 C / 77.02 F" is 25.01, "50.51%" is 50.51, "-" none.
double leadingNumber(const QString& text, bool* ok) {
    qsizetype end = 0;
    while (end < text.size() && (text[end].isDigit() || text[end] == u'.' || (end == 0 && text[end] == u'-'))) ++end;
    // The C locale reads "." as the decimal point whatever the user's locale; an empty prefix or a
    // lone "-" sets ok to false.
    return QLocale::c().toDouble(QStringView(text).left(end), ok);
}
} // namespace

bool TagTableView::lessThan(const QModelIndex& left, const QModelIndex& right) const {
    const QString a = left.data().toString();
    const QString b = right.data().toString();
    bool aNumber = false;
    bool bNumber = false;
    const double x = leadingNumber(a, &aNumber);
    const double y = leadingNumber(b, &bNumber);
    // An RSSI of 9 sorts before 10, which as texts would be reversed.
    if (aNumber && bNumber) return x < y;
    // Numbers before texts ("-", empty cells), then texts in order.
    if (aNumber != bNumber) return aNumber;
    return a < b;
}

} // namespace reading
