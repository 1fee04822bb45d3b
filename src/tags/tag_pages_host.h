#pragma once

#include "session/reader_view.h"

#include <QByteArray>
#include <QList>
#include <QString>

// What the tag pages ask of the window beyond the session's commands: the tag their exchanges
// address (the tag target), the tags chosen for a batch (the selected rows when there are
// several; otherwise none), the question before a batch, the tag the next exchange addresses. An
// exchange's outcome comes back from it as a value (session::TagOutcome), not through the window.
// The session knows nothing of batches.
class TagPagesHost : public session::TagTarget {
public:
    virtual QList<QByteArray> batchTagIds() const = 0;
    virtual bool confirm(const QString& question) = 0;
    virtual void selectTag(const QByteArray& id) = 0;
};
