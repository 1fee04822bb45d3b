/*
 * Appends samples at the back of one queue and discards from the front, by count in add() and by
 * age in prune().
 */
#include "reading/rssi_history.h"

namespace reading {

void RssiHistory::add(int row, qint64 wallMs, int rssi) {
    if (m_samples.size() >= kMaxSamples) {
        m_samples.pop_front();
        ++m_dropped;
    }
    m_samples.push_back({wallMs, row, rssi});
}

void RssiHistory::prune(qint64 nowMs) {
    // Stops at the first recent sample, so it relies on samples entered in time order.
    while (!m_samples.empty() && m_samples.front().wallMs < nowMs - kSpanMs) {
        m_samples.pop_front();
        ++m_dropped;
    }
}

QList<QPointF> RssiHistory::series(int row, qint64 sinceMs) const {
    QList<QPointF> out;
    for (const Sample& s : m_samples)
        if (s.row == row && s.wallMs >= sinceMs) out.append(QPointF(double(s.wallMs), s.rssi));
    return out;
}

} // namespace reading
