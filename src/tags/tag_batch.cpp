/*
 * Runs one tag exchange over the selected tags in turn and shows what became of each.
 * TagBatch::run goes straight to the exchange for fewer than two tags; otherwise runOver asks
 * first, selects each tag, runs the exchange on it and collects one result per tag, even for those
 * skipped after a cancel. The results then go to a dialog that can copy them, save them as CSV or
 * hand the unfinished tags back to runOver for another round.
 */
#include "tags/tag_batch.h"

#include "host/host.h"
#include "reading/csv.h"
#include "session/command_runner.h"
#include "session/reader_view.h"
#include "session/tag_exchange.h"
#include "tags/tag_pages_host.h"
#include "ui/controls.h"

#include <QApplication>
#include <QClipboard>
#include <QDialogButtonBox>
#include <QFileDialog>
#include <QHeaderView>
#include <QLabel>
#include <QMessageBox>
#include <QProgressDialog>
#include <QPushButton>
#include <QSaveFile>
#include <QTableWidget>
#include <QVBoxLayout>

// The dialog keeps its own list of results, because copying, saving and retrying happen after
// runOver has returned.
BatchResultsDialog::BatchResultsDialog(const QString& what, const QList<BatchResult>& results, bool cancelled,
                                       QWidget* parent, std::function<void(const QList<QByteArray>&)> retryFailed)
    : QDialog(parent), m_results(results) {
    setObjectName(QStringLiteral("dlgBatchResults"));
    setWindowTitle(what + QStringLiteral(": results"));
    // The dialog is created with new and shown without waiting, so closing it is what frees it.
    setAttribute(Qt::WA_DeleteOnClose);
    auto* layout = new QVBoxLayout(this);
    const int again = int(failedTags().size());
    int notRun = 0;
    // This text must stay the same as the one runOver writes for skipped tags, or they would be
    // counted as failed in the summary.
    for (const BatchResult& r : results) notRun += r.outcome == QStringLiteral("not run") ? 1 : 0;
    // failedTags also returns the tags that were not run, so these are taken off: of 5 tags with 1
    // failed and 2 not run, again is 3 and the text says 1 failed.
    QString text = QStringLiteral("%1 tags, %2 failed").arg(results.size()).arg(again - notRun);
    if (notRun > 0)
        text += QStringLiteral(", %1 not run (cancelled)").arg(notRun);
    else if (cancelled)
        text += QStringLiteral("; cancelled after the last tag, nothing was left");
    auto* summary = new QLabel(text, this);
    summary->setObjectName(QStringLiteral("lblBatchSummary"));
    layout->addWidget(summary);
    auto* table = new QTableWidget(int(results.size()), 4, this);
    table->setObjectName(QStringLiteral("tblBatchResults"));
    table->setHorizontalHeaderLabels(
        {QStringLiteral("Tag ID"), QStringLiteral("Outcome"), QStringLiteral("Value"), QStringLiteral("Why")});
    table->verticalHeader()->setVisible(false);
    table->setEditTriggers(QAbstractItemView::NoEditTriggers);
    table->setSelectionBehavior(QAbstractItemView::SelectRows);
    for (int i = 0; i < results.size(); ++i) {
        table->setItem(i, 0, new QTableWidgetItem(QString::fromLatin1(results[i].tagId)));
        table->setItem(i, 1, new QTableWidgetItem(results[i].outcome));
        table->setItem(i, 2, new QTableWidgetItem(results[i].value));
        table->setItem(i, 3, new QTableWidgetItem(results[i].why));
    }
    table->resizeColumnsToContents();
    table->horizontalHeader()->setStretchLastSection(true);
    layout->addWidget(table);
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Close, this);
    // Buttons with the action role neither accept nor reject, so the dialog stays open after a
    // copy or a save.
    QPushButton* copy = buttons->addButton(QStringLiteral("Copy"), QDialogButtonBox::ActionRole);
    copy->setObjectName(QStringLiteral("btnBatchCopy"));
    QPushButton* save = buttons->addButton(QStringLiteral("Save CSV\u2026"), QDialogButtonBox::ActionRole);
    save->setObjectName(QStringLiteral("btnBatchSave"));
    // Retry needs both a callback and at least one tag that is not done.
    if (retryFailed && again > 0) {
        QPushButton* retry = buttons->addButton(QStringLiteral("Retry failed"), QDialogButtonBox::ActionRole);
        retry->setObjectName(QStringLiteral("btnBatchRetry"));
        connect(retry, &QPushButton::clicked, this, [this, retryFailed] {
            // The list is taken before close, since closing sets off the deletion of this dialog
            // and its results.
            const QList<QByteArray> again = failedTags();
            close();
            retryFailed(again);
        });
    }
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::close);
    connect(copy, &QPushButton::clicked, this, [this] { QApplication::clipboard()->setText(tabSeparated()); });
    connect(save, &QPushButton::clicked, this, [this] {
        const QString path =
            QFileDialog::getSaveFileName(this, windowTitle(), QString(), QStringLiteral("CSV (*.csv)"));
        QString error;
        if (!path.isEmpty() && !saveCsv(path, &error))
            QMessageBox::warning(this, windowTitle(), QStringLiteral("Can not write %1: %2").arg(path, error));
    });
    layout->addWidget(buttons);
    resize(560, 360);
}

// Everything but Done counts, so a retry also covers the tags a cancel left out, in the order of
// the first run.
QList<QByteArray> BatchResultsDialog::failedTags() const {
    QList<QByteArray> out;
    for (const BatchResult& r : m_results)
        if (r.result != BatchResult::Result::Done) out << r.tagId;
    return out;
}

QByteArray BatchResultsDialog::csv() const {
    QByteArray out = reading::CsvRecord({"Tag ID", "Outcome", "Value", "Why"});
    for (const BatchResult& r : m_results)
        out += reading::CsvRecord({r.tagId, r.outcome.toUtf8(), r.value.toUtf8(), r.why.toUtf8()});
    return out;
}

QString BatchResultsDialog::tabSeparated() const {
    QString out = QStringLiteral("Tag ID\tOutcome\tValue\tWhy\n");
    for (const BatchResult& r : m_results)
        out += QString::fromLatin1(r.tagId) + u'\t' + r.outcome + u'\t' + r.value + u'\t' + r.why + u'\n';
    return out;
}

// QSaveFile writes to a temporary file and replaces the target only at commit, so a failed open, a
// short write or a failed commit leaves an existing file as it was. The error text is set only
// when false is returned.
bool BatchResultsDialog::saveCsv(const QString& path, QString* error) const {
    QSaveFile file(path);
    const QByteArray bytes = csv();
    if (file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size() && file.commit()) return true;
    *error = file.errorString();
    return false;
}

// With no tag or one tag in the batch there is no question, no progress and no results dialog: the
// exchange runs once and its outcome is not used here.
void TagBatch::run(const QString& what, const Exchange& exchange, const QString& setting) {
    const QList<QByteArray> ids = m_pages.batchTagIds();
    if (ids.size() < 2) {
        exchange();
        return;
    }
    runOver(ids, what, exchange, false, setting);
}

void TagBatch::runOver(const QList<QByteArray>& ids, const QString& what, const Exchange& exchange, bool retry,
                       const QString& setting) {
    // A write is confirmed with its value, as in "name = 15 on 3 selected tags?"; an empty setting
    // leaves the action's name alone. Refusing ends the run before any tag is selected.
    const QString action = setting.isEmpty() ? what : QStringLiteral("%1 = %2").arg(what, setting);
    const QString which = retry ? QStringLiteral("tags that failed or were not run") : QStringLiteral("selected tags");
    if (!m_pages.confirm(QStringLiteral("%1 on %2 %3?").arg(action).arg(ids.size()).arg(which))) return;

    host::Host& host = m_runner.host();
    // Without a parent: the window is disabled during each command, and Cancel must stay usable.
    QProgressDialog progress(QStringLiteral("Tag 1 of %1").arg(ids.size()), QStringLiteral("Cancel"), 0,
                             int(ids.size()));
    progress.setObjectName(QStringLiteral("dlgBatchProgress"));
    progress.setWindowTitle(what);
    // Wide enough for its title ("Set TAG Active Time") and the longest label.
    progress.setMinimumWidth(std::max(360, progress.fontMetrics().horizontalAdvance(what) + 160));
    // Cancel takes effect between two tags: until the current exchange ends the dialog stays and
    // says so, rather than vanish while the tag is still being configured.
    bool cancelled = false;
    ui::CancelAfterCurrentStep(progress, &cancelled, QStringLiteral("Cancelling after the current tag\u2026"));
    progress.setValue(0);
    host.processMessages();

    // Remembered because the loop moves the selection from tag to tag.
    const QByteArray before = m_pages.selectedTagId();
    QList<BatchResult> results;
    // The flag is looked at before each tag: a cancel during tag 3 of 5 lets tag 3 finish and
    // lists 4 and 5 as not run. The loop goes on instead of breaking off, so results has one entry
    // for each ID.
    for (int k = 0; k < ids.size(); ++k) {
        if (cancelled) {
            results.append({ids[k], QStringLiteral("not run"), QString(), QString(), BatchResult::Result::NotRun});
            continue;
        }
        progress.setLabelText(
            QStringLiteral("Tag %1 of %2: %3").arg(k + 1).arg(ids.size()).arg(QString::fromLatin1(ids[k])));
        // The bar counts finished tags, so it stands at 0 during the first and is full only after
        // the loop.
        progress.setValue(k);
        // The exchange takes no tag argument, so the selection must be set before it runs.
        m_pages.selectTag(ids[k]);
        // The exchange's outcome as a value: nothing read back from the window.
        const session::TagOutcome outcome = exchange();
        // A Set records the value it wrote (when it did); a Get the value it read.
        QString value = outcome.value;
        // A value the exchange returned wins; the setting stands in only after success, so a
        // failed write is not listed as if the tag held it.
        if (value.isEmpty() && outcome.ok) value = setting;
        results.append({ids[k], outcome.status, value, outcome.why,
                        outcome.ok ? BatchResult::Result::Done : BatchResult::Result::Failed});
        // A waiting click on Cancel gets its turn here, before the next look at the flag.
        host.processMessages();
    }
    m_pages.selectTag(before);
    progress.setValue(int(ids.size()));
    int failed = 0;
    int notRun = 0;
    for (const BatchResult& r : results) {
        notRun += r.result == BatchResult::Result::NotRun ? 1 : 0;
        failed += r.result == BatchResult::Result::Failed ? 1 : 0;
    }
    // The whole batch is recorded as one event, with the failed and the skipped tags counted
    // apart.
    m_runner.view().recordEvent(QStringLiteral("Batch"),
                                QStringLiteral("%1: %2 tags, %3 failed, %4 not run%5")
                                    .arg(what)
                                    .arg(results.size())
                                    .arg(failed)
                                    .arg(notRun)
                                    .arg(cancelled ? QStringLiteral(" (cancelled)") : QString()));
    progress.hide();
    // The callback copies the exchange because the parameter is only a reference and a retry comes
    // after this call has ended. It also holds this TagBatch, which must therefore outlive the
    // open dialog. A retry asks again and ends in a new dialog that lists only the retried tags.
    auto* dialog = new BatchResultsDialog(what, results, cancelled, m_parent ? m_parent->window() : nullptr,
                                          [this, what, exchange, setting](const QList<QByteArray>& again) {
                                              runOver(again, what, exchange, true, setting);
                                          });
    m_results = dialog;
    dialog->show();
}
