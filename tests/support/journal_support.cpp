/*
 * Replays the queue file behind its magic and counts the topics with no further slash after
 * tagsPrefix, so the prefix has to end in a slash itself.
 */
#include "support/journal_support.h"

#include "mqtt/queue_journal.h"

int TagStatesInJournal(const QByteArray& content, const QByteArray& tagsPrefix) {
    if (!content.startsWith(mqtt::QueueJournal::kMagic)) return -1;
    qsizetype readable = 0;
    int states = 0;
    for (const mqtt::QueueJournal::Entry& e :
         mqtt::QueueJournal::Replay(content.mid(mqtt::QueueJournal::kMagic.size()), &readable))
        if (e.topic.startsWith(tagsPrefix) && !e.topic.mid(tagsPrefix.size()).contains('/')) ++states;
    return states;
}
