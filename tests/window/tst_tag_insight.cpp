// The tag table beyond its seven columns: statistics, quiet tags, the RSSI chart, the CSV export,
// and the tag pages' buttons over several selected tags. All on the virtual clock.
#include "reading/read_log.h"
#include "reading/rssi_history.h"
#include "reading/tag_table_model.h"
#include "support/test_support.h"
#include "tags/tag_batch.h"

#include <QAbstractAxis>
#include <QApplication>
#include <QChart>
#include <QChartView>
#include <QCheckBox>
#include <QClipboard>
#include <QCoreApplication>
#include <QFile>
#include <QHeaderView>
#include <QItemSelectionModel>
#include <QLabel>
#include <QLineEdit>
#include <QLineSeries>
#include <QMenu>
#include <QMessageBox>
#include <QProgressDialog>
#include <QPushButton>
#include <QScrollBar>
#include <QSettings>
#include <QSpinBox>
#include <QTableView>
#include <QTableWidget>
#include <QTimer>

namespace {

// Ticks or unticks a column in the menu of the table's titles, as the technician does with a
// right click on them.
void chooseColumn(app::TfrmModule& w, const QString& title) {
    QHeaderView* header = control<QTableView>(w, "grdUID")->horizontalHeader();
    bool chosen = false;
    QTimer::singleShot(0, &w, [&] {
        auto* menu = qobject_cast<QMenu*>(QApplication::activePopupWidget());
        if (!menu || menu->objectName() != QStringLiteral("mnuColumns")) return;
        for (QAction* a : menu->actions())
            if (a->text() == title) {
                a->trigger();
                chosen = true;
            }
        menu->close();
    });
    emit header->customContextMenuRequested(QPoint(5, 5));
    QVERIFY2(chosen, qPrintable(title));
}

// A standard report of a tag with an RSSI, as the reader answers a poll.
QByteArray report(const QByteArray& id, int rssi) {
    return "C" + id + QByteArray::number(rssi, 16).rightJustified(2, '0').toUpper() + "3C7E";
}

const QByteArray kA = "0000000010000001";
const QByteArray kB = "0000000010000002";
const QByteArray kC = "0000000010000003";

// Three tags in the table, all selected, the TAG page shown.
struct BatchFixture : WindowFixture {
    explicit BatchFixture(bool realQuestion = false) {
        realQuestions = realQuestion;
        for (const QByteArray& id : {kA, kB, kC}) sim.addTag(id, sim::SimReader::TagKind::Standard);
        sim.setMutedTags({kB});
        open();
        for (const QByteArray& id : {kA, kB, kC}) w().tagTable().enter(id, 100, 60, "-", "-");
        w().setTagSelected(true);
        w().view().selectTag(kA);
        control<QTableView>(w(), "grdUID")->selectAll();
        control<ui::PageControl>(w(), "pcMain")->setCurrentWidget(control<QWidget>(w(), "tsTAG"));
    }
    QByteArrayList tagTexts() const {
        QByteArrayList out;
        for (const QByteArray& c : sent())
            if (c != "C") out << c;
        return out;
    }
    BatchResultsDialog* results() { return w().findChild<BatchResultsDialog*>(QStringLiteral("dlgBatchResults")); }
};
} // namespace

class TestTagInsight : public QObject {
    Q_OBJECT
private slots:
    void statisticsOfARun() {
        WindowFixture f;
        for (int rssi : {90, 110, 100}) f.sim.queuePollReply(report(kA, rssi));
        app::TfrmModule& w = f.open();
        control<ui::MouseCheckBox>(w, "cbxAutoSave")->setChecked(true);
        control<QLineEdit>(w, "edFile")->setText(f.dir.filePath(QStringLiteral("log.txt")));
        // Off at first start: the seven columns of the table, no chart.
        QCOMPARE(w.tagTable().columnCount(), 7);
        QVERIFY(!control<QChartView>(w, "chartRssi")->isVisible());
        control<QCheckBox>(w, "cbxStats")->click();
        QCOMPARE(QSettings(f.settingsFile(), QSettings::IniFormat).value(QStringLiteral("Statistics")).toInt(), 1);
        QCOMPARE(w.tagTable().columnCount(), 13);
        QVERIFY(control<QChartView>(w, "chartRssi")->isVisible());

        readFor(f, 1000);
        // Half a minute later, a second run.
        f.now = f.now.addSecs(30);
        f.sim.queuePollReply(report(kB, 40));
        f.sim.queuePollReply(report(kA, 95));
        readFor(f, 1000);
        const reading::TagTableModel& t = w.tagTable();
        QCOMPARE(t.rows(), 2);
        // Seen, min, avg, max, first and last seen: the reports entered since the table was cleared.
        QCOMPARE(QByteArrayList({t.cell(0, 7), t.cell(0, 8), t.cell(0, 9), t.cell(0, 10)}),
                 QByteArrayList({"4", "90", "98.8", "110"}));
        QCOMPARE(QByteArrayList({t.cell(1, 7), t.cell(1, 8), t.cell(1, 9), t.cell(1, 10)}),
                 QByteArrayList({"1", "40", "40.0", "40"}));
        QCOMPARE(t.cell(0, 11), QByteArray("14:07:09"));
        QCOMPARE(t.cell(0, 12), QByteArray("14:07:39"));
        QCOMPARE(reading::TagTableModel::title(9), "RSSI avg");

        // The log line is the same as without statistics.
        const QByteArray log = fileText(f.dir.filePath(QStringLiteral("log.txt")));
        QCOMPARE(log.count("\r\n"), 5);
        QCOMPARE(log.left(log.indexOf("\r\n") + 2),
                 reading::FormatReadLogLine(1, reading::TTagReport{kA, 90, 60, "[BAT=07][SW]", "-", "-"},
                                            f.now.addSecs(-30)));

        // Clear starts the statistics again.
        click(control<QPushButton>(w, "btnClear"));
        QCOMPARE(t.rows(), 0);
        f.sim.queuePollReply(report(kA, 70));
        readFor(f, 1000);
        QCOMPARE(QByteArrayList({t.cell(0, 7), t.cell(0, 8), t.cell(0, 9), t.cell(0, 10)}),
                 QByteArrayList({"1", "70", "70.0", "70"}));

        // Off again: seven columns, the statistics kept for the next time.
        control<QCheckBox>(w, "cbxStats")->click();
        QCOMPARE(t.columnCount(), 7);
        QCOMPARE(t.statistics(0).seen, 1);
    }

    void quietTags() {
        WindowFixture f;
        f.sim.queuePollReply(report(kA, 90));
        f.sim.queuePollReply(report(kB, 80));
        app::TfrmModule& w = f.open();
        QCOMPARE(control<QSpinBox>(w, "spnQuiet")->value(), 60);
        control<QSpinBox>(w, "spnQuiet")->setValue(5);
        QCOMPARE(QSettings(f.settingsFile(), QSettings::IniFormat).value(QStringLiteral("QuietSeconds")).toInt(), 5);
        readFor(f, 1000);
        const reading::TagTableModel& t = w.tagTable();
        QCOMPARE(t.rows(), 2);

        // Judged once a second against the last report of each tag: B came after A.
        const std::uint32_t lastB = t.statistics(1).lastTick;
        f.host.advance(lastB + 4999 - f.host.tickCount());
        w.tmrQuietTimer();
        QVERIFY(t.isQuiet(0) && !t.isQuiet(1));
        f.host.advance(1);
        w.tmrQuietTimer();
        QVERIFY(t.isQuiet(0) && t.isQuiet(1));
        QCOMPARE(t.data(t.index(1, 2), Qt::ToolTipRole).toString(), QStringLiteral("Not heard for 5 s"));
        // Its next report gives a tag its colours back at once.
        f.sim.queuePollReply(report(kA, 91));
        readFor(f, 1000);
        QVERIFY(!t.isQuiet(0));
        QVERIFY(t.isQuiet(1));
        QVERIFY(!t.data(t.index(0, 2), Qt::ToolTipRole).isValid());
        // 0 turns the marking off.
        control<QSpinBox>(w, "spnQuiet")->setValue(0);
        QVERIFY(!t.isQuiet(1));
    }

    void chartOfTheClickedTag() {
        WindowFixture f;
        f.sim.queuePollReply(report(kA, 90));
        app::TfrmModule& w = f.open();
        control<QCheckBox>(w, "cbxStats")->click();
        const QDateTime start = f.now;
        readFor(f, 1000);
        // A minute later, a second run.
        f.now = f.now.addSecs(60);
        f.sim.queuePollReply(report(kB, 50));
        f.sim.queuePollReply(report(kA, 120));
        readFor(f, 1000);
        clickRow(w, 0);
        QCOMPARE(w.chartTag(), kA);
        const auto* series = control<QChartView>(w, "chartRssi")->chart()->findChild<QLineSeries*>();
        QVERIFY(series);
        const QList<QPointF> points = series->points();
        QCOMPARE(points.size(), 2);
        QCOMPARE(points[0].y(), 90.0);
        QCOMPARE(points[1].y(), 120.0);
        QCOMPARE(points[0].x(), double(start.toMSecsSinceEpoch()));
        QCOMPARE(points[1].x(), double(start.addSecs(60).toMSecsSinceEpoch()));

        // Ten minutes after the first report, the first sample has gone.
        f.now = start.addSecs(10 * 60 + 1);
        w.tmrQuietTimer();
        QCOMPARE(series->points().size(), 1);
        QCOMPARE(w.rssiHistory().size(), std::size_t(3)); // kept for the hour the longest span shows
        // The span chosen: the last minute holds nothing of this tag; the last hour all of it.
        control<QComboBox>(w, "cmbChartSpan")->setCurrentIndex(0);
        QCOMPARE(series->points().size(), 0);
        QVERIFY(control<QChartView>(w, "chartRssi")
                    ->chart()
                    ->title()
                    .contains(QStringLiteral("not heard in the last minute")));
        control<QComboBox>(w, "cmbChartSpan")->setCurrentIndex(2);
        QCOMPARE(series->points().size(), 2);
        QCOMPARE(control<QChartView>(w, "chartRssi")->chart()->title(),
                 QStringLiteral("RSSI of 0000000010000001, last 60 minutes"));

        // The span box keeps the chart's top right corner as the window grows (maximized, it
        // stayed where it was, over the chart's title).
        auto* chart = control<QChartView>(w, "chartRssi");
        auto* span = control<QComboBox>(w, "cmbChartSpan");
        const auto corner = [&] {
            return chart->viewport()->mapTo(span->parentWidget(), QPoint(chart->viewport()->width(), 0));
        };
        for (const QSize size : {QSize(1400, 900), QSize(982, 766)}) {
            w.resize(size);
            QCoreApplication::processEvents();
            QCOMPARE(span->geometry().topRight() + QPoint(1, 0), corner() + QPoint(-2, 2));
        }
    }

    // Until a tag is picked the chart shows none (it does not jump with every report); a row
    // chosen with the keyboard is the selected tag and the chart's; a lone sample is a point; a
    // tag whose samples aged out says when it was last heard.
    void chartAndSelectionAsATechnicianExpects() {
        WindowFixture f;
        f.sim.queuePollReply(report(kA, 90));
        f.sim.queuePollReply(report(kB, 60));
        app::TfrmModule& w = f.open();
        control<QCheckBox>(w, "cbxStats")->click();
        readFor(f, 1000);
        QCOMPARE(control<ui::Panel>(w, "pnTagID")->caption(), QString::fromLatin1(kB)); // the last report's tag
        QCOMPARE(w.chartTag(), QByteArray());
        QCOMPARE(control<QChartView>(w, "chartRssi")->chart()->title(),
                 QStringLiteral("RSSI: click a tag in the table"));
        const auto axes = control<QChartView>(w, "chartRssi")->chart()->axes();
        QStringList titles;
        for (const QAbstractAxis* a : axes) titles << a->titleText();
        titles.sort();
        QCOMPARE(titles, (QStringList{QStringLiteral("RSSI"), QStringLiteral("Time")}));

        control<QTableView>(w, "grdUID")->setFocus();
        control<QTableView>(w, "grdUID")->setCurrentIndex(control<QTableView>(w, "grdUID")->model()->index(1, 1));
        QTest::keyClick(control<QTableView>(w, "grdUID"), Qt::Key_Up);
        QCOMPARE(control<ui::Panel>(w, "pnTagID")->caption(), QString::fromLatin1(kA));
        QCOMPARE(w.chartTag(), kA);
        const auto* series = control<QChartView>(w, "chartRssi")->chart()->findChild<QLineSeries*>();
        QCOMPARE(series->points().size(), 1);
        QVERIFY(series->pointsVisible());
        QCOMPARE(control<QChartView>(w, "chartRssi")->chart()->title(),
                 QStringLiteral("RSSI of 0000000010000001, last 10 minutes"));

        f.now = f.now.addSecs(11 * 60);
        w.tmrQuietTimer();
        QCOMPARE(series->points().size(), 0);
        QVERIFY(!series->pointsVisible());
        QCOMPARE(control<QChartView>(w, "chartRssi")->chart()->title(),
                 QStringLiteral("RSSI of 0000000010000001: not heard in the last 10 minutes (last heard 14:07:09)"));

        // Tab leaves the table (it is no trap) and moves no row: the selected tag stays the one
        // chosen; Shift+Tab comes back.
        control<QTableView>(w, "grdUID")->setFocus();
        const QString chosen = control<ui::Panel>(w, "pnTagID")->caption();
        QTest::keyClick(control<QTableView>(w, "grdUID"), Qt::Key_Tab);
        QVERIFY(!control<QTableView>(w, "grdUID")->hasFocus());
        QCOMPARE(control<ui::Panel>(w, "pnTagID")->caption(), chosen);
        control<QTableView>(w, "grdUID")->setFocus();
        QTest::keyClick(control<QTableView>(w, "grdUID"), Qt::Key_Backtab);
        QVERIFY(!control<QTableView>(w, "grdUID")->hasFocus());
        QCOMPARE(control<ui::Panel>(w, "pnTagID")->caption(), chosen);

        // Typing in Find moves the rows under the current one: neither the selected tag nor the
        // chart's follow, even when Find hides the chosen row.
        for (int row : {0, 1}) {
            const QByteArray chosen = row == 0 ? kA : kB;
            clickRow(w, row);
            QCOMPARE(w.chartTag(), chosen);
            control<QLineEdit>(w, "edFind")->setFocus();
            QTest::keyClicks(control<QLineEdit>(w, "edFind"),
                             row == 0 ? QStringLiteral("10000002") : QStringLiteral("10000001"));
            QCOMPARE(control<QTableView>(w, "grdUID")->model()->rowCount(), 1);
            QCOMPARE(w.chartTag(), chosen);
            QCOMPARE(control<ui::Panel>(w, "pnTagID")->caption(), QString::fromLatin1(chosen));
            control<QLineEdit>(w, "edFind")->clear();
            QCOMPARE(w.chartTag(), chosen);
        }
        // The same while the reports move the selection (Follow) to another tag than the chart's.
        clickRow(w, 0);
        f.sim.queuePollReply(report(kB, 70));
        readFor(f, 1000);
        QCOMPARE(control<ui::Panel>(w, "pnTagID")->caption(), QString::fromLatin1(kB));
        QCOMPARE(w.chartTag(), kA);
        control<QLineEdit>(w, "edFind")->setFocus();
        for (const QString& find : {QStringLiteral("10000001"), QStringLiteral("10000002")}) {
            QTest::keyClicks(control<QLineEdit>(w, "edFind"), find);
            QCOMPARE(w.chartTag(), kA);
            control<QLineEdit>(w, "edFind")->clear();
            QCOMPARE(w.chartTag(), kA);
        }

        // Ctrl+C copies the selected rows, tab-separated.
        control<QTableView>(w, "grdUID")->setFocus();
        control<QTableView>(w, "grdUID")->selectAll();
        QTest::keyClick(control<QTableView>(w, "grdUID"), Qt::Key_C, Qt::ControlModifier);
        QTest::keyClick(control<QTableView>(w, "grdUID"), Qt::Key_Escape); // Ctrl let go, for the application's state
        QCOMPARE(
            QApplication::clipboard()->text().split(u'\n').first(),
            QStringLiteral("1\t0000000010000001\t90\t60\t[BAT=07][SW]\t-\t-\t1\t90\t90.0\t90\t14:07:09\t14:07:09"));
    }

    // With Follow off, the reports move neither the selection nor the view.
    void followCanBeSwitchedOff() {
        WindowFixture f;
        f.sim.populate(40, {sim::SimReader::TagKind::Standard});
        app::TfrmModule& w = f.open();
        readFor(f, 2000);
        QVERIFY(control<QTableView>(w, "grdUID")->verticalScrollBar()->maximum() > 0);
        control<QCheckBox>(w, "cbxFollow")->setChecked(false);
        control<QTableView>(w, "grdUID")->verticalScrollBar()->setValue(0);
        control<QTableView>(w, "grdUID")->selectRow(3);
        readFor(f, 2000);
        QCOMPARE(control<QTableView>(w, "grdUID")->verticalScrollBar()->value(), 0);
        QCOMPARE(control<QTableView>(w, "grdUID")->selectionModel()->selectedRows().size(), 1);
        QCOMPARE(control<QTableView>(w, "grdUID")->selectionModel()->selectedRows().first().row(), 3);
    }

    void historyIsBounded() {
        reading::RssiHistory h;
        for (std::size_t i = 0; i < reading::RssiHistory::kMaxSamples + 10; ++i) h.add(int(i % 3), qint64(i), 100);
        QCOMPARE(h.size(), reading::RssiHistory::kMaxSamples);
        QCOMPARE(h.series(0).first().x(), 12.0); // the oldest ten went first
        QCOMPARE(h.series(0, 30).first().x(), 30.0);
    }

    void exportAsCsv() {
        WindowFixture f;
        f.sim.queuePollReply(report(kA, 90));
        app::TfrmModule& w = f.open();
        readFor(f, 1000);
        // A DI text with a comma would be quoted; the T2 of kind 1 stays as it is.
        w.tagTable().enter(kB, 80, 60, "1,5", "x\"y");
        w.tagTable().setDi(1, "[BAT=07]");
        const QString path = f.dir.filePath(QStringLiteral("tags.csv"));
        f.nextSaveChoice = path;
        control<QPushButton>(w, "btnExportCsv")->click();
        const QByteArray csv = fileText(path);
        QCOMPARE(csv, QByteArray("NO,UID,RSSI,LQI,DI,T1,T2\r\n"
                                 "1,0000000010000001,90,60,[BAT=07][SW],-,-\r\n"
                                 "2,0000000010000002,80,60,[BAT=07],\"1,5\",\"x\"\"y\"\r\n"));
        // With statistics on, their columns too.
        control<QCheckBox>(w, "cbxStats")->click();
        control<QPushButton>(w, "btnExportCsv")->click();
        QVERIFY(fileText(path).startsWith(
            "NO,UID,RSSI,LQI,DI,T1,T2,Seen,RSSI min,RSSI avg,RSSI max,First seen,Last seen\r\n"
            "1,0000000010000001,90,60,[BAT=07][SW],-,-,1,90,90.0,90,2024-03-05 14:07:09,2024-03-05 14:07:09\r\n"));
        // Only the columns shown: one hidden from the titles' menu stays out.
        control<QTableView>(w, "grdUID")->setColumnHidden(3, true);
        control<QPushButton>(w, "btnExportCsv")->click();
        QVERIFY(fileText(path).startsWith("NO,UID,RSSI,DI,T1,T2,Seen,"));
        control<QTableView>(w, "grdUID")->setColumnHidden(3, false);
        // The rows as the table stands: sorted by RSSI rising, then only what Find shows.
        control<QTableView>(w, "grdUID")->sortByColumn(2, Qt::AscendingOrder);
        control<QPushButton>(w, "btnExportCsv")->click();
        QList<QByteArray> rows = fileText(path).split('\n');
        QVERIFY2(rows.value(1).startsWith("2,0000000010000002,80,") &&
                     rows.value(2).startsWith("1,0000000010000001,90,"),
                 fileText(path).constData());
        control<QLineEdit>(w, "edFind")->setText(QStringLiteral("10000001"));
        control<QPushButton>(w, "btnExportCsv")->click();
        rows = fileText(path).split('\n');
        QCOMPARE(rows.size(), 3); // the titles, one row, the empty end
        QVERIFY(rows.value(1).startsWith("1,0000000010000001,"));
        control<QLineEdit>(w, "edFind")->clear();
        // A file that cannot be written is told, and nothing else changes.
        f.nextSaveChoice = f.dir.filePath(QStringLiteral("no-such-folder/tags.csv"));
        control<QPushButton>(w, "btnExportCsv")->click();
        QCOMPARE(f.messages.size(), 1);
        QVERIFY2(f.messages.first().startsWith(QStringLiteral("Can not write ") + f.nextSaveChoice),
                 qPrintable(f.messages.first()));
        // Cancelled: nothing written, nothing said.
        f.nextSaveChoice.clear();
        control<QPushButton>(w, "btnExportCsv")->click();
        QCOMPARE(f.messages.size(), 1);
    }

    // A save dialog opened while reading holds nothing up: the polls go on while it is open, and
    // the table is written when a name is chosen.
    void exportDialogWhileReading() {
        WindowFixture f;
        f.sim.populate(3, {sim::SimReader::TagKind::Standard});
        app::TfrmModule& w = f.open();
        f.holdExportDialog = true;
        const QString path = f.dir.filePath(QStringLiteral("tags.csv"));
        int pollsAtOpen = 0, pollsBeforeAnswer = 0;
        f.host.after(500, [&] {
            pollsAtOpen = int(f.sent().count("C"));
            control<QPushButton>(w, "btnExportCsv")->click();
            QVERIFY(!control<QPushButton>(w, "btnExportCsv")->isEnabled()); // one dialog at a time
        });
        f.host.after(7000, [&] {
            pollsBeforeAnswer = int(f.sent().count("C"));
            f.pendingExport(path);
        });
        readFor(f, 8000);
        QVERIFY2(pollsBeforeAnswer - pollsAtOpen > 200, qPrintable(QString::number(pollsBeforeAnswer - pollsAtOpen)));
        QVERIFY(f.suggestedExport.endsWith(QStringLiteral(".csv")));
        QVERIFY(fileText(path).startsWith("NO,UID,RSSI,LQI,DI,T1,T2\r\n"));
        QVERIFY(control<QPushButton>(w, "btnExportCsv")->isEnabled());
        // No tag went quiet while the dialog was open.
        for (int r = 0; r < w.tagTable().rows(); ++r) QVERIFY(!w.tagTable().isQuiet(r));
    }

    // The statistics columns are as wide as their titles and values, at start with the switch
    // stored on and after any resize; they stand beside the ID. In a window wide enough every
    // column is in view; at the design width the row number and ID stay in view while the table
    // scrolls sideways; the loop's following never scrolls the view sideways.
    void statisticsColumnsCanBeRead() {
        WindowFixture f;
        QSettings(f.settingsFile(), QSettings::IniFormat).setValue(QStringLiteral("Statistics"), 1);
        f.sim.populate(3, {sim::SimReader::TagKind::Standard});
        app::TfrmModule& w = f.open();
        QVERIFY(control<QCheckBox>(w, "cbxStats")->isChecked());
        const auto check = [&](const char* when) {
            const QFontMetrics cells(control<QTableView>(w, "grdUID")->font());
            const QFontMetrics titles(control<QTableView>(w, "grdUID")->horizontalHeader()->font());
            const char* widest[] = {"12242", "255", "181.8", "255", "07:03:56", "07:03:56"};
            for (int i = 0; i < 6; ++i) {
                const int c = reading::TagTableModel::kColumns + i;
                const int need =
                    std::max(titles.horizontalAdvance(QString::fromLatin1(reading::TagTableModel::title(c))),
                             cells.horizontalAdvance(QString::fromLatin1(widest[i])));
                QVERIFY2(control<QTableView>(w, "grdUID")->columnWidth(c) > need,
                         qPrintable(QStringLiteral("%1: column %2 is %3 px, needs %4")
                                        .arg(QLatin1String(when))
                                        .arg(c)
                                        .arg(control<QTableView>(w, "grdUID")->columnWidth(c))
                                        .arg(need)));
                QCOMPARE(control<QTableView>(w, "grdUID")->horizontalHeader()->visualIndex(c), 4 + i);
            }
        };
        const auto inView = [&](int c, int from) {
            const int x = control<QTableView>(w, "grdUID")->columnViewportPosition(c);
            return x >= from && x + control<QTableView>(w, "grdUID")->columnWidth(c) <=
                                    control<QTableView>(w, "grdUID")->viewport()->width();
        };
        check("at start");
        w.tagTable().enter(kA, 100, 60, "-", "-");
        // At the design width: the last statistics column scrolled into view, beside the ID.
        control<QTableView>(w, "grdUID")->scrollTo(w.tableView().mapFromSource(w.tagTable().index(0, 12)));
        QCoreApplication::processEvents();
        QVERIFY2(control<QTableView>(w, "grdUIDFrozen")->isVisible(),
                 qPrintable(QString::number(control<QTableView>(w, "grdUID")->horizontalScrollBar()->value())));
        const int frozen =
            control<QTableView>(w, "grdUID")->columnWidth(0) + control<QTableView>(w, "grdUID")->columnWidth(1);
        QCOMPARE(control<QTableView>(w, "grdUIDFrozen")->width(), frozen);
        QVERIFY(inView(12, frozen));
        control<QTableView>(w, "grdUID")->horizontalScrollBar()->setValue(0);
        QVERIFY(!control<QTableView>(w, "grdUIDFrozen")->isVisible());
        // Wide enough for all: everything in view.
        w.resize(1700, w.height());
        QCoreApplication::processEvents();
        check("wide");
        for (int c = 0; c < w.tagTable().columnCount(); ++c)
            QVERIFY2(inView(c, 0), qPrintable(QStringLiteral("column %1 at %2 + %3, view %4, table %5")
                                                  .arg(c)
                                                  .arg(control<QTableView>(w, "grdUID")->columnViewportPosition(c))
                                                  .arg(control<QTableView>(w, "grdUID")->columnWidth(c))
                                                  .arg(control<QTableView>(w, "grdUID")->viewport()->width())
                                                  .arg(control<QTableView>(w, "grdUID")->width())));
        w.resize(982, w.height());
        QCoreApplication::processEvents();
        check("back");
        // The view scrolled sideways by the user stays there while the loop follows the reports.
        QScrollBar* across = control<QTableView>(w, "grdUID")->horizontalScrollBar();
        f.host.after(300, [&] { across->setValue(across->maximum()); });
        int afterFollowing = -1;
        f.host.after(1500, [&] { afterFollowing = across->value(); });
        readFor(f, 2000);
        QVERIFY(across->maximum() > 0);
        QCOMPARE(afterFollowing, across->maximum());
    }

    // Sort by a title's click (again: the other way), find by ID with 10,000 rows, also while
    // reading; the row numbers stay those of arrival; hidden columns are kept in the settings.
    void sortFindAndChooseColumns() {
        WindowFixture f;
        app::TfrmModule& w = f.open();
        reading::TagTableModel& t = w.tagTable();
        for (int i = 0; i < 10000; ++i)
            t.enter(QByteArray::number(10000000 + i).rightJustified(16, '0'), (i * 37) % 250, 60, "-", "-");
        QCoreApplication::processEvents();
        QAbstractItemModel* shown = control<QTableView>(w, "grdUID")->model();
        QCOMPARE(shown->rowCount(), 10000);
        QHeaderView* header = control<QTableView>(w, "grdUID")->horizontalHeader();
        const auto clickTitle = [&](int column) {
            QTest::mouseClick(header->viewport(), Qt::LeftButton, {},
                              QPoint(header->sectionViewportPosition(column) + 5, header->height() / 2));
        };
        const auto cellText = [&](int row, int column) { return shown->index(row, column).data().toString(); };
        QCOMPARE(control<QTableView>(w, "grdUID")->columnWidth(2), 35);
        clickTitle(2); // RSSI, as numbers
        QCOMPARE(cellText(0, 2), QStringLiteral("0"));
        // Sorted by, the narrow column makes room for its arrow beside its whole title.
        QVERIFY(control<QTableView>(w, "grdUID")->columnWidth(2) >=
                QFontMetrics(header->font()).horizontalAdvance(QStringLiteral("RSSI")) + 20);
        QCOMPARE(cellText(9999, 2), QStringLiteral("249"));
        for (int r = 1; r < 10000; r += 997) QVERIFY(cellText(r - 1, 2).toInt() <= cellText(r, 2).toInt());
        // The number is the row's of arrival: RSSI 0 came with the first tag.
        QCOMPARE(cellText(0, 0), QStringLiteral("1"));
        clickTitle(2);
        QCOMPARE(cellText(0, 2), QStringLiteral("249"));
        // A click picks the tag of the row clicked, wherever sorting put it.
        clickRow(w, 0);
        QCOMPARE(control<ui::Panel>(w, "pnTagID")->caption(), cellText(0, 1));

        // Sensor values sort by their number, not as texts ("25.01 C / 77.02 F" below 25.40).
        {
            WindowFixture g;
            app::TfrmModule& v = g.open();
            v.tagTable().enter("0000000000000001", 1, 1, "25.40 C / 77.72 F", "-");
            v.tagTable().enter("0000000000000002", 1, 1, "25.01 C / 77.02 F", "-");
            v.tagTable().enter("0000000000000003", 1, 1, "-", "-");
            v.tagTable().enter("0000000000000004", 1, 1, "9.50 C / 49.10 F", "-");
            QCoreApplication::processEvents();
            control<QTableView>(v, "grdUID")->sortByColumn(5, Qt::AscendingOrder);
            QAbstractItemModel* m = control<QTableView>(v, "grdUID")->model();
            QStringList order;
            for (int r = 0; r < 4; ++r) order << m->index(r, 5).data().toString().left(5);
            QCOMPARE(order, (QStringList{"9.50 ", "25.01", "25.40", "-"}));
        }

        control<QLineEdit>(w, "edFind")->setText(QStringLiteral("1000012"));
        QCOMPARE(shown->rowCount(), 10); // 10000120 to 10000129
        QCOMPARE(control<QLabel>(w, "lblFindCount")->text(), QStringLiteral("10 of 10,000 shown"));
        for (int r = 0; r < shown->rowCount(); ++r) QVERIFY(cellText(r, 1).contains(QStringLiteral("1000012")));
        // While reading: a new tag that matches is shown, one that does not stays hidden.
        f.sim.queuePollReply(report("0000000091000012", 90));
        f.sim.queuePollReply(report("0000000099999999", 90));
        readFor(f, 1000);
        QCOMPARE(t.rows(), 10002);
        QCOMPARE(shown->rowCount(), 11);
        QCOMPARE(control<QLabel>(w, "lblFindCount")->text(), QStringLiteral("11 of 10,002 shown"));
        control<QLineEdit>(w, "edFind")->clear();
        QCOMPARE(shown->rowCount(), 10002);
        QCOMPARE(control<QLabel>(w, "lblFindCount")->text(), QString());

        chooseColumn(w, "LQI");
        QVERIFY(control<QTableView>(w, "grdUID")->isColumnHidden(3));
        QCOMPARE(QSettings(f.settingsFile(), QSettings::IniFormat).value(QStringLiteral("HiddenColumns")).toString(),
                 QStringLiteral("LQI"));
        f.window.reset();
        app::TfrmModule& again = f.open();
        QVERIFY(control<QTableView>(again, "grdUID")->isColumnHidden(3));
        QVERIFY(!control<QTableView>(again, "grdUID")->isColumnHidden(2));
        chooseColumn(again, "LQI");
        QVERIFY(!control<QTableView>(again, "grdUID")->isColumnHidden(3));
    }

    void batchOverThreeTags() {
        BatchFixture f;
        f.w().findChild<QScrollBar*>(QStringLiteral("sbTagRecv"))->setValue(12);
        f.find<QPushButton>("btnSetTagRecv")->click();
        QCOMPARE(f.questions, QStringList{QStringLiteral("Set TAG Receive Count = 12 on 3 selected tags?")});
        // The exchange of one tag, for each in table order; the silent tag is not released.
        QCOMPARE(f.tagTexts(), (QByteArrayList{"E" + kA + "w430C", "E" + kA + "X0000", "E" + kB + "w430C",
                                               "E" + kC + "w430C", "E" + kC + "X0000"}));
        BatchResultsDialog* results = f.results();
        QVERIFY(results);
        QCOMPARE(results->results().size(), 3);
        QCOMPARE(results->results()[0].outcome, QStringLiteral("Set TAG Receive Count Ok."));
        QCOMPARE(results->results()[1].outcome, QStringLiteral("Set TAG Receive Count Error!"));
        QCOMPARE(results->results()[2].outcome, QStringLiteral("Set TAG Receive Count Ok."));
        // Each Set's value written; none where it failed.
        // A failed tag says why.
        QCOMPARE(
            results->csv(),
            QByteArray("Tag ID,Outcome,Value,Why\r\n"
                       "0000000010000001,Set TAG Receive Count Ok.,12,\r\n"
                       "0000000010000002,Set TAG Receive Count Error!,,the tag did not acknowledge within 60 polls\r\n"
                       "0000000010000003,Set TAG Receive Count Ok.,12,\r\n"));
        QVERIFY(results->tabSeparated().contains(QStringLiteral(
            "0000000010000002\tSet TAG Receive Count Error!\t\tthe tag did not acknowledge within 60 polls\n")));
        QCOMPARE(results->findChild<QLabel*>(QStringLiteral("lblBatchSummary"))->text(),
                 QStringLiteral("3 tags, 1 failed"));
        // The selected tag is the one selected before.
        QCOMPARE(control<ui::Panel>(f.w(), "pnTagID")->caption(), QString::fromLatin1(kA));

        // Retry failed: the silent tag again, and only it, after its own question.
        f.port.clearWritten();
        f.sim.setMutedTags({});
        auto* retry = results->findChild<QPushButton*>(QStringLiteral("btnBatchRetry"));
        QVERIFY(retry);
        retry->click();
        QCOMPARE(f.questions.last(),
                 QStringLiteral("Set TAG Receive Count = 12 on 1 tags that failed or were not run?"));
        QCOMPARE(f.tagTexts(), (QByteArrayList{"E" + kB + "w430C", "E" + kB + "X0000"}));
        results = f.results();
        QCOMPARE(results->results().size(), 1);
        QCOMPARE(results->results()[0].outcome, QStringLiteral("Set TAG Receive Count Ok."));
        QVERIFY(!results->findChild<QPushButton*>(QStringLiteral("btnBatchRetry")));

        // A get lists the values read.
        results->close();
        f.sent();
        f.port.clearWritten();
        f.find<QPushButton>("btnGetTagRecv")->click();
        QCOMPARE(f.results()->results()[0].value, QStringLiteral("12"));
        QCOMPARE(f.results()->results()[1].value, QStringLiteral("12")); // answering since the retry
        QCOMPARE(f.results()->results()[2].value, QStringLiteral("12"));
    }

    void batchCancelledBetweenTags() {
        BatchFixture f;
        // Cancel during the first tag's exchange: that exchange ends whole (the dialog says so
        // meanwhile), the others do not start and are listed as not run.
        QString saying;
        bool stillShown = false;
        f.host.after(30, [] {
            for (QWidget* top : QApplication::topLevelWidgets())
                if (auto* p = qobject_cast<QProgressDialog*>(top); p && p->isVisible())
                    p->findChild<QPushButton*>()->click();
        });
        f.host.after(60, [&] {
            for (QWidget* top : QApplication::topLevelWidgets())
                if (auto* p = qobject_cast<QProgressDialog*>(top); p && p->isVisible()) {
                    stillShown = true;
                    saying = p->labelText();
                }
        });
        f.find<QPushButton>("btnSetTagRecv")->click();
        QVERIFY(stillShown);
        QCOMPARE(saying, QStringLiteral("Cancelling after the current tag\u2026"));
        QCOMPARE(f.tagTexts(), (QByteArrayList{"E" + kA + "w430A", "E" + kA + "X0000"}));
        QCOMPARE(f.results()->results().size(), 3);
        QCOMPARE(f.results()->results()[1].outcome, QStringLiteral("not run"));
        QCOMPARE(f.results()->results()[2].outcome, QStringLiteral("not run"));
        QCOMPARE(f.results()->failedTags(), (QList<QByteArray>{kB, kC}));
        QCOMPARE(f.results()->findChild<QLabel*>(QStringLiteral("lblBatchSummary"))->text(),
                 QStringLiteral("3 tags, 0 failed, 2 not run (cancelled)"));
    }

    // The question names the action and defaults to No: Enter configures nothing.
    void batchQuestionDefaultsToNo() {
        BatchFixture f(true);
        QString asked;
        QTimer::singleShot(0, [&asked] {
            auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
            if (!box) return;
            asked = box->text();
            QTest::keyClick(box, Qt::Key_Return);
        });
        f.find<QPushButton>("btnSetTagRecv")->click();
        QCOMPARE(asked, QStringLiteral("Set TAG Receive Count = 10 on 3 selected tags?"));
        QVERIFY(f.tagTexts().isEmpty());
        QVERIFY(!f.results());
    }

    void batchDeclinedOrSingle() {
        BatchFixture f;
        f.answer = false;
        f.find<QPushButton>("btnSetTagRecv")->click();
        QVERIFY(f.tagTexts().isEmpty());
        QVERIFY(!f.results());
        // One row selected: the button behaves as it always has, with no question and no list.
        f.answer = true;
        clickRow(f.w(), 2);
        f.find<QPushButton>("btnSetTagRecv")->click();
        QCOMPARE(f.questions.size(), 1);
        QCOMPARE(f.tagTexts(), (QByteArrayList{"E" + kC + "w430A", "E" + kC + "X0000"}));
        QVERIFY(!f.results());
    }

    void alarmPageInBatch() {
        BatchFixture f;
        control<ui::PageControl>(f.w(), "pcMain")->setCurrentWidget(control<QWidget>(f.w(), "tsNW"));
        f.find<QPushButton>("btnNW03")->click();
        const QByteArrayList texts = f.tagTexts();
        QCOMPARE(texts.count("E" + kA + "w530F"), 1);
        QCOMPARE(texts.count("E" + kC + "w530F"), 1);
        QCOMPARE(f.results()->results()[1].outcome, QStringLiteral("Alarm count (Setup) Error!"));
    }
};

QUAVI_WIDGET_TEST_MAIN(TestTagInsight)
#include "tst_tag_insight.moc"
