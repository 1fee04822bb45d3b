#pragma once

#include <QByteArray>
#include <QString>

#include <atomic>
#include <chrono>
#include <map>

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
    // Serves until stop is set (checked every few milliseconds).
    void run(const std::atomic<bool>& stop);
    // Serves for at most the given time (for tests that run it on a thread).
    void close();

private:
    using Clock = std::chrono::steady_clock;
    void handleInput();
    void flushDue();

    SimReader& m_reader;
    int m_master = -1;
    int m_slave = -1;
    QString m_path;
    std::multimap<Clock::time_point, QByteArray> m_outgoing;
};
