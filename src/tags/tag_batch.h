#pragma once

#include <QByteArray>
#include <QDialog>
#include <QList>
#include <QPointer>
#include <QString>

#include <functional>

#include "session/tag_exchange.h"

namespace session {
class CommandRunner;
} // namespace session
class TagPagesHost;
class QTableWidget;

// One tag's line of a batch's result list.
struct BatchResult {
    QByteArray tagId;
    QString outcome; // the page's outcome text
    QString value;   // what a get read, else empty
    QString why;     // why a tag failed ("the tag did not acknowledge within 60 polls"), else empty
    enum class Result { Done, Failed, NotRun } result = Result::Done;
};

// The result list of a batch: tag ID, outcome and value read, one row per tag; the list can be
// copied (tab-separated, for a spreadsheet) or saved as CSV.
class BatchResultsDialog : public QDialog {
    Q_OBJECT
public:
    // retryFailed: runs the batch again for the tags that failed or were not run (the button
    // "Retry failed" is offered when it is set and there are such tags).
    BatchResultsDialog(const QString& what, const QList<BatchResult>& results, bool cancelled, QWidget* parent,
                       std::function<void(const QList<QByteArray>&)> retryFailed = {});
    // The tags whose outcome was a failure or who were not run.
    QList<QByteArray> failedTags() const;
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
// button's exchange runs as it always has. With several: a question that names the action and
// its value ("Set TAG Receive Count = 12 on 4 selected tags?", No by default), then the same
// exchange for each tag in turn, in table order, with a progress dialog (tag k of N, its ID) whose
// Cancel stops after the current tag's exchange, never inside one ("Cancelling after the current
// tag…" until then); then the result list: each tag's outcome, the value a Set wrote or a Get read,
// "not run" for the tags a Cancel left, and "Retry failed".
class TagBatch {
public:
    // parent: a widget of the page; the result list belongs to its window.
    TagBatch(session::CommandRunner& runner, TagPagesHost& pages, QWidget* parent)
        : m_runner(runner), m_pages(pages), m_parent(parent) {}

    // what: the button's caption, for the dialogs' titles. setting: the value a Set writes, as the
    // page shows it (empty for a Get or an action without a value).
    // exchange: the button's own exchange for the tag selected, with its outcome.
    using Exchange = std::function<session::TagOutcome()>;
    void run(const QString& what, const Exchange& exchange, const QString& setting = {});

    // The result list of the last batch (owned by the window; closes with it).
    BatchResultsDialog* lastResults() const { return m_results; }

private:
    // retry: the tags are those that failed or were not run, not the selection.
    void runOver(const QList<QByteArray>& ids, const QString& what, const Exchange& exchange, bool retry,
                 const QString& setting);

    session::CommandRunner& m_runner;
    TagPagesHost& m_pages;
    QPointer<QWidget> m_parent;
    QPointer<BatchResultsDialog> m_results;
};
