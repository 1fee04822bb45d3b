#pragma once

#include <QByteArray>
#include <QList>
#include <QString>

#include "sim/site_walk.h"

#include <array>
#include <cstdint>
#include <map>
#include <optional>
#include <random>
#include <vector>

namespace sim {

// A simulated reader with its tags: it takes the bytes that the PC writes, answers every
// complete, well-checked command frame as a reader would, and reports its tags through the
// poll "C". A frame it cannot parse gets no reply, as from a real reader.
class SimReader {
public:
    // Kinds of tag report: standard (27 bytes), one temperature (31), two-word kinds 0 to 3 (35).
    enum class TagKind { Standard, OneTemp, Kind0, Kind1, Kind2, Kind3 };

    struct Tag {
        QByteArray id; // 16 characters
        TagKind kind = TagKind::Standard;
        std::array<std::uint8_t, 256> registers{};
    };

    // Reply faults, each a probability from 0 to 1 per reply.
    struct Faults {
        double noReply = 0;
        double wrongCheck = 0;
        double lowerCaseCheck = 0;
        double noiseBefore = 0;
        double split = 0;
        double foreignFirst = 0;
        double late = 0;    // the reply comes after the 600 ms limit
        double garbage = 0; // random bytes instead of the reply, as at a wrong line rate
    };

    // How the tags acknowledge a tag command.
    enum class AckMode { Normal, Never, OtherTag, OtherRegister, OtherLetter, NonHexValue };

    struct Chunk {
        int delayMs; // after the previous chunk (the first: after the command was complete)
        QByteArray bytes;
    };
    using Reply = std::vector<Chunk>;

    explicit SimReader(std::uint32_t seed = 1);

    // Feeds bytes written by the PC; returns the replies to every command completed by them.
    std::vector<Reply> receive(const QByteArray& bytes);

    // Population.
    void addTag(const QByteArray& id, TagKind kind);
    void populate(int count, const QList<TagKind>& kinds);
    std::vector<Tag>& tags() { return m_tags; }
    Tag* findTag(const QByteArray& id);

    // What the reader sends next to a poll, queued in front of the rotating reports.
    void queuePollReply(const QByteArray& payload);
    // Every nth report (0: never) goes out with the tamper marker "J" and a status pair.
    void setTamperEvery(int n) { m_tamperEvery = n; }
    // Steady tags: each keeps its battery level and readings (only RSSI and LQI vary), as real
    // tags do over minutes. Off: every report draws them anew.
    void setSteady(bool steady) { m_steady = steady; }
    // Every nth poll (0: never) is answered with a DI change notice.
    void setDiNoticeEvery(int n) { m_diEvery = n; }

    void setFaults(const Faults& f) { m_faults = f; }
    void setReplyDelayMs(int ms) { m_replyDelayMs = ms; }
    void setAckMode(AckMode m) { m_ackMode = m; }
    // Tags that take tag commands but never acknowledge them (a tag out of range, a flat
    // battery), among tags that do.
    void setMutedTags(const QList<QByteArray>& ids) { m_mutedTags = ids; }
    // Number of polls after the tag command before the acknowledgement comes (1: the next poll).
    void setAckAfterPolls(int n) { m_ackAfterPolls = n; }
    // The same for one register only.
    void setAckAfterPollsFor(unsigned reg, int n) { m_ackAfterPollsFor[reg] = n; }
    void setSilent(bool on) { m_silent = on; }
    // The tags walk a site (see SiteWalk): this reader, at its place, reports only the tags it
    // hears now, each with the RSSI it hears.
    void setWalk(const SiteWalk& walk, int readerIndex) {
        m_walk = walk;
        m_walkReader = readerIndex;
    }
    void setInputs(const QByteArray& four) { m_inputs = four; }
    // Answers this command text with this payload from now on (an empty payload: the usual reply).
    void overrideReply(const QByteArray& command, const QByteArray& payload) { m_overrides[command] = payload; }

    const QByteArray& readerId() const { return m_readerId; }
    // The well-checked command texts received, in order (the latest 100,000).
    const QList<QByteArray>& commands() const { return m_commands; }
    std::uint64_t commandCount() const { return m_commandCount; }
    std::uint64_t polls() const { return m_polls; }
    void clearCommands() { m_commands.clear(); }
    std::uint64_t reportsSent() const { return m_reportsSent; }

    // The payload of a report of the tag, as sent (without marker).
    QByteArray reportPayload(Tag& tag);

private:
    std::optional<QByteArray> answer(const QByteArray& command);
    QByteArray pollReply();
    QByteArray tagCommand(const QByteArray& command);
    Reply shape(const QByteArray& payload, char commandFirst);
    bool chance(double p);

    std::mt19937 m_rng;
    QByteArray m_rx;
    bool m_inFrame = false;
    std::vector<Tag> m_tags;
    std::optional<SiteWalk> m_walk;
    int m_walkReader = 0;
    std::size_t m_nextTag = 0;
    QList<QByteArray> m_pollQueue;
    struct PendingAck {
        QByteArray payload;
        int pollsLeft;
    };
    std::vector<PendingAck> m_acks;
    QList<QByteArray> m_commands;
    std::map<QByteArray, QByteArray> m_overrides;
    QByteArray m_readerId = "0001";
    QByteArray m_inputs = "0000";
    char m_out1 = '0';
    char m_out2 = '0';
    Faults m_faults;
    AckMode m_ackMode = AckMode::Normal;
    QList<QByteArray> m_mutedTags;
    int m_ackAfterPolls = 2;
    std::map<unsigned, int> m_ackAfterPollsFor;
    int m_replyDelayMs = 2;
    int m_tamperEvery = 0;
    bool m_steady = false;
    int m_diEvery = 0;
    std::uint64_t m_polls = 0;
    std::uint64_t m_reportsSent = 0;
    std::uint64_t m_commandCount = 0;
    bool m_silent = false;
};

// Parses a comma-separated list such as "standard,one,kind0,kind1,kind2,kind3".
bool ParseTagKinds(const QString& text, QList<SimReader::TagKind>* out);

} // namespace sim
