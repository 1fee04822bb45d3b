#pragma once

#include "reading/tag_reply_decoder.h"

#include <QDateTime>

#include <cstdint>

namespace host {
class Host;
}
namespace reading {
class ReadLog;
}

namespace session {

class ReaderSession;

// What a front end shows of the read loop's steps. The window shows all of them; the companion
// prints the reports only.
class ReadDisplay {
public:
    virtual ~ReadDisplay() = default;
    // The poll (its command text) is about to go out.
    virtual void polling(const QByteArray& poll) { (void)poll; }
    // A reply was decoded.
    virtual void decoded(const reading::TReplyInfo& info) { (void)info; }
    // A report passed the kind filter, the ID test and the RSSI threshold. Without statusRead its
    // status digits were not hexadecimal: DI is empty, and the report is neither counted nor
    // logged (the window still enters the row's other columns). number: the report's count among
    // those entered (0 when not counted); when: its time, also the log line's. False ends the run
    // after this report (a companion's --count).
    virtual bool enter(const reading::TTagReport& report, bool statusRead, std::uint64_t number,
                       const QDateTime& when) = 0;
    // The time a report is entered at (the window's clock in tests).
    virtual QDateTime now() const { return QDateTime::currentDateTime(); }
};

// The read loop's steps, shared by the window and the command-line companion. A run starts with
// "A0" after 50 ms; each cycle pauses 10 ms (the front end's pending messages processed inside
// the pause, see Host::pauseSince), polls with "C" and decodes the reply; a report shown sounds a
// 5 ms tone, and enters when its RSSI is at least the threshold. A report entered with its status
// read is counted and written to the run's log; a log that stops taking lines ends the run.
class ReadCycle {
public:
    static constexpr int kStartPauseMs = 50;
    static constexpr int kCycleSleepMs = 10;

    ReadCycle(host::Host& host, ReaderSession& reader) : m_host(host), m_reader(reader) {}

    // A run begins: its log (none, or one not open: no log) and no log failure yet.
    void begin(reading::ReadLog* log);
    // Tells the reader to send: 50 ms, "A0", then pending messages (again after a reconnect).
    void start();
    // One cycle. False only when the display ended the run.
    bool run(const reading::KindFilter& filter, int rssiThreshold, ReadDisplay& display);
    // Polls that the reader answered with a checked reply.
    std::uint64_t answered() const { return m_answered; }
    // Reports counted (and logged) since this cycle was made.
    std::uint64_t entered() const { return m_entered; }
    // The run's log stopped taking lines (and the run ended there).
    bool logFailed() const { return m_logFailed; }

private:
    std::uint64_t m_answered = 0;
    std::uint64_t m_entered = 0;
    reading::ReadLog* m_log = nullptr;
    bool m_logFailed = false;
    std::int64_t m_quietFrom = 0; // where the next cycle's pause starts (Host::mark)
    host::Host& m_host;
    ReaderSession& m_reader;
};

} // namespace session
