#pragma once

#include "reading/tag_reply_decoder.h"

#include <cstdint>

class Host;

namespace session {

class ReaderSession;

// What a front end shows of the read loop's steps. The window shows all of them; the companion
// prints the reports only.
class ReadDisplay {
public:
    virtual ~ReadDisplay() = default;
    // The poll "C" is about to go out.
    virtual void polling() {}
    // A reply was decoded.
    virtual void decoded(const TReplyInfo& info) { (void)info; }
    // A report passed the kind filter, the ID test and the RSSI threshold. Without statusRead its
    // status digits were not hexadecimal: DI is empty, and the report is neither counted nor
    // logged (the window still enters the row's other columns). False ends the run (the log
    // stopped taking lines).
    virtual bool enter(const TTagReport& report, bool statusRead) = 0;
};

// The read loop's steps, shared by the window and the command-line companion. A run starts with
// "A0" after 50 ms; each cycle pauses 10 ms (the front end's pending messages processed inside
// the pause, see Host::pauseSince), polls with "C" and decodes the reply; a report shown sounds a
// 5 ms tone, and enters when its RSSI is at least the threshold.
class ReadCycle {
public:
    static constexpr int kStartPauseMs = 50;
    static constexpr int kCycleSleepMs = 10;

    ReadCycle(Host& host, ReaderSession& reader) : m_host(host), m_reader(reader) {}

    // Tells the reader to send: 50 ms, "A0", then pending messages.
    void start();
    // One cycle. False only when the display ended the run.
    bool run(const KindFilter& filter, int rssiThreshold, ReadDisplay& display);
    // Polls that the reader answered with a checked reply.
    std::uint64_t answered() const { return m_answered; }

private:
    std::uint64_t m_answered = 0;
    std::int64_t m_quietFrom = 0; // where the next cycle's pause starts (Host::mark)
    Host& m_host;
    ReaderSession& m_reader;
};

} // namespace session
