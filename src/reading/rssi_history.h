#pragma once

#include <QList>
#include <QPointF>

#include <cstdint>
#include <deque>

// The RSSI of every report entered over the last ten minutes, for the chart of one tag's signal.
// One sample per report (its time, its table row, its RSSI) in one queue for all tags, pruned by
// age: the reader's pace bounds it (at the protocol's floor, 25 ms per report, ten minutes are
// 24,000 samples, about 400 KB), and a hard bound of kMaxSamples (1.6 MB) holds whatever the pace.
class RssiHistory {
public:
    static constexpr qint64 kSpanMs = 10 * 60 * 1000;
    static constexpr std::size_t kMaxSamples = 100000;

    void add(int row, qint64 wallMs, int rssi);
    // Drops the samples older than the span before nowMs.
    void prune(qint64 nowMs);
    void clear() { m_samples.clear(); }
    // The samples of a row, oldest first, as (milliseconds since the epoch, RSSI).
    QList<QPointF> series(int row) const;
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
