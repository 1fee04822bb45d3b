#pragma once

#include <QByteArray>
#include <QObject>
#include <QStringList>

class QCheckBox;
class QLabel;
class QLineEdit;
class QPoint;
class QPushButton;
class QSpinBox;
class QTableView;
class QWidget;
namespace host {
class Host;
class SettingsStore;
} // namespace host
namespace reading {
class TagTableModel;
class TagTableView;
} // namespace reading

namespace app {

class RssiChart;
struct WindowEnvironment;

// The strip of tools under the tag table (pnlTagTools) and what they do to the table (grdUID):
// find by ID (edFind, its count lblFindCount in the table's corner), the columns shown (the
// titles' menu, stored), the selected rows copied as text, the table exported as CSV
// (btnExportCsv, through a save dialog that does not hold up a read run). The statistics box,
// the quiet time, Follow and Monitor stand in the strip; the window acts on them.
class TableTools : public QObject {
public:
    TableTools(reading::TagTableModel& tags, reading::TagTableView& view, QTableView& grid,
               host::SettingsStore& settings, host::Host& host, const WindowEnvironment& env);

    // The strip, with the chart's span list made in its place in the tab order.
    QWidget* build(QWidget* parent, RssiChart& chart);

    // The strip's controls the window acts on (its settings, its monitor); the rest are the
    // strip's own.
    QCheckBox* cbxStats = nullptr;
    QSpinBox* spnQuiet = nullptr;
    QCheckBox* cbxFollow = nullptr;    // while reading, the selection and the view follow the reports
    QPushButton* btnMonitor = nullptr; // the frame monitor and event list: "Monitor…", "Monitor (3)"

    // Find: the rows whose ID holds the text (while reading too), and their count.
    void edFindChange();
    // "12 of 2,500 shown".
    QString findCountText() const;
    // The hidden columns as stored; applied to the table.
    void readHiddenColumns();
    void applyHiddenColumns();
    void setColumnShown(const QString& title, bool shown);
    void showColumnMenu(const QPoint& at);
    // The selected rows as tab-separated lines, in the table's columns (Ctrl+C).
    QString selectedRowsText() const;
    // The table as CSV: the shown columns' titles, then every row as the table shows it.
    QByteArray tableCsv() const;
    void btnExportCsvClick();

private:
    QWidget* pnlTagTools = nullptr;
    QLineEdit* edFind = nullptr; // "Find ID"
    QLabel* lblFindCount = nullptr;
    QPushButton* btnExportCsv = nullptr;

    void showFindCount(const QString& text);
    void addFind(QWidget* strip);
    void exportCsvTo(const QString& path);

    reading::TagTableModel& m_tags;
    reading::TagTableView& m_view;
    QTableView& m_grid;
    host::SettingsStore& m_settings;
    host::Host& m_host;
    const WindowEnvironment& m_env;
    QStringList m_hiddenColumns; // the titles of the columns the technician hid
};

} // namespace app
