// What a process reads back from its own files after a kill, which a full disk or a crash may have
// cut or damaged anywhere: the queue journal's records and the gateway's state.json.
#include "gateway/gateway_state.h"
#include "mqtt/queue_journal.h"

#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const QByteArray all(reinterpret_cast<const char*>(data), qsizetype(size));
    qsizetype readable = -1;
    const std::vector<mqtt::QueueJournal::Entry> pending = mqtt::QueueJournal::Replay(all, &readable);
    if (readable < 0 || readable > all.size()) std::abort();
    gateway::GatewayState::Options o;
    o.topic = "quavi/gw";
    o.name = "gw";
    gateway::GatewayState state(o);
    const std::uint64_t before = state.sequence();
    if (state.restore(all, 1000, QDateTime::fromMSecsSinceEpoch(1'800'000'000'000, Qt::UTC))) {
        (void)state.tick(2000, QDateTime::fromMSecsSinceEpoch(1'800'000'001'000, Qt::UTC));
        (void)state.saved(2000, QDateTime::fromMSecsSinceEpoch(1'800'000'001'000, Qt::UTC));
    }
    if (state.sequence() < before) std::abort();
    return 0;
}
