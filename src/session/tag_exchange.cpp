/*
 * Carries out one tag command as an exchange: the command goes out through the reader, polls
 * follow until the selected tag acknowledges that very operation, and a release ends it. run() is
 * the frame around this, with the tag check, port hold, busy lamp, control lock and final status.
 * A step callback may look at each matching acknowledgement and choose between release, failure
 * and further polling. m_status and m_failure keep the outcome and its reason for the caller.
 */
#include "session/tag_exchange.h"

#include "host/host.h"
#include "host/logged.h"
#include "session/command_runner.h"
#include "session/logging.h"
#include "session/reader_commands.h"
#include "session/reader_session.h"
#include "session/reader_view.h"
#include "session/tag_commands.h"

namespace session {

bool TagExchange::guard() {
    if (m_target.tagSelected()) return true;
    m_status = QStringLiteral("Please First Read TAG !");
    m_failure = QStringLiteral("no tag is selected");
    m_exec.view().showStatus(m_status);
    m_exec.host().sound(host::tones::kFailure);
    return false;
}

QByteArray TagExchange::pollOnce() {
    const int ok = m_exec.ExecuteCommand(reader::kPoll);
    const session::Reply& reply = m_exec.reader().lastReply();
    // Both tests are needed: a checked reply may be something other than an acknowledgement, and
    // the caller sees either case as an empty result.
    if (ok != 1 || !tags::isAcknowledgement(reply.frame, reply.received)) return {};
    // The runner showed the reply already; the acknowledgement is shown where it differs (a
    // frame with more after its 27 bytes).
    if (const QByteArray ack = tags::acknowledgementText(reply.frame); ack != reply.payload())
        m_exec.view().showReceived(ack);
    return reply.frame;
}

bool TagExchange::ExecuteTagCommand(const tags::Operation& operation, const AckStep& step, int pauseMs) {
    host::Host& host = m_exec.host();
    const bool answered = m_exec.ExecuteCommand(tags::commandText(m_target.selectedTagId(), operation.text)) == 1;
    // The reason is set before polling, so running out of polls needs no further text. Polling
    // goes ahead even when the command got no answer, and a matching acknowledgement still counts.
    m_failure = answered ? QStringLiteral("the tag did not acknowledge within %1 polls").arg(kPolls)
                : !m_exec.reader().isOpen() && !m_exec.reader().openFailure().isEmpty()
                    ? QStringLiteral("the port did not open: ") + m_exec.reader().openFailure()
                    : QStringLiteral("the reader did not take the command (no checked reply in 3 attempts)");
    for (int cycle = 0; cycle < kPolls; ++cycle) {
        if (m_exec.stopRequested()) {
            m_failure = QStringLiteral("stopped before the tag acknowledged");
            // Stopped mid-exchange: a reader that took the command is still told to release the
            // tag (one attempt), so the tag is not left waiting for the rest of the exchange.
            if (answered) m_exec.ExecuteCommand(tags::commandText(m_target.selectedTagId(), tags::releaseOp()));
            return false;
        }
        host.sleep(kPollPauseMs);
        host.processMessages();
        const QByteArray ack = pollOnce();
        // An acknowledgement from another tag, or for another register or letter, only uses up
        // this poll.
        if (!ack.isEmpty() && tags::acknowledges(ack, m_target.selectedTagId(), operation)) {
            // Without a step, the first match releases the tag and succeeds. ContinueOuter goes
            // back to polling and uses up one of the kPolls cycles.
            const Step decided = step ? step(ack) : Step::Release;
            if (decided == Step::ReleaseFailed) m_failure = QStringLiteral("the tag's answer could not be used");
            if (decided != Step::ContinueOuter) {
                host.sleep(pauseMs);
                m_exec.ExecuteCommand(tags::commandText(m_target.selectedTagId(), tags::releaseOp()));
                // The release goes out for a failed step as well; only the return value differs.
                return decided == Step::Release;
            }
        }
        host.processMessages();
    }
    return false;
}

QByteArray TagExchange::chainedRead(tags::Register reg) {
    host::Host& host = m_exec.host();
    const tags::Operation op = tags::read(reg);
    host.sleep(kPollPauseMs);
    m_exec.ExecuteCommand(tags::commandText(m_target.selectedTagId(), op.text));
    for (int i = 0; i < kInnerPolls && !m_exec.stopRequested(); ++i) {
        host.sleep(kPollPauseMs);
        const QByteArray ack = pollOnce();
        // Compared with the read's own register, so a late acknowledgement of the outer operation
        // is not taken for this value. Running out of polls and being stopped both end in an empty
        // result.
        if (!ack.isEmpty() && tags::acknowledges(ack, m_target.selectedTagId(), op)) return ack;
    }
    return {};
}

// Sends the write without polling for its acknowledgement. If the step then continues, the outer
// loop still compares with its first operation, so an answer for a different register does not end
// the exchange.
void TagExchange::chainedWrite(tags::Register reg, int value) {
    m_exec.host().sleep(kPollPauseMs);
    m_exec.ExecuteCommand(tags::commandText(m_target.selectedTagId(), tags::write(reg, value).text));
}

bool TagExchange::run(const tags::Operation& operation, const AckStep& step, int pauseMs,
                      const std::function<QString()>& successText, const QString& failureText) {
    // Cleared ahead of guard(), which fills both when no tag is selected.
    m_failure.clear();
    m_status.clear();
    if (!guard()) return false;
    // The exchange's commands, polls and release go out on one open, locked port.
    const ReaderSession::Hold hold(m_exec.reader());
    m_exec.view().SetBusy(1);
    m_target.lockForTagCommand(true);
    bool ok = false;
    // A false from RunLogged counts as a failed command, and the lamp and the lock are still
    // undone below.
    if (!host::RunLogged(lcSession, "tag command", [&] { ok = ExecuteTagCommand(operation, step, pauseMs); }))
        ok = false;
    // successText is called only now, after success, so it can use what the step gathered from the
    // acknowledgement.
    const QString outcome = ok ? successText() : failureText;
    m_status = outcome;
    m_exec.view().showStatus(outcome);
    // Drops the reason that ExecuteTagCommand set in advance.
    if (ok) m_failure.clear();
    m_exec.view().recordEvent(QStringLiteral("Tag command"),
                              QString::fromLatin1(m_target.selectedTagId()) + QStringLiteral(": ") + outcome);
    m_exec.host().sound(ok ? host::tones::kDone : host::tones::kFailure);
    m_exec.view().SetBusy(0);
    m_target.lockForTagCommand(false);
    return ok;
}

// Sends a single operation with no polls, release, hold or event; the command's result is not
// passed on.
void TagExchange::oneShot(const QByteArray& operation) {
    if (!guard()) return;
    m_exec.ExecuteCommand(tags::commandText(m_target.selectedTagId(), operation));
}

} // namespace session
