#pragma once

#include <QByteArray>
#include <QString>

#include <atomic>
#include <chrono>
#include <map>
#include <vector>

namespace sim {

class SimReader;

// Serves a simulated reader on a pseudo-terminal: the utility opens the slave device like any
// serial port. The server keeps its own slave descriptor open, in raw mode, so the line stays
// up while the utility closes and reopens it.
class PtyServer {
public:
    explicit PtyServer(SimReader& reader);
    ~PtyServer();

    // Creates the pseudo-terminal; false with errno set on failure.
    bool open();
    const QString& devicePath() const { return m_path; }

    // A cable that is pulled and plugged in again: after vanishAfterPolls commands (polls or any
    // other) the terminal closes (the other side's reads and writes fail); returnAfterMs later
    // (0: never) a new one opens. Both are reached through a link the server owns, devicePath(), that leads
    // to "/proc/<pid>/fd/<n>": a path that exists only while this process holds the terminal,
    // so neither the gap nor a killed server leaves it leading into somebody else's terminal.
    bool openWithStableLink(int vanishAfterPolls, int returnAfterMs);
    // The pseudo-terminal behind the link ("/dev/pts/3"); empty while vanished.
    QString terminalPath() const;
    // The read loop's pace as the reader sees it, in milliseconds, between two polls in a row:
    // from the end of the reply written to the start (SOH) of the next poll, and from one poll's
    // start to the next.
    const std::vector<double>& quietAfterReply() const { return m_quiet; }
    const std::vector<double>& commandPeriods() const { return m_periods; }
    // Serves until stop is set (checked every few milliseconds).
    void run(const std::atomic<bool>& stop);
    // Closes the terminal and removes the stable link with its folder; harmless when closed.
    void close();

private:
    using Clock = std::chrono::steady_clock;
    void handleInput();
    void flushDue();
    void notePollTimes(const char* bytes, int count, Clock::time_point now);
    bool openTerminal();
    void closeTerminal();
    bool pointLink();

    SimReader& m_reader;
    int m_master = -1;
    int m_slave = -1;
    QString m_terminal;
    QString m_path;
    QString m_linkDir; // the private folder of the stable link
    int m_vanishAfter = 0;
    int m_returnAfterMs = 0;
    bool m_vanished = false;
    std::uint64_t m_pollsAtOpen = 0;
    Clock::time_point m_returnAt{};
    std::multimap<Clock::time_point, QByteArray> m_outgoing;
    Clock::time_point m_lastReplyEnd{};
    Clock::time_point m_lastCommand{};
    Clock::time_point m_commandStart{};
    bool m_awaitLetter = false;
    bool m_lastWasPoll = false;
    std::vector<double> m_quiet;
    std::vector<double> m_periods;
};

} // namespace sim
