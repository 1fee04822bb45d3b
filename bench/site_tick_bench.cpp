// The zone tracker's 200 ms tick with many tags present and many gateways online and nothing
// heard meanwhile: the CPU time of 30 s of ticks (150), printed; nothing asserted. The tick looks
// only at the tags due (their away time or a dwell's end), so this is near nothing whatever the
// number of tags present.
//   site_tick_bench [--tags N] [--gateways G]
#include "site/zone_tracker.h"

#include <QCoreApplication>
#include <QStringList>

#include <cstdio>
#include <ctime>

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments();
    const auto option = [&](const char* name, int fallback) {
        const qsizetype i = args.indexOf(QLatin1String(name));
        return i >= 0 && i + 1 < args.size() ? args[i + 1].toInt() : fallback;
    };
    const int tags = option("--tags", 20000);
    const int gateways = option("--gateways", 1000);
    site::ZoneTracker t{site::ZoneOptions{}};
    const std::int64_t start = 1'800'000'000'000;
    for (int g = 0; g < gateways; ++g) {
        const QByteArray name = "gw-" + QByteArray::number(g);
        t.setZone(name, QStringLiteral("zone %1").arg(g));
        t.gatewayDown(name, false, start); // online, as every real gateway says
    }
    for (int i = 0; i < tags; ++i)
        for (int k = 0; k <= 6; ++k)
            t.report("T" + QByteArray::number(i), "gw-" + QByteArray::number(i % gateways), 200, start + k * 1000);
    const std::clock_t before = std::clock();
    int changes = 0;
    for (int k = 0; k < 150; ++k) changes += int(t.tick(start + 7000 + k * 200).size());
    const double cpu = double(std::clock() - before) / CLOCKS_PER_SEC;
    std::printf("%d tags, %d gateways online: 150 ticks (30 s) took %.3f s of CPU (%d zone changes)\n", tags, gateways,
                cpu, changes);
    return 0;
}
