// How well each smoothing finds the zone of tags walking a site, against where they really are:
// simulated gateways publish each tag's state every interval while they hear it (the RSSI of
// the moment, with noise), the zone tracker decides. Printed per smoothing and interval: zone
// changes per tag-hour against the walk's true changes, the share of the time the zone is right,
// the median and 90th percentile delay of a change after the true one.
//   site_zones_bench [--tags N] [--hours H] [--noise DB] [--leg SECONDS]
#include "sim/site_walk.h"
#include "site/zone_tracker.h"

#include <QByteArray>
#include <QCoreApplication>
#include <QStringList>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <tuple>
#include <vector>

namespace {
// Filled in once, at the end of run. The delay and error fields stay 0 when no counted change led
// to the true zone, so a 0 there can also mean that there was nothing to measure.
struct Result {
    double changesPerTagHour = 0;
    double trueChangesPerTagHour = 0;
    // A share from 0 to 1; main multiplies it by 100 for printing.
    double right = 0;
    double delayMedianS = 0;
    double delayP90S = 0;
    double enteredErrorS = 0; // median of |the visit's entered time - the true change|
};

// Steps through simulated time, 100 ms at a time, so the hours asked for are not waited for. In
// each step a tag's true zone is updated first, then its reports go to the tracker, then its zone
// is compared with the truth; take keeps count of every change the tracker returns.
Result run(site::ZoneOptions zo, int intervalMs, int tags, double hours, int noise, int legS, int fadeEvery) {
    sim::SiteWalk::Options wo;
    wo.fadeEvery = fadeEvery;
    wo.readers = 3;
    wo.legMs = legS * 1000;
    wo.noise = noise;
    const sim::SiteWalk walk(wo);
    site::ZoneTracker tracker(zo);
    const QByteArray names[3] = {"r0", "r1", "r2"};
    // Each zone is named by its reader's number, so that take can turn a change's zone back into a
    // number and compare it with what walk.nearest gives.
    for (int r = 0; r < 3; ++r) tracker.setZone(names[r], QString::number(r));
    const std::int64_t start = 1'800'000'000'000;
    const std::int64_t end = start + std::int64_t(hours * 3600e3);
    // -1 stands for no zone, both before the first decision and after the tracker has taken a tag
    // out of its zone.
    std::vector<int> decided(std::size_t(tags), -1);
    std::vector<int> truth(std::size_t(tags), -1);
    std::vector<std::int64_t> trueSince(std::size_t(tags), start);
    std::vector<double> delays;
    std::vector<double> errors;
    std::uint64_t changes = 0;
    std::uint64_t trueChanges = 0;
    std::uint64_t rightSteps = 0;
    std::uint64_t steps = 0;
    const int stepMs = 100;
    // Here t is the step in which the change came out, and c.atMs the time the change itself
    // carries: the first gives the delay, the second the error of the entered time.
    const auto take = [&](const site::ZoneChange& c, std::int64_t t) {
        const int k = c.uid.toInt();
        const int to = c.to.isEmpty() ? -1 : c.to.toInt();
        // Being placed from no zone is not counted, whether for the first time or after an
        // absence. Leaving a zone for none is counted, but adds no delay.
        if (decided[std::size_t(k)] >= 0) {
            ++changes;
            if (to == truth[std::size_t(k)]) {
                // Measured from the latest true change, also when the tag only comes back after a
                // wrong decision: with a true change at 60 s, a right decision at 64 s adds 4 s,
                // and a return at 90 s from a wrong zone adds another 30 s.
                delays.push_back(double(t - trueSince[std::size_t(k)]) / 1000);
                errors.push_back(std::abs(double(c.atMs - trueSince[std::size_t(k)])) / 1000);
            }
        }
        decided[std::size_t(k)] = to;
    };
    for (std::int64_t t = start; t < end; t += stepMs) {
        for (int k = 0; k < tags; ++k) {
            const int real = walk.nearest(k, t);
            if (real != truth[std::size_t(k)]) {
                // The first position replaces -1 and is a start, not a change.
                if (truth[std::size_t(k)] >= 0) ++trueChanges;
                truth[std::size_t(k)] = real;
                trueSince[std::size_t(k)] = t;
            }
            // Each gateway publishes on its own phase of the interval.
            for (int r = 0; r < 3; ++r) {
                // True in one step of each interval, as long as the interval is a multiple of the
                // step. For reader 1 and tag 2 the offset is 337 + 202 = 539, so with a 1000 ms
                // interval the step at 500 ms gives 1039 % 1000 = 39 and publishes, while the one
                // at 600 ms gives 139 and does not.
                if ((t + r * 337 + k * 101) % intervalMs >= stepMs) continue;
                const std::optional<int> rssi = walk.rssi(k, r, t);
                if (!rssi) continue;
                const QByteArray uid = QByteArray::number(k);
                if (const std::optional<site::ZoneChange> c = tracker.report(uid, names[r], *rssi, t)) take(*c, t);
            }
            // The first minute is left out, so that the tracker's start does not weigh on the
            // share. After it, a tag without a zone counts as wrong.
            if (t - start > 60000) {
                ++steps;
                rightSteps += decided[std::size_t(k)] == real ? 1 : 0;
            }
        }
        // Once per simulated second, after the reports of all tags for this step; this brings out
        // the changes that no report sets off.
        if ((t - start) % 1000 == 0)
            for (const site::ZoneChange& c : tracker.tick(t)) take(c, t);
    }
    // Sorted separately, so a delay and an error at the same index no longer belong to the same
    // change.
    std::sort(delays.begin(), delays.end());
    std::sort(errors.begin(), errors.end());
    Result res;
    // Per tag and per hour: 80 changes of 20 tags in 2 hours give 2.
    res.changesPerTagHour = double(changes) / tags / hours;
    res.trueChangesPerTagHour = double(trueChanges) / tags / hours;
    res.right = steps ? double(rightSteps) / double(steps) : 0;
    if (!delays.empty()) {
        res.delayMedianS = delays[delays.size() / 2];
        // The index stays below the size for any list that is not empty: 10 values give index 9, a
        // single value index 0.
        res.delayP90S = delays[delays.size() * 9 / 10];
        res.enteredErrorS = errors[errors.size() / 2];
    }
    return res;
}
} // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    const QStringList a = app.arguments();
    const auto option = [&](const char* name, double fallback) {
        const qsizetype i = a.indexOf(QLatin1String(name));
        return i >= 0 && i + 1 < a.size() ? a[i + 1].toDouble() : fallback;
    };
    const int tags = int(option("--tags", 20));
    const double hours = option("--hours", 2);
    const int noise = int(option("--noise", 8));
    const int leg = int(option("--leg", 60));
    const int fades = int(option("--fade-every", 20));
    std::printf("%d tags, %.1f h, a walk of 3 readers, %d s a leg, RSSI noise +-%d, a fade of 25 in %d reports\n", tags,
                hours, leg, noise, fades);
    std::printf("%-12s %9s %7s %6s %6s | %9s %9s %7s %8s %8s %8s\n", "smoothing", "interval", "window", "dwell",
                "margin", "changes/h", "true/h", "right", "delay50", "delay90", "entered");
    for (const int intervalMs : {1000, 10000}) {
        for (const auto& [name, smoothing] :
             {std::pair{"median", site::Smoothing::Median}, std::pair{"exponential", site::Smoothing::Exponential},
              std::pair{"last", site::Smoothing::Last}}) {
            // Dwell in seconds, margin in dB, window in seconds. The first row, without dwell or
            // margin, shows the smoothing by itself.
            for (const auto& [dwell, margin, window] :
                 {std::tuple{0, 0, 15}, std::tuple{5, 6, 5}, std::tuple{5, 6, 15}, std::tuple{5, 6, 30}}) {
                // Keeps two of the four rows for Last, those with the 15 s window, which differ in
                // dwell and margin.
                if (smoothing == site::Smoothing::Last && window != 15) continue;
                site::ZoneOptions zo;
                zo.smoothing = smoothing;
                zo.windowMs = window * 1000;
                // The fresh and away times grow with the interval, so both intervals tolerate the
                // same number of missed reports: 3 s and 6 s at 1000 ms, 30 s and 60 s at 10000
                // ms.
                zo.freshMs = 3 * intervalMs;
                zo.dwellMs = dwell * 1000;
                zo.marginDb = margin;
                zo.awayMs = 6 * intervalMs;
                const Result r = run(zo, intervalMs, tags, hours, noise, leg, fades);
                std::printf("%-12s %8.0fs %6ds %5ds %6d | %9.1f %9.1f %6.1f%% %7.1fs %7.1fs %7.1fs\n", name,
                            intervalMs / 1000.0, window, dwell, margin, r.changesPerTagHour, r.trueChangesPerTagHour,
                            100 * r.right, r.delayMedianS, r.delayP90S, r.enteredErrorS);
            }
        }
    }
    return 0;
}
