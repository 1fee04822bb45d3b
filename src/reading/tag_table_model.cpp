#include "reading/tag_table_model.h"

namespace {
const char* const kTitles[TagTableModel::kColumns] = {"NO", "UID", "RSSI", "LQI", "DI", "T1", "T2"};
}

TagTableModel::TagTableModel(QObject* parent) : QAbstractTableModel(parent) {}

const char* TagTableModel::title(int column) { return kTitles[column]; }

int TagTableModel::rowCount(const QModelIndex& parent) const { return parent.isValid() ? 0 : m_announced; }

int TagTableModel::columnCount(const QModelIndex& parent) const { return parent.isValid() ? 0 : kColumns; }

QVariant TagTableModel::data(const QModelIndex& index, int role) const {
    if (!index.isValid() || index.row() >= m_announced) return {};
    if (role == Qt::DisplayRole)
        return QString::fromLatin1(m_rows[index.row()][static_cast<std::size_t>(index.column())]);
    return {};
}

QVariant TagTableModel::headerData(int section, Qt::Orientation orientation, int role) const {
    if (role == Qt::DisplayRole && orientation == Qt::Horizontal && section >= 0 && section < kColumns)
        return QString::fromLatin1(kTitles[section]);
    return {};
}

int TagTableModel::findRow(const QByteArray& uid) const { return m_index.value(uid, -1); }

int TagTableModel::enter(const QByteArray& uid, int rssi, int lqi, const QByteArray& t1, const QByteArray& t2) {
    int r = findRow(uid);
    if (r < 0) {
        r = int(m_rows.size());
        Row row;
        row[0] = QByteArray::number(r + 1);
        row[1] = uid;
        m_rows.append(row);
        m_index.insert(uid, r);
        if (!m_batching) announce();
    }
    Row& row = m_rows[r];
    row[2] = QByteArray::number(rssi);
    row[3] = QByteArray::number(lqi);
    row[5] = t1;
    row[6] = t2;
    // One cell at a time: a view repaints just those cells, not its whole viewport. A row not
    // yet announced is painted whole when it is.
    if (r < m_announced)
        for (int c : {2, 3, 5, 6}) emit dataChanged(index(r, c), index(r, c), {Qt::DisplayRole});
    return r;
}

void TagTableModel::setDi(int r, const QByteArray& di) {
    if (r < 0 || r >= m_rows.size()) return;
    m_rows[r][4] = di;
    if (r < m_announced) emit dataChanged(index(r, 4), index(r, 4), {Qt::DisplayRole});
}

void TagTableModel::clear() {
    beginResetModel();
    m_rows.clear();
    m_index.clear();
    m_announced = 0;
    endResetModel();
}

void TagTableModel::setBatching(bool on) {
    m_batching = on;
    if (!on) announce();
}

void TagTableModel::announce() {
    if (m_announced >= m_rows.size()) return;
    beginInsertRows({}, m_announced, int(m_rows.size()) - 1);
    m_announced = int(m_rows.size());
    endInsertRows();
}
