/*
 * Builds the strip of tools for the tag table and carries out what they ask: finding rows by ID,
 * hiding columns, giving the selected rows as text and saving the table as CSV. Two models share
 * the work: m_tags holds the tags, m_view the rows as filtered and sorted, so a row taken from the
 * view or the grid goes through tagRow() before its cells are read. build() must come first, since
 * the other methods use its widgets unchecked. readSettings() then loads the stored choices into
 * them, and applyHiddenColumns() puts the column choice on the grid as a separate step.
 */
#include "app/table_tools.h"

#include "app/rssi_chart.h"
#include "app/window_environment.h"
#include "host/host.h"
#include "host/settings_store.h"
#include "reading/csv.h"
#include "reading/tag_table_model.h"
#include "ui/controls.h"
#include "ui/corner_keeper.h"

#include <QCheckBox>
#include <QDir>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QItemSelectionModel>
#include <QLabel>
#include <QLineEdit>
#include <QLocale>
#include <QMenu>
#include <QPushButton>
#include <QSaveFile>
#include <QSignalBlocker>
#include <QSpinBox>
#include <QTableView>

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace app {

namespace {
// Stands until readSettings() finds a stored value within the spin box's range; quietMs() gives it
// as 60000.
constexpr int kDefaultQuietSeconds = 60;
} // namespace

// As a child of the grid, this object is deleted with it unless it has been destroyed before. No
// widget is made here.
TableTools::TableTools(reading::TagTableModel& tags, reading::TagTableView& view, QTableView& grid,
                       host::SettingsStore& settings, host::Host& host, const WindowEnvironment& env)
    : QObject(&grid), m_tags(tags), m_view(view), m_grid(grid), m_settings(settings), m_host(host), m_env(env) {}

// Statistics, quiet time, follow, the chart's span (in the chart's corner), find (its count in
// the table's corner), Monitor and Export.
QWidget* TableTools::build(QWidget* parent, RssiChart& chart, Handlers handlers) {
    pnlTagTools = new QWidget(parent);
    pnlTagTools->setObjectName(QStringLiteral("pnlTagTools"));
    pnlTagTools->setFixedHeight(26);
    auto* tools = new QHBoxLayout(pnlTagTools);
    tools->setContentsMargins(4, 1, 2, 1);
    tools->setSpacing(4);
    const QFont font = ui::pixelFont(ui::kWindowFont, 11, false);
    cbxStats = new QCheckBox(QStringLiteral("Statistics"), pnlTagTools);
    cbxStats->setObjectName(QStringLiteral("cbxStats"));
    cbxStats->setFont(font);
    cbxStats->setToolTip(QStringLiteral("Reports, RSSI minimum, average and maximum, first and last time seen per tag, "
                                        "and the chart of the clicked tag's RSSI over the last ten minutes"));
    tools->addWidget(cbxStats);
    auto* quietLabel = new QLabel(QStringLiteral("Quiet after"), pnlTagTools);
    quietLabel->setObjectName(QStringLiteral("lblQuiet"));
    quietLabel->setFont(font);
    tools->addWidget(quietLabel);
    spnQuiet = new QSpinBox(pnlTagTools);
    spnQuiet->setObjectName(QStringLiteral("spnQuiet"));
    spnQuiet->setFont(font);
    spnQuiet->setRange(0, 86400);
    spnQuiet->setValue(kDefaultQuietSeconds);
    spnQuiet->setSuffix(QStringLiteral(" s"));
    // Shown in place of the number at the range's minimum, so 0 reads "off" and not "0 s".
    spnQuiet->setSpecialValueText(QStringLiteral("off"));
    spnQuiet->setToolTip(QStringLiteral("A tag not heard for this long is drawn in grey (0: never)"));
    quietLabel->setBuddy(spnQuiet);
    tools->addWidget(spnQuiet);
    cbxFollow = new QCheckBox(QStringLiteral("Follow"), pnlTagTools);
    cbxFollow->setObjectName(QStringLiteral("cbxFollow"));
    cbxFollow->setFont(font);
    cbxFollow->setChecked(true);
    cbxFollow->setToolTip(QStringLiteral("While reading, select and scroll to each tag reported; off, the table stays "
                                         "where you put it"));
    tools->addWidget(cbxFollow);
    // Called between Follow and the find field because Qt's default tab order is the order of
    // creation, though the box itself stands in the chart's corner.
    chart.addSpanBox(font);
    addFind(pnlTagTools);
    tools->addStretch(1);
    btnMonitor = new QPushButton(QStringLiteral("Monitor\u2026"), pnlTagTools);
    btnMonitor->setObjectName(QStringLiteral("btnMonitor"));
    btnMonitor->setFont(font);
    btnMonitor->setToolTip(
        QStringLiteral("Every frame sent and received, and the events that wait to be acknowledged"));
    tools->addWidget(btnMonitor);
    btnExportCsv = new QPushButton(QStringLiteral("Export\u2026"), pnlTagTools);
    btnExportCsv->setObjectName(QStringLiteral("btnExportCsv"));
    btnExportCsv->setFont(font);
    btnExportCsv->setToolTip(QStringLiteral("Save the table as it stands as CSV"));
    tools->addWidget(btnExportCsv);
    connect(btnExportCsv, &QPushButton::clicked, this, &TableTools::btnExportCsvClick);
    connect(edFind, &QLineEdit::textChanged, this, &TableTools::edFindChange);
    // The count follows the rows as they come and go.
    connect(&m_view, &QAbstractItemModel::rowsInserted, this, [this] {
        if (!edFind->text().isEmpty()) showFindCount(findCountText());
    });
    // clicked, unlike toggled, is not emitted by setChecked(), so readSettings() neither writes
    // the value back nor runs the handler. Whoever loads the settings has to ask statisticsShown()
    // and act on it.
    connect(cbxStats, &QCheckBox::clicked, this, [this, toggled = handlers.statisticsToggled] {
        m_settings.writeInt(host::SettingsStore::kStatistics, cbxStats->isChecked() ? 1 : 0);
        toggled();
    });
    // valueChanged is also emitted when code sets the value. Connecting only now keeps the default
    // set above from being stored as if the user had chosen it.
    connect(spnQuiet, &QSpinBox::valueChanged, this, [this, changed = handlers.quietChanged] {
        m_settings.writeInt(host::SettingsStore::kQuietSeconds, spnQuiet->value());
        changed();
    });
    connect(btnMonitor, &QPushButton::clicked, this, handlers.monitorAsked);
    return pnlTagTools;
}

// Find by ID in the strip; its count in the table's bottom right corner.
void TableTools::addFind(QWidget* strip) {
    // The strip must already have its layout, and build() connects edFind only after this has made
    // it.
    const QFont font = ui::pixelFont(ui::kWindowFont, 11, false);
    edFind = new QLineEdit(strip);
    edFind->setObjectName(QStringLiteral("edFind"));
    edFind->setFont(font);
    edFind->setPlaceholderText(QStringLiteral("Find ID"));
    edFind->setClearButtonEnabled(true);
    // Narrower when the window is (the strip keeps the window's design width).
    // Wide enough for the seven digits that tell tags apart beside its clear button (the IDs share
    // their leading zeros; a longer text scrolls); the strip then keeps the window's design width.
    edFind->setFixedWidth(QFontMetrics(font).horizontalAdvance(QString(7, u'0')) + 30);
    edFind->setToolTip(QStringLiteral("Only the rows whose ID holds this text (while reading too)"));
    strip->layout()->addWidget(edFind);
    // The count stands in the table's bottom right corner, not in the strip, so it never widens
    // the window ("3 of 12 shown").
    lblFindCount = new QLabel(m_grid.parentWidget());
    lblFindCount->setObjectName(QStringLiteral("lblFindCount"));
    lblFindCount->setFont(font);
    // A label is transparent by default; without a filled background the cells under it would show
    // through the count.
    lblFindCount->setAutoFillBackground(true);
    lblFindCount->setMargin(2);
    lblFindCount->hide();
    ui::CornerKeeper::keep(lblFindCount, Qt::BottomRightCorner, &m_grid);
}

// Takes the titles as one comma-joined string, the form setColumnShown() writes, so a title must
// not contain a comma. The empty string is kept out because split() would turn it into a list
// holding one empty title. If nothing is read, the list stays as it was.
void TableTools::readHiddenColumns() {
    QString hidden;
    if (m_settings.readString(host::SettingsStore::kHiddenColumns, &hidden) == host::SettingsStore::Read::Ok &&
        !hidden.isEmpty())
        m_hiddenColumns = hidden.split(u',');
}

// An empty text hides the label. No layout manages it, so it has to be resized to each new text
// itself.
void TableTools::showFindCount(const QString& text) {
    lblFindCount->setText(text);
    lblFindCount->adjustSize();
    lblFindCount->setVisible(!text.isEmpty());
}

// Three matches among 2500 tags give "3 of 2,500 shown". Both numbers count announced rows: during
// a run, tags entered since the last frame are not in them yet.
QString TableTools::findCountText() const {
    const QLocale c(QLocale::English); // "2,500", as every caption of the window is English
    return QStringLiteral("%1 of %2 shown").arg(c.toString(m_view.rowCount()), c.toString(m_tags.rowCount()));
}

// The filter is set first because the count is taken from the rows it leaves in the view.
void TableTools::edFindChange() {
    m_view.setFind(edFind->text());
    showFindCount(edFind->text().trimmed().isEmpty() ? QString() : findCountText());
}

// Sets both states, so a column whose title has left the list is shown again. Columns are matched
// by title, and a stored title that no column bears has no effect.
void TableTools::applyHiddenColumns() {
    // The row number and the ID are always shown.
    for (int c = 2; c < m_tags.columnCount(); ++c)
        m_grid.setColumnHidden(c, m_hiddenColumns.contains(QLatin1String(reading::TagTableModel::title(c))));
}

// Removing the title before adding it keeps it from being listed twice. The whole list is stored
// at each change, then applied to the grid.
void TableTools::setColumnShown(const QString& title, bool shown) {
    m_hiddenColumns.removeAll(title);
    if (!shown) m_hiddenColumns << title;
    m_settings.writeString(host::SettingsStore::kHiddenColumns, m_hiddenColumns.join(u','));
    applyHiddenColumns();
}

// The position is in the header's own coordinates. exec() returns only when the menu has closed,
// so the menu can live on the stack.
void TableTools::showColumnMenu(const QPoint& at) {
    QMenu menu(&m_grid);
    menu.setObjectName(QStringLiteral("mnuColumns"));
    for (int c = 2; c < m_tags.columnCount(); ++c) {
        const QString title = QLatin1String(reading::TagTableModel::title(c));
        QAction* a = menu.addAction(title);
        a->setCheckable(true);
        a->setChecked(!m_hiddenColumns.contains(title));
        // Connected after setChecked(), so that filling the menu does not write the settings once
        // per hidden or shown column.
        connect(a, &QAction::toggled, this, [this, title](bool on) { setColumnShown(title, on); });
    }
    menu.exec(m_grid.horizontalHeader()->mapToGlobal(at));
}

// Gives one line per selected row, cells parted by tabs, and an empty text when no row is
// selected. Hidden columns are included here, unlike in tableCsv().
QString TableTools::selectedRowsText() const {
    QModelIndexList rows = m_grid.selectionModel()->selectedRows();
    // The selection model promises no order; sorting by view row gives the lines in the order seen
    // on screen.
    std::sort(rows.begin(), rows.end(), [](const QModelIndex& a, const QModelIndex& b) { return a.row() < b.row(); });
    QString out;
    for (const QModelIndex& i : rows) {
        QStringList cells;
        for (int c = 0; c < m_tags.columnCount(); ++c) cells << QString::fromLatin1(m_tags.cell(m_view.tagRow(i), c));
        out += cells.join(u'\t') + u'\n';
    }
    return out;
}

QByteArray TableTools::tableCsv() const {
    // The columns shown (those hidden from the titles' menu stay out), in the model's order.
    QList<int> columns;
    for (int c = 0; c < m_tags.columnCount(); ++c)
        if (!m_grid.isColumnHidden(c)) columns << c;
    QList<QByteArray> titles;
    for (int c : columns) titles << reading::TagTableModel::title(c);
    // The titles go first, so a table without rows still gives a valid file of one record.
    QByteArray out = reading::CsvRecord(titles);
    // The rows as the table stands: those Find shows, in the order it is sorted.
    for (int i = 0; i < m_view.rowCount(); ++i) {
        // i is a place in the sorted and filtered view, r the tag's row in m_tags; with a sort on,
        // view row 0 may be tag row 5.
        const int r = m_view.tagRow(m_view.index(i, 0));
        QList<QByteArray> cells;
        for (int c : columns) cells << m_tags.exportCell(r, c);
        out += reading::CsvRecord(cells);
    }
    return out;
}

void TableTools::btnExportCsvClick() {
    const QString suggested =
        QDir(m_env.homeDir)
            .filePath(QStringLiteral("QuaviTags-%1.csv").arg(m_env.now().toString(QStringLiteral("yyyyMMdd-HHmmss"))));
    // One dialog at a time; the table is written as it stands when a name has been chosen.
    btnExportCsv->setEnabled(false);
    // The button comes back whether or not a name was chosen; an empty path writes nothing. Since
    // the CSV is made in exportCsvTo(), rows added while the dialog is open are exported too.
    m_env.saveLater({QStringLiteral("Export the tag table"), suggested, QStringLiteral("CSV (*.csv)"),
                     QStringLiteral("csv"), QStringLiteral("dlgExport")},
                    [this](const QString& path) {
                        btnExportCsv->setEnabled(true);
                        if (!path.isEmpty()) exportCsvTo(path);
                    });
}

// QSaveFile writes to a temporary file and puts it in place only at commit(), so a failed export
// leaves an existing file of that name as it was.
void TableTools::exportCsvTo(const QString& path) {
    QSaveFile file(path);
    const QByteArray csv = tableCsv();
    // Cleared so that an error left by an earlier call is not reported as the cause of this one.
    errno = 0;
    // Each step runs only if the one before succeeded; comparing the size catches a short write
    // before commit().
    const bool written = file.open(QIODevice::WriteOnly) && file.write(csv) == csv.size() && file.commit();
    if (!written) {
        // The system's word for it (a full disk says "No space left on device").
        const int error = errno;
        // Qt's text is preferred; the saved errno serves only where that text is empty or says
        // nothing. It was copied first because later calls may change it.
        QString why = file.errorString();
        if ((why.isEmpty() || why == QStringLiteral("Unknown error")) && error != 0)
            why = QString::fromLocal8Bit(std::strerror(error));
        m_host.sound(host::tones::kFailure);
        m_env.notice(QStringLiteral("Can not write %1: %2").arg(path, why));
    }
}

} // namespace app

namespace app {

void TableTools::readSettings() {
    int value = 0;
    if (m_settings.readInt(host::SettingsStore::kStatistics, &value) == host::SettingsStore::Read::Ok)
        cbxStats->setChecked(value == 1);
    // A value out of range is passed over, because the spin box would clamp it: a stored 90000
    // leaves the present value and does not become 86400.
    if (m_settings.readInt(host::SettingsStore::kQuietSeconds, &value) == host::SettingsStore::Read::Ok && value >= 0 &&
        value <= spnQuiet->maximum()) {
        // Without the blocker, setting the value would store it again and run the quietChanged
        // handler during loading.
        const QSignalBlocker quiet(spnQuiet);
        spnQuiet->setValue(value);
    }
    readHiddenColumns();
}

bool TableTools::statisticsShown() const { return cbxStats->isChecked(); }

// The largest setting, 86400 s, gives 86,400,000 ms, which fits an int; "off" gives 0.
int TableTools::quietMs() const { return spnQuiet->value() * 1000; }

bool TableTools::following() const { return cbxFollow->isChecked(); }

// The caption stops at 99 so the button stays narrow: 7 gives "Monitor (7)", 100 gives "Monitor
// (99+)", while the tooltip has the exact number. At 0 both texts return to those set in build().
void TableTools::showWaitingEvents(int waiting) {
    btnMonitor->setText(waiting > 99  ? QStringLiteral("Monitor (99+)")
                        : waiting > 0 ? QStringLiteral("Monitor (%1)").arg(waiting)
                                      : QStringLiteral("Monitor\u2026"));
    btnMonitor->setToolTip(waiting > 0 ? QStringLiteral("%1 events wait to be acknowledged").arg(waiting)
                                       : QStringLiteral("Every frame sent and received, and the events that wait to "
                                                        "be acknowledged"));
}

} // namespace app
