#pragma once

#include <QByteArray>
#include <QObject>
#include <QStringList>
#include <functional>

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

    // What the window does when the strip is used: the statistics shown or hidden (stored here),
    // the quiet time changed (stored here), the monitor asked for.
    struct Handlers {
        std::function<void()> statisticsToggled;
        std::function<void()> quietChanged;
        std::function<void()> monitorAsked;
    };
    // The strip, with the chart's span list made in its place in the tab order.
    QWidget* build(QWidget* parent, RssiChart& chart, Handlers handlers);

    // The statistics box and the quiet time as stored (a value out of range left as it is).
    void readSettings();
    bool statisticsShown() const;
    int quietMs() const;
    // While reading, the selection and the view follow the reports.
    bool following() const;
    // The events that wait to be acknowledged, on the monitor's button: "Monitor…", "Monitor (3)",
    // "Monitor (99+)" beyond (the strip keeps the window's design width).
    void showWaitingEvents(int waiting);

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
    QCheckBox* cbxStats = nullptr;
    QSpinBox* spnQuiet = nullptr;
    QCheckBox* cbxFollow = nullptr;
    QPushButton* btnMonitor = nullptr;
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
