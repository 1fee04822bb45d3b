#pragma once

#include <QAbstractTableModel>
#include <QByteArray>
#include <QHash>
#include <QSortFilterProxyModel>
#include <QVector>

#include <array>
#include <cstdint>

namespace reading {

// The tag table: one row per tag ID in the order the tags first entered, columns "NO", "UID",
// "RSSI", "LQI", "DI", "T1", "T2". The column titles are the header; data rows are numbered
// from 1 in column 0. An index from tag ID to row keeps the lookup flat in the row count.
//
// Each row also keeps its statistics since the table was last cleared, at a constant cost per
// report: reports entered, RSSI minimum, sum and maximum, first and last time seen. With
// statistics shown they are six more columns after T2: "Seen", "RSSI min", "RSSI avg" (one
// decimal), "RSSI max", "First seen", "Last seen" (local time hh:mm:ss). A row whose tag has not
// been heard for the quiet time is marked quiet when judgeQuiet() runs (once a second).
class TagTableModel : public QAbstractTableModel {
    Q_OBJECT
public:
    static constexpr int kColumns = 7;
    static constexpr int kStatisticsColumns = 6;
    using Row = std::array<QByteArray, kColumns>;

    struct Statistics {
        int seen = 0;
        int rssiMin = 0;
        int rssiMax = 0;
        qint64 rssiSum = 0;
        qint64 firstMs = 0; // wall clock, milliseconds since the epoch
        qint64 lastMs = 0;
        std::uint32_t lastTick = 0; // the program's millisecond counter at the last report
        bool quiet = false;
    };

    explicit TagTableModel(QObject* parent = nullptr);

    int rowCount(const QModelIndex& parent = {}) const override;
    int columnCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role) const override;

    // The 0-based row of a tag ID compared exactly, or -1.
    int findRow(const QByteArray& uid) const;
    // Finds or appends the tag's row and writes RSSI, LQI, T1 and T2; counts the report in the
    // row's statistics at wall time wallMs and tick; returns the row.
    int enter(const QByteArray& uid, int rssi, int lqi, const QByteArray& t1, const QByteArray& t2, qint64 wallMs = 0,
              std::uint32_t tick = 0);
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
    // The text of a cell, statistics columns included.
    QByteArray cell(int r, int column) const;
    // The same for a file that outlives the day: First and Last seen with their date
    // ("2024-03-05 14:07:09").
    QByteArray exportCell(int r, int column) const;
    static const char* title(int column);

    // Shows (true) or hides the six statistics columns; the statistics are kept either way.
    void setStatisticsShown(bool on);
    bool statisticsShown() const { return m_statisticsShown; }
    const Statistics& statistics(int r) const { return m_statistics[r]; }
    // Marks the rows not heard for quietMs or longer (0: none) as of tick; a row that changes
    // is repainted. Returns the number of quiet rows.
    int judgeQuiet(std::uint32_t tick, int quietMs);
    bool isQuiet(int r) const { return m_statistics[r].quiet; }
    // Seconds since the row's last report, as of the last judgement.
    int quietSeconds(int r) const;

private:
    QVector<Row> m_rows;
    QVector<Statistics> m_statistics;
    bool m_statisticsShown = false;
    std::uint32_t m_judgedTick = 0;
    QHash<QByteArray, int> m_index;
    int m_announced = 0;
    bool m_batching = false;
};

// The table as the window shows it: sorted by a column when the technician asks (numbers as
// numbers, the rest as text; unsorted, the order of arrival), and only the rows whose ID holds
// the text looked for. The row numbers stay those of arrival.
class TagTableView : public QSortFilterProxyModel {
public:
    explicit TagTableView(QObject* parent = nullptr);
    // The ID text to look for (empty: every row).
    void setFind(const QString& text);
    // The table's row of a row shown (an index of this view, or of the table itself); -1 for none.
    int tagRow(const QModelIndex& index) const;

protected:
    bool lessThan(const QModelIndex& left, const QModelIndex& right) const override;
};

} // namespace reading
