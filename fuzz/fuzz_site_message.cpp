// The site's reading of what a gateway publishes: any topic and payload (topic, a 0x1f byte, the
// payload; several messages split by 0x1e), then a tick: never a crash, whatever is refused.
#include "site/site_config.h"
#include "site/site_service.h"

#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static const site::SiteConfig config = [] {
        site::SiteConfig c;
        c.zones.insert("gw-a", "Hall A");
        c.zones.insert("gw-b", "Hall B");
        c.presence.dwellMs = 0;
        c.publishIntervalSeconds = 0;
        return c;
    }();
    site::SiteService service(config, nullptr);
    const QByteArray all(reinterpret_cast<const char*>(data), qsizetype(size));
    std::int64_t now = 1'800'000'000'000;
    for (const QByteArray& message : all.split('\x1e')) {
        const qsizetype cut = message.indexOf('\x1f');
        const QByteArray topic = cut < 0 ? message : message.left(cut);
        const QByteArray payload = cut < 0 ? QByteArray() : message.mid(cut + 1);
        service.message(topic, payload, now);
        now += 700;
        service.tick(now);
    }
    (void)service.takePublished();
    // A placed tag is in exactly one of the zones the site knows.
    const QStringList zones = service.zones();
    for (const site::SiteService::TagNow& t : service.tagsNow())
        if (!t.zone.isEmpty() && !zones.contains(t.zone)) std::abort();
    return 0;
}
