#pragma once

#include <QByteArray>
#include <QDialog>
#include <QList>
#include <QPointer>
#include <QString>

#include <functional>

class CommandServices;
class QTableWidget;

// One tag's line of a batch's result list.
struct BatchResult {
    QByteArray tagId;
    QString outcome; // the page's outcome text
    QString value;   // what a get read, else empty
};

// The result list of a batch: tag ID, outcome and value read, one row per tag; the list can be
// copied (tab-separated, for a spreadsheet) or saved as CSV.
class BatchResultsDialog : public QDialog {
    Q_OBJECT
public:
    BatchResultsDialog(const QString& what, const QList<BatchResult>& results, bool cancelled, QWidget* parent);
    // "Tag ID,Outcome,Value" and one RFC 4180 record per tag, CR LF.
    QByteArray csv() const;
    QString tabSeparated() const;
    // Writes the CSV; false (with the reason) when it cannot.
    bool saveCsv(const QString& path, QString* error) const;
    const QList<BatchResult>& results() const { return m_results; }

private:
    QList<BatchResult> m_results;
};

// A Set or Get button of a tag page, for every selected tag. With one tag (or none) selected the
// button's exchange runs as it always has. With several: "Apply to N selected tags?", then the
// same exchange for each tag in turn, in table order, with a progress dialog (tag k of N, its
// ID) whose Cancel stops after the current tag's exchange, never inside one; then the result list.
class TagBatch {
public:
    // parent: a widget of the page; the result list belongs to its window.
    TagBatch(CommandServices& services, QWidget* parent) : m_services(services), m_parent(parent) {}

    // what: the button's caption, for the dialogs' titles.
    void run(const QString& what, const std::function<void()>& exchange);

    // The result list of the last batch (owned by the window; closes with it).
    BatchResultsDialog* lastResults() const { return m_results; }

private:
    CommandServices& m_services;
    QPointer<QWidget> m_parent;
    QPointer<BatchResultsDialog> m_results;
};
