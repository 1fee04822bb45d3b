#pragma once

#include "session/tag_commands.h"

#include <QByteArray>
#include <QString>

#include <functional>

namespace session {

class CommandRunner;
class TagTarget;

// What a tag button's exchange came to, as a value: whether the tag took it, the outcome text the
// status line shows, the value a Get read (empty otherwise), and why it failed.
struct TagOutcome {
    bool ok = false;
    QString status;
    QString value;
    QString why;
};

// A command for one tag goes to the reader as "E" + tag ID + operation; the tag's answer comes
// back later as the reply to a poll "C"; the release "E" + tag ID + "X0000" ends the exchange.
class TagExchange {
public:
    static constexpr int kPolls = 60;
    static constexpr int kInnerPolls = 10;
    // Before each poll and before a chained command.
    static constexpr int kPollPauseMs = 5;

    // What the acknowledgement step decides.
    enum class Step {
        Release,       // send the release: the command succeeded
        ReleaseFailed, // send the release, but report the command as failed (value unusable)
        ContinueOuter, // go on polling for the first acknowledgement
    };
    using AckStep = std::function<Step(const QByteArray& ack)>;

    TagExchange(CommandRunner& runner, TagTarget& target) : m_exec(runner), m_target(target) {}

    // True when a tag is selected; otherwise "Please First Read TAG !" and the 300 Hz tone.
    bool guard();

    // The exchange: the command text, up to 60 polls for the acknowledgement, the step, the
    // pause, the release. True when acknowledged (and the step did not fail it).
    bool ExecuteTagCommand(const tags::Operation& operation, const AckStep& step, int pauseMs);

    // A button's whole exchange: guard, busy lamp and locks, the exchange, the result text with
    // its tone. successText is asked after the exchange (the version text depends on it).
    bool run(const tags::Operation& operation, const AckStep& step, int pauseMs,
             const std::function<QString()>& successText, const QString& failureText);

    // A one-shot command (beep, LED): guard, then one command text; no poll, no release.
    void oneShot(const QByteArray& operation);

    // A chained read within an exchange: the read of reg sent, then up to 10 polls for its
    // acknowledgement. Returns the acknowledgement, or an empty text.
    QByteArray chainedRead(tags::Register reg);
    // A chained write within an exchange, not waited for.
    void chainedWrite(tags::Register reg, int value);

    CommandRunner& runner() { return m_exec; }
    TagTarget& target() { return m_target; }
    // Why the last exchange failed, in words ("the tag did not acknowledge within 60 polls"), or
    // empty after one that succeeded (a batch's result list says it per tag).
    QString failure() const { return m_failure; }
    // The outcome of what just ran (ok as the operation answered), the status it showed and why
    // it failed; value empty for the caller to fill.
    TagOutcome outcome(bool ok) const { return {ok, m_status, {}, ok ? QString() : m_failure}; }

private:
    // Polls once; returns the reply when it has the shape of an acknowledgement (shown in edRecv).
    QByteArray pollOnce();

    CommandRunner& m_exec;
    TagTarget& m_target;
    QString m_failure; // why the exchange failed
    QString m_status;  // the outcome text shown last
};

} // namespace session
