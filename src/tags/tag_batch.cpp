#include "tags/tag_batch.h"

#include "host/host.h"
#include "reading/csv.h"
#include "session/command_services.h"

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

BatchResultsDialog::BatchResultsDialog(const QString& what, const QList<BatchResult>& results, bool cancelled,
                                       QWidget* parent)
    : QDialog(parent), m_results(results) {
    setObjectName(QStringLiteral("dlgBatchResults"));
    setWindowTitle(what + QStringLiteral(": results"));
    setAttribute(Qt::WA_DeleteOnClose);
    auto* layout = new QVBoxLayout(this);
    int failed = 0;
    for (const BatchResult& r : results) failed += r.outcome.contains(QStringLiteral("Error"), Qt::CaseInsensitive);
    auto* summary = new QLabel(QStringLiteral("%1 tags, %2 failed%3")
                                   .arg(results.size())
                                   .arg(failed)
                                   .arg(cancelled ? QStringLiteral("; cancelled before the rest") : QString()),
                               this);
    summary->setObjectName(QStringLiteral("lblBatchSummary"));
    layout->addWidget(summary);
    auto* table = new QTableWidget(int(results.size()), 3, this);
    table->setObjectName(QStringLiteral("tblBatchResults"));
    table->setHorizontalHeaderLabels({QStringLiteral("Tag ID"), QStringLiteral("Outcome"), QStringLiteral("Value")});
    table->verticalHeader()->setVisible(false);
    table->setEditTriggers(QAbstractItemView::NoEditTriggers);
    table->setSelectionBehavior(QAbstractItemView::SelectRows);
    for (int i = 0; i < results.size(); ++i) {
        table->setItem(i, 0, new QTableWidgetItem(QString::fromLatin1(results[i].tagId)));
        table->setItem(i, 1, new QTableWidgetItem(results[i].outcome));
        table->setItem(i, 2, new QTableWidgetItem(results[i].value));
    }
    table->resizeColumnsToContents();
    table->horizontalHeader()->setStretchLastSection(true);
    layout->addWidget(table);
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Close, this);
    QPushButton* copy = buttons->addButton(QStringLiteral("Copy"), QDialogButtonBox::ActionRole);
    copy->setObjectName(QStringLiteral("btnBatchCopy"));
    QPushButton* save = buttons->addButton(QStringLiteral("Save CSV\u2026"), QDialogButtonBox::ActionRole);
    save->setObjectName(QStringLiteral("btnBatchSave"));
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

QByteArray BatchResultsDialog::csv() const {
    QByteArray out = CsvRecord({"Tag ID", "Outcome", "Value"});
    for (const BatchResult& r : m_results) out += CsvRecord({r.tagId, r.outcome.toUtf8(), r.value.toUtf8()});
    return out;
}

QString BatchResultsDialog::tabSeparated() const {
    QString out = QStringLiteral("Tag ID\tOutcome\tValue\n");
    for (const BatchResult& r : m_results)
        out += QString::fromLatin1(r.tagId) + u'\t' + r.outcome + u'\t' + r.value + u'\n';
    return out;
}

bool BatchResultsDialog::saveCsv(const QString& path, QString* error) const {
    QSaveFile file(path);
    const QByteArray bytes = csv();
    if (file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size() && file.commit()) return true;
    *error = file.errorString();
    return false;
}

void TagBatch::run(const QString& what, const std::function<void()>& exchange) {
    const QList<QByteArray> ids = m_services.batchTagIds();
    if (ids.size() < 2) {
        exchange();
        return;
    }
    if (!m_services.confirm(QStringLiteral("Apply to %1 selected tags?").arg(ids.size()))) return;

    Host& host = m_services.host();
    // Without a parent: the window is disabled during each command, and Cancel must stay usable.
    QProgressDialog progress(QStringLiteral("Tag 1 of %1").arg(ids.size()), QStringLiteral("Cancel"), 0,
                             int(ids.size()));
    progress.setObjectName(QStringLiteral("dlgBatchProgress"));
    progress.setWindowTitle(what);
    progress.setWindowModality(Qt::ApplicationModal);
    progress.setMinimumDuration(0);
    progress.setAutoReset(false);
    progress.setAutoClose(false);
    progress.setValue(0);
    host.processMessages();

    const QByteArray before = m_services.selectedTagId();
    QList<BatchResult> results;
    bool cancelled = false;
    for (int k = 0; k < ids.size(); ++k) {
        if (progress.wasCanceled()) {
            cancelled = true;
            break;
        }
        progress.setLabelText(
            QStringLiteral("Tag %1 of %2: %3").arg(k + 1).arg(ids.size()).arg(QString::fromLatin1(ids[k])));
        progress.setValue(k);
        m_services.selectTag(ids[k]);
        m_services.showValue(QString());
        exchange();
        results.append({ids[k], m_services.statusText(), m_services.valueText()});
        host.processMessages();
    }
    m_services.selectTag(before);
    progress.setValue(int(ids.size()));
    progress.hide();
    auto* dialog = new BatchResultsDialog(what, results, cancelled, m_parent ? m_parent->window() : nullptr);
    m_results = dialog;
    dialog->show();
}
