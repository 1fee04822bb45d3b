// One transaction: CommTransact("C") over a pseudo-terminal against quavi-reader-sim, compared
// with its floor (the link's 10 ms pause after sending, or the wire time if longer).
//
//   transaction_bench [--count N] [--baud SETTING]
#include "host/real_host.h"
#include "link/serial_link.h"
#include "link/termios_serial_port.h"
#include "testing/sim_process.h"

#include <QCoreApplication>
#include <QElapsedTimer>

#include <algorithm>
#include <cstdio>
#include <vector>

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments();
    const qsizetype c = args.indexOf(QStringLiteral("--count"));
    const int count = c >= 0 && c + 1 < args.size() ? args[c + 1].toInt() : 300;
    const qsizetype b = args.indexOf(QStringLiteral("--baud"));
    const QString baud = b >= 0 && b + 1 < args.size() ? args[b + 1] : QStringLiteral("115200,n,8,1");
    testing::SimProcess sim;
    // No reply delay: what is measured is our side.
    if (!sim.start(testing::simProgram(argv[0]), {QStringLiteral("--tags"), QStringLiteral("10"),
                                                  QStringLiteral("--reply-delay"), QStringLiteral("0")})) {
        std::fprintf(stderr, "transaction_bench: the simulator did not start\n");
        return 1;
    }
    host::RealHost host;
    TermiosSerialPort port;
    // Whatever COM number is asked for, the device is the simulator's, so port 1 below needs no
    // settings.
    SerialLink link(host, port, [&](int) { return sim.device(); });
    if (!link.CommOpen(1, baud)) return 1;
    std::vector<double> ms;
    int failures = 0;
    for (int i = 0; i < count; ++i) {
        QElapsedTimer t;
        t.start();
        // Adds 1 for any result other than 1. The time of a failed transaction is kept among the
        // others.
        failures += link.CommTransact("C") != 1;
        ms.push_back(double(t.nsecsElapsed()) / 1e6);
    }
    std::sort(ms.begin(), ms.end());
    // 36 characters of ten bits each, in milliseconds, at the speed before the setting's first
    // comma. At 115200 this is 3.125 ms, so the floor is the 10 ms pause; at 9600 it is 37.5 ms
    // and becomes the floor itself.
    const double wire = (5 + 31) * 10.0 * 1000.0 / baud.section(u',', 0, 0).toInt();
    const double floor = std::max(10.0, wire);
    // Needs ms sorted. With 300 transactions, 0.5 reads index 150; the cap keeps the index within
    // the list.
    const auto pct = [&](double p) { return ms[std::min(ms.size() - 1, std::size_t(p * double(ms.size())))]; };
    std::printf(
        "transactions=%d failures=%d floor=%.2f ms median=%.3f ms (overhead %.3f ms) p99=%.3f ms (overhead %.3f ms)\n",
        count, failures, floor, pct(0.5), pct(0.5) - floor, pct(0.99), pct(0.99) - floor);
    // A single failed transaction makes the exit status 1, so a calling script notices.
    return failures == 0 ? 0 : 1;
}
