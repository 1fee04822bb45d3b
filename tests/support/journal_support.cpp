#include "support/journal_support.h"

#include "cli/queue_journal.h"

int TagStatesInJournal(const QByteArray& content, const QByteArray& tagsPrefix) {
    if (!content.startsWith(cli::QueueJournal::kMagic)) return -1;
    qsizetype readable = 0;
    int states = 0;
    for (const cli::QueueJournal::Entry& e :
         cli::QueueJournal::Replay(content.mid(cli::QueueJournal::kMagic.size()), &readable))
        if (e.topic.startsWith(tagsPrefix) && !e.topic.mid(tagsPrefix.size()).contains('/')) ++states;
    return states;
}
