#pragma once

#include <QList>
#include <QPointF>

#include <cstdint>
#include <deque>

namespace reading {

// The RSSI of every report entered over the last hour, for the chart of one tag's signal (over the
// last 1, 10 or 60 minutes). One sample per report (its time, its table row, its RSSI) in one queue
// for all tags, pruned by age: the reader's pace bounds it (at the protocol's floor, 25 ms per
// report, an hour is 144,000 samples, about 2.3 MB), and a hard bound of kMaxSamples (2.4 MB)
// holds whatever the pace.
class RssiHistory {
public:
    static constexpr qint64 kSpanMs = 60 * 60 * 1000;
    static constexpr std::size_t kMaxSamples = 150000;

    void add(int row, qint64 wallMs, int rssi);
    // Drops the samples older than the span before nowMs.
    void prune(qint64 nowMs);
    void clear() { m_samples.clear(); }
    // The samples of a row from sinceMs on, oldest first, as (milliseconds since the epoch, RSSI).
    QList<QPointF> series(int row, qint64 sinceMs = 0) const;
    std::size_t size() const { return m_samples.size(); }
    // Samples dropped so far (by age or by the bound): a chart redraws when this moves.
    std::uint64_t dropped() const { return m_dropped; }

private:
    struct Sample {
        qint64 wallMs;
        int row;
        int rssi;
    };
    std::deque<Sample> m_samples;
    std::uint64_t m_dropped = 0;
};

} // namespace reading
