#pragma once

#include <QByteArray>

// The publisher's queue file as a test reads it (kept apart from the process helpers, whose
// cli() would clash with the cli namespace): how many pending messages are the state of a tag,
// PREFIX/<uid>; -1 when the file is not a journal.
int TagStatesInJournal(const QByteArray& content, const QByteArray& tagsPrefix);
