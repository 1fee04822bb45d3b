#pragma once

#include <QAbstractTableModel>
#include <QByteArray>
#include <QHash>
#include <QVector>

#include <array>

// The tag table: one row per tag ID in the order the tags first entered, columns "NO", "UID",
// "RSSI", "LQI", "DI", "T1", "T2". The column titles are the header; data rows are numbered
// from 1 in column 0. An index from tag ID to row keeps the lookup flat in the row count.
class TagTableModel : public QAbstractTableModel {
    Q_OBJECT
public:
    static constexpr int kColumns = 7;
    using Row = std::array<QByteArray, kColumns>;

    explicit TagTableModel(QObject* parent = nullptr);

    int rowCount(const QModelIndex& parent = {}) const override;
    int columnCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role) const override;

    // The 0-based row of a tag ID compared exactly, or -1.
    int findRow(const QByteArray& uid) const;
    // Finds or appends the tag's row and writes RSSI, LQI, T1 and T2; returns the row.
    int enter(const QByteArray& uid, int rssi, int lqi, const QByteArray& t1, const QByteArray& t2);
    void setDi(int row, const QByteArray& di);
    void clear();

    // Batching: new rows are kept but announced to views only by announce() (one insertion for
    // all of them), so a stream of new tags costs the view one layout per frame rather than one
    // per report. rowCount() counts announced rows; rows() counts them all. Ending the batching
    // announces what is pending.
    void setBatching(bool on);
    void announce();
    int rows() const { return int(m_rows.size()); }

    const Row& row(int r) const { return m_rows[r]; }
    QByteArray cell(int r, int column) const { return m_rows[r][static_cast<std::size_t>(column)]; }
    static const char* title(int column);

private:
    QVector<Row> m_rows;
    QHash<QByteArray, int> m_index;
    int m_announced = 0;
    bool m_batching = false;
};
