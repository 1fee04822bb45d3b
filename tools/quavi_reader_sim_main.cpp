// quavi-reader-sim: a simulated reader with its tags on a pseudo-terminal.
#include "host/settings_store.h"
#include "link/com_port_map.h"
#include "sim/pty_server.h"
#include "sim/sim_reader.h"

#include <QCommandLineParser>
#include <QCoreApplication>

#include <algorithm>
#include <atomic>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <sys/prctl.h>
#include <unistd.h>

namespace {
// Links the signal handler to the run loop. It is atomic because a signal can arrive at any point
// in main, even before server.run() is reached; a stop requested that early stays recorded until
// run() is given the flag.
std::atomic<bool> g_stop{false};
void onSignal(int) { g_stop.store(true); }

// Reads one fault rate. An absent option counts as success and leaves *out alone, so the default
// in Faults stands; a bad value prints a message and also leaves *out alone. Both ends are
// allowed: --noise 1 stores 1.0, while --noise 1.5 or --noise abc returns false.
bool rate(const QCommandLineParser& p, const char* name, double* out) {
    if (!p.isSet(QString::fromLatin1(name))) return true;
    bool ok = false;
    const double v = p.value(QString::fromLatin1(name)).toDouble(&ok);
    if (!ok || v < 0 || v > 1) {
        std::fprintf(stderr, "quavi-reader-sim: --%s takes a rate from 0 to 1\n", name);
        return false;
    }
    *out = v;
    return true;
}
// Only declares the options; their values are checked later, in configure() and main. Where a
// default is given here, p.value() returns it as text when the option is absent, so it goes
// through the same parsing as typed input. The rates have no default, which is why rate() asks
// isSet() first.
void addOptions(QCommandLineParser& p) {
    p.addOptions({
        {QStringLiteral("com"),
         QStringLiteral("Register the device as COM<n> (1 to 100) in the settings store; removed on exit."),
         QStringLiteral("n")},
        {QStringLiteral("tags"), QStringLiteral("Number of tags (default 8)."), QStringLiteral("count"),
         QStringLiteral("8")},
        {QStringLiteral("kinds"),
         QStringLiteral("Report kinds, cycled over the tags: standard,one,kind0,kind1,kind2,kind3 (default all)."),
         QStringLiteral("list"), QStringLiteral("standard,one,kind0,kind1,kind2,kind3")},
        {QStringLiteral("seed"), QStringLiteral("Random seed (default 1)."), QStringLiteral("n"), QStringLiteral("1")},
        {QStringLiteral("tamper-every"), QStringLiteral("Every n-th report carries the tamper marker (0: never)."),
         QStringLiteral("n"), QStringLiteral("0")},
        {QStringLiteral("steady"),
         QStringLiteral("Steady tags: each keeps its battery level and readings; only RSSI and LQI vary.")},
        {QStringLiteral("walk"),
         QStringLiteral("The tags walk a site of READERS readers along a corridor, LEG seconds from one to the next "
                        "(default 20); this reader is number INDEX (0 first) and reports only the tags it hears, "
                        "with the RSSI it hears. Readers started with the same READERS and LEG agree by the clock."),
         QStringLiteral("READERS:INDEX[:LEG]")},
        {QStringLiteral("di-every"), QStringLiteral("Every n-th poll brings a DI change notice (0: never)."),
         QStringLiteral("n"), QStringLiteral("0")},
        {QStringLiteral("reply-delay"), QStringLiteral("Milliseconds before a reply (default 2)."),
         QStringLiteral("ms"), QStringLiteral("2")},
        {QStringLiteral("no-reply"), QStringLiteral("Rate of commands left unanswered."), QStringLiteral("rate")},
        {QStringLiteral("wrong-check"), QStringLiteral("Rate of replies with wrong check digits."),
         QStringLiteral("rate")},
        {QStringLiteral("lower-check"), QStringLiteral("Rate of replies with lower-case check digits."),
         QStringLiteral("rate")},
        {QStringLiteral("noise"), QStringLiteral("Rate of replies with noise before the STX."), QStringLiteral("rate")},
        {QStringLiteral("split"), QStringLiteral("Rate of replies split over several writes."), QStringLiteral("rate")},
        {QStringLiteral("foreign"), QStringLiteral("Rate of replies preceded by a reply to another command."),
         QStringLiteral("rate")},
        {QStringLiteral("late"), QStringLiteral("Rate of replies later than 600 ms."), QStringLiteral("rate")},
        {QStringLiteral("garbage"), QStringLiteral("Rate of replies replaced by random bytes (a wrong line rate)."),
         QStringLiteral("rate")},
        {QStringLiteral("silent"), QStringLiteral("Answer nothing at all.")},
        {QStringLiteral("stats"), QStringLiteral("Print the number of commands received and reports sent on exit.")},
        {QStringLiteral("ack"),
         QStringLiteral("Tag acknowledgements: normal, never, other-tag, other-register, other-letter, non-hex."),
         QStringLiteral("mode"), QStringLiteral("normal")},
        {QStringLiteral("mute-tags"),
         QStringLiteral("Tags (IDs, comma-separated) that never acknowledge a tag command."), QStringLiteral("ids")},
        {QStringLiteral("ack-after"), QStringLiteral("Polls until a tag acknowledges (default 2; 60 for late)."),
         QStringLiteral("n"), QStringLiteral("2")},
        {QStringLiteral("inputs"), QStringLiteral("The four digital inputs, such as 1010."), QStringLiteral("bits"),
         QStringLiteral("0000")},
        {QStringLiteral("vanish-after"),
         QStringLiteral("Close the terminal after n commands (polls or any other), as a pulled cable does; the device "
                        "path printed is then a "
                        "link that leads to the terminal only while it is there."),
         QStringLiteral("n")},
        {QStringLiteral("return-after"),
         QStringLiteral("After vanishing, come back on a new terminal behind the same link after ms milliseconds."),
         QStringLiteral("ms")},
    });
}

// The tags, their kinds, the replies' faults and the acknowledgements, from the options. False
// (with a message) when one does not fit.
bool configure(sim::SimReader& sim, const QCommandLineParser& p, int* tagCountOut) {
    QList<sim::SimReader::TagKind> kinds;
    if (!sim::ParseTagKinds(p.value(QStringLiteral("kinds")), &kinds)) {
        std::fprintf(stderr, "quavi-reader-sim: unknown kind in --kinds\n");
        return false;
    }
    // toInt() gives 0 for text that is no number, and 0 is a valid tag count, so only ok tells
    // --tags abc from --tags 0.
    bool ok = false;
    const int tagCount = p.value(QStringLiteral("tags")).toInt(&ok);
    if (!ok || tagCount < 0 || tagCount > 1000000) {
        std::fprintf(stderr, "quavi-reader-sim: --tags takes 0 to 1000000\n");
        return false;
    }
    sim.populate(tagCount, kinds);
    // No ok check here: text that is no number becomes 0, which the option defines as never. The
    // same holds for --di-every below.
    sim.setTamperEvery(p.value(QStringLiteral("tamper-every")).toInt());
    sim.setSteady(p.isSet(QStringLiteral("steady")));
    if (p.isSet(QStringLiteral("walk"))) {
        sim::SiteWalk::Options walk;
        int index = 0;
        if (!sim::SiteWalk::Parse(p.value(QStringLiteral("walk")).toLatin1().constData(), &walk, &index)) {
            std::fprintf(stderr, "quavi-reader-sim: --walk takes READERS:INDEX[:LEG_SECONDS]\n");
            return false;
        }
        // Set after Parse() so that nothing it writes into walk can replace the seed. It is the
        // same number main gives the SimReader, so one --seed settles both.
        walk.seed = p.value(QStringLiteral("seed")).toUInt();
        sim.setWalk(sim::SiteWalk(walk), index);
    }
    sim.setDiNoticeEvery(p.value(QStringLiteral("di-every")).toInt());
    // A negative delay is raised to 0. Text that is no number also ends up as 0 and not as the
    // default 2, since the default applies only when the option is absent.
    sim.setReplyDelayMs(std::max(0, p.value(QStringLiteral("reply-delay")).toInt()));
    sim.setSilent(p.isSet(QStringLiteral("silent")));
    // At least one poll: --ack-after 0, a negative number or text that is no number all become 1.
    sim.setAckAfterPolls(std::max(1, p.value(QStringLiteral("ack-after")).toInt()));
    const QByteArray inputs = p.value(QStringLiteral("inputs")).toLatin1();
    // Only the length is checked here. A value of any other length, such as 101, is passed over
    // without a message and the reader keeps the inputs it already has.
    if (inputs.size() == 4) sim.setInputs(inputs);
    QList<QByteArray> muted;
    // Spaces around an ID are dropped and empty parts skipped, so "12, 34,," gives the two entries
    // 12 and 34. Without the option the list is empty.
    for (const QString& id : p.value(QStringLiteral("mute-tags")).split(u',', Qt::SkipEmptyParts))
        muted << id.trimmed().toLatin1();
    sim.setMutedTags(muted);
    // The mode names are matched exactly, case included. For normal no setter is called, so the
    // reader stays in the mode it was built with; an unknown name fails instead of quietly acting
    // as normal.
    const QString ack = p.value(QStringLiteral("ack"));
    if (ack == u"never")
        sim.setAckMode(sim::SimReader::AckMode::Never);
    else if (ack == u"other-tag")
        sim.setAckMode(sim::SimReader::AckMode::OtherTag);
    else if (ack == u"other-register")
        sim.setAckMode(sim::SimReader::AckMode::OtherRegister);
    else if (ack == u"other-letter")
        sim.setAckMode(sim::SimReader::AckMode::OtherLetter);
    else if (ack == u"non-hex")
        sim.setAckMode(sim::SimReader::AckMode::NonHexValue);
    else if (ack != u"normal") {
        std::fprintf(stderr, "quavi-reader-sim: unknown --ack mode\n");
        return false;
    }
    // The rates are gathered in a local Faults first. The || chain stops at the first bad one, so
    // a single message is printed, and setFaults() is reached only when all eight were accepted.
    sim::SimReader::Faults f;
    if (!rate(p, "no-reply", &f.noReply) || !rate(p, "wrong-check", &f.wrongCheck) ||
        !rate(p, "lower-check", &f.lowerCaseCheck) || !rate(p, "noise", &f.noiseBefore) ||
        !rate(p, "split", &f.split) || !rate(p, "foreign", &f.foreignFirst) || !rate(p, "late", &f.late) ||
        !rate(p, "garbage", &f.garbage))
        return false;
    sim.setFaults(f);
    *tagCountOut = tagCount;
    return true;
}

// Registers the device as COMn in the settings store (after removing mappings of simulators that
// have ended). False when the number is mapped by hand or held by another running simulator.
bool registerCom(host::SettingsStore& store, int com, const QString& device, int tagCount,
                 host::SettingsStore::Owner self) {
    // Mappings of simulators killed before they could remove them lead nowhere now.
    for (int stale : comports::removeStaleSimulatorMappings(store))
        std::fprintf(stderr, "quavi-reader-sim: removed the stale COM%d mapping of an ended simulator\n", stale);
    // A number the user mapped by hand, or one a running simulator holds, is not taken over.
    if (!store.portDevice(com).isEmpty()) {
        // The port is already mapped, and the owner entry tells by whom: with one, a simulator
        // wrote the mapping; without one, it was made by hand. Stale mappings were cleared above,
        // so a number left by a killed simulator does not end up here.
        if (store.simulatorOwner(com))
            std::fprintf(stderr,
                         "quavi-reader-sim: COM%d is taken by another simulated reader that is running; choose "
                         "another number with --com\n",
                         com);
        else
            std::fprintf(stderr,
                         "quavi-reader-sim: COM%d is mapped by hand to %s in %s; the simulator leaves it alone: choose "
                         "another number with --com\n",
                         com, qPrintable(store.portDevice(com)), qPrintable(store.file()));
        return false;
    }
    // The owner entry goes first: a mapping is never readable without it.
    if (!store.setSimulatorOwner(com, self) || !store.setPortDevice(com, device))
        std::fprintf(stderr, "quavi-reader-sim: cannot write the COM%d mapping to %s\n", com, qPrintable(store.file()));
    // Goes to standard error like the other messages, because standard output has to begin with
    // the device path that main prints.
    std::fprintf(stderr, "quavi-reader-sim: COM%d -> %s (%d tags) in %s\n", com, qPrintable(device), tagCount,
                 qPrintable(store.file()));
    return true;
}

// Removes the entry this simulator wrote, and only while it is still its own.
void unregisterCom(host::SettingsStore& store, int com, const QString& device, host::SettingsStore::Owner self) {
    // Path, pid and start time must all match. The pid alone is not enough, since the system can
    // give it to a later process; if the user or another simulator has taken over the number
    // meanwhile, the entry is left in place.
    const std::optional<host::SettingsStore::Owner> owner = store.simulatorOwner(com);
    if (store.portDevice(com) == device && owner && owner->pid == self.pid && owner->startTime == self.startTime) {
        // The reverse of the order in registerCom(): the mapping goes before its owner entry, so
        // at no moment does a mapping without an owner look like one made by hand.
        store.removePort(com);
        store.removeSimulatorOwner(com);
    }
}

// The commands and reports counted, and the read loop's pace as the reader saw it.
void printStats(const sim::SimReader& sim, const sim::PtyServer& server) {
    std::fprintf(stderr, "quavi-reader-sim: commands=%lld reports=%llu\n", (long long)sim.commandCount(),
                 (unsigned long long)sim.reportsSent());
    // The read loop's pace as the reader sees it, between polls in a row: quiet from a reply's
    // end to the next poll, and poll to poll.
    const auto figures = [](std::vector<double> v) {
        if (v.empty()) return QByteArray("-");
        std::sort(v.begin(), v.end());
        return QByteArray::number(v.front(), 'f', 2) + "/" + QByteArray::number(v[v.size() / 2], 'f', 2);
    };
    std::fprintf(stderr, "quavi-reader-sim: quiet-after-reply min/median=%s ms poll-to-poll min/median=%s ms\n",
                 figures(server.quietAfterReply()).constData(), figures(server.commandPeriods()).constData());
}
} // namespace
// Checks the options, arms the signals, opens the terminal, registers the COM number, prints the
// path and serves until stopped, then undoes the registration. Returns 2 for an option value that
// does not fit or a COM number already taken, 1 when no terminal can be created, and 0 otherwise.
int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("quavi-reader-sim"));
    QCommandLineParser p;
    p.setApplicationDescription(QStringLiteral(
        "Simulated reader on a pseudo-terminal. Prints the device path as its first line and runs until interrupted."));
    p.addHelpOption();
    addOptions(p);
    // Ends the program itself on --help or an unknown option, so the code below sees only options
    // that were declared.
    p.process(app);

    sim::SimReader sim(p.value(QStringLiteral("seed")).toUInt());
    int tagCount = 0;
    if (!configure(sim, p, &tagCount)) return 2;

    // 0 means that no COM number was asked for. The accepted range starts at 1, so com > 0 is
    // enough below to decide on registering and unregistering.
    int com = 0;
    if (p.isSet(QStringLiteral("com"))) {
        bool ok = false;
        com = p.value(QStringLiteral("com")).toInt(&ok);
        if (!ok || com < 1 || com > 100) {
            std::fprintf(stderr, "quavi-reader-sim: --com takes 1 to 100\n");
            return 2;
        }
    }

    // Before anything is registered or printed: an early interrupt still cleans up. The simulator
    // also ends with the program that started it, so a crashed test leaves none behind.
    std::signal(SIGINT, onSignal);
    std::signal(SIGTERM, onSignal);
    std::signal(SIGHUP, onSignal);
    // The parent is noted before prctl() because the death signal is sent only for a parent that
    // ends after the call. If it ended in between, this process has been handed to another parent,
    // getppid() differs, and the program leaves at once with nothing opened or registered yet.
    const pid_t parent = getppid();
    prctl(PR_SET_PDEATHSIG, SIGTERM);
    if (getppid() != parent) return 0;
    sim::PtyServer server(sim);
    const int vanishAfter = p.value(QStringLiteral("vanish-after")).toInt();
    const int returnAfter = p.value(QStringLiteral("return-after")).toInt();
    // Either option alone selects the stable link, since the path handed out has to outlive the
    // terminal behind it. An option not given reads as 0, and negative values are raised to 0.
    const bool opened = p.isSet(QStringLiteral("vanish-after")) || p.isSet(QStringLiteral("return-after"))
                            ? server.openWithStableLink(std::max(0, vanishAfter), std::max(0, returnAfter))
                            : server.open();
    if (!opened) {
        std::fprintf(stderr, "quavi-reader-sim: cannot create a pseudo-terminal: %s\n", std::strerror(errno));
        return 1;
    }
    host::SettingsStore store;
    // The start time goes with the pid so that a later process with the same pid is not taken for
    // this simulator.
    const host::SettingsStore::Owner self{getpid(), comports::processStartTime(getpid())};
    // Registered before the path is printed, so a program that waits for that line can use the COM
    // number as soon as it has read it.
    if (com > 0 && !registerCom(store, com, server.devicePath(), tagCount, self)) return 2;

    std::printf("%s\n", server.devicePath().toLocal8Bit().constData());
    // Standard output to a pipe is buffered in full; without the flush, a program waiting for the
    // path would see nothing until the simulator ends.
    std::fflush(stdout);

    // The handlers set g_stop and do not exit, so control comes back here after a signal and the
    // clean-up and statistics below still run.
    server.run(g_stop);

    if (com > 0) unregisterCom(store, com, server.devicePath(), self);
    if (p.isSet(QStringLiteral("stats"))) printStats(sim, server);
    return 0;
}
