// The read-log line with arbitrary report texts.
#include "reading/read_log.h"

#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const QByteArray all(reinterpret_cast<const char*>(data), int(size));
    const QList<QByteArray> parts = all.split('\x1f');
    reading::TTagReport r;
    // value gives an empty text when the input has fewer parts, so short inputs also reach the
    // formatter.
    r.UID = parts.value(0);
    r.DI = parts.value(1);
    r.T1 = parts.value(2);
    r.T2 = parts.value(3);
    r.RSSI = size > 0 ? data[0] : 0;
    r.LQI = size > 1 ? data[1] : 0;
    // The mask clears the sign bit, so the record number runs from 0 to 2147483647; shorter inputs
    // use 1.
    const int record = size > 5 ? int(data[2] | data[3] << 8 | data[4] << 16 | (data[5] & 0x7F) << 24) : 1;
    const QDateTime when = QDateTime::fromMSecsSinceEpoch(qint64(size) * 7919 * 1000, Qt::UTC);
    const QByteArray line = reading::FormatReadLogLine(record, r, when);
    // At least 131 characters must come before the line end, even with empty texts.
    if (!line.endsWith("\r\n") || line.size() < 131 + 2) std::abort();
    return 0;
}
