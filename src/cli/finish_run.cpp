/*
 * Ends a run by closing the log, then waiting for the broker, and joins both outcomes into one
 * result.
 */
#include "cli/finish_run.h"

#include "host/console_log.h"
#include "reading/read_log.h"
#include "session/texts.h"

namespace cli {

bool FinishRun(reading::ReadLog& log, bool cycleLogFailed, const QString& logName, mqtt::Client* mqtt, int timeoutMs) {
    // CloseReadLog stands first so that the log is closed even when cycleLogFailed is already
    // true.
    const bool logOk = log.CloseReadLog() && !cycleLogFailed;
    if (!logOk) host::SayError(session::texts::CannotWriteLog(logName));
    if (!mqtt) return logOk;
    const bool all = mqtt->finish(timeoutMs);
    // Taken after finish, so that messages delivered during the wait count.
    const mqtt::Client::Counts counts = mqtt->counts();
    const bool delivered = all && counts.dropped == 0;
    // With 10 queued, 2 replaced and 7 delivered, the text says 7 of 8.
    if (!delivered)
        host::SayError(
            QStringLiteral("mqtt: %1 of %2 messages delivered (%3 replaced by newer ones), %4 dropped beyond the "
                           "queue's bound, %5 refused")
                .arg(counts.delivered)
                .arg(counts.queued - counts.replaced)
                .arg(counts.replaced)
                .arg(counts.dropped)
                .arg(counts.refused));
    return logOk && delivered;
}

} // namespace cli
