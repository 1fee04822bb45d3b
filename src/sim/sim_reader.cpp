/*
 * Plays the reader's side of the link: bytes from the PC are cut into frames, checked, logged and
 * answered. receive() hands each command text to answer(), and shape() turns the payload into
 * timed chunks, spoiled by the configured faults. A tag command changes registers at once but
 * queues its acknowledgement, which pollReply() brings out on a later poll "C", ahead of queued
 * payloads, input notices and tag reports. That waiting is counted in polls, not in time. The
 * draws made here share one generator, so turning on one fault shifts the later draws.
 */
#include "sim/sim_reader.h"

#include <QDateTime>

#include "host/hex.h"
#include "link/frame_codec.h"
#include "link/tag_registers.h"

#include <QStringList>

namespace sim {

namespace {
// Two hexadecimal digits' value, or none.
std::optional<unsigned> hexByte(const QByteArray& s) { return s.size() == 2 ? host::HexValue(s) : std::nullopt; }
} // namespace

// Takes the names in any letter case, with spaces around them, and keeps order and repeats, which
// set the mix in populate(): "standard,standard,one" gives two standard tags for each OneTemp. One
// unknown name refuses the whole list, and *out is written on success alone.
bool ParseTagKinds(const QString& text, QList<SimReader::TagKind>* out) {
    QList<SimReader::TagKind> kinds;
    for (const QString& raw : text.split(u',', Qt::SkipEmptyParts)) {
        const QString k = raw.trimmed().toLower();
        if (k == u"standard")
            kinds << SimReader::TagKind::Standard;
        else if (k == u"one")
            kinds << SimReader::TagKind::OneTemp;
        else if (k == u"kind0")
            kinds << SimReader::TagKind::Kind0;
        else if (k == u"kind1")
            kinds << SimReader::TagKind::Kind1;
        else if (k == u"kind2")
            kinds << SimReader::TagKind::Kind2;
        else if (k == u"kind3")
            kinds << SimReader::TagKind::Kind3;
        else
            return false;
    }
    if (kinds.isEmpty()) return false;
    *out = kinds;
    return true;
}

SimReader::SimReader(std::uint32_t seed) : m_rng(seed) {}

// Certain outcomes return before the generator is touched, so a fault set to 0 or 1 uses up no
// draw.
bool SimReader::chance(double p) {
    if (p <= 0) return false;
    if (p >= 1) return true;
    return std::uniform_real_distribution<double>(0, 1)(m_rng) < p;
}

// Cuts or pads the ID to 16 characters, with zeros on the right: "AB" becomes "AB" and 14 zeros,
// and findTag() needs that full form. Growing m_tags may move its elements, so a pointer from
// findTag() must not be kept across this call.
void SimReader::addTag(const QByteArray& id, TagKind kind) {
    Tag t;
    t.id = id.left(16).leftJustified(16, '0');
    t.kind = kind;
    using tags::Register;
    t.registers[std::size_t(Register::Pa)] = 0xFF;
    t.registers[std::size_t(Register::ActiveUnit)] = 10;
    t.registers[std::size_t(Register::ActiveMultiplier)] = 1;
    t.registers[std::size_t(Register::ReceiveCount)] = 10;
    t.registers[std::size_t(Register::Version)] = 0x12; // version 1.2
    m_tags.push_back(t);
}

void SimReader::populate(int count, const QList<TagKind>& kinds) {
    for (int i = 0; i < count; ++i) {
        const QByteArray id = QByteArray::number(10000001 + i).rightJustified(16, '0');
        addTag(id, kinds.isEmpty() ? TagKind::Standard : kinds[i % kinds.size()]);
    }
}

SimReader::Tag* SimReader::findTag(const QByteArray& id) {
    for (Tag& t : m_tags)
        if (t.id == id) return &t;
    return nullptr;
}

void SimReader::queuePollReply(const QByteArray& payload) { m_pollQueue.append(payload); }

// The framing state lives in m_rx and m_inFrame, so a frame may come spread over several calls,
// and one call may complete several. Bytes outside a frame are dropped; a start byte inside one
// discards what was collected and begins again.
std::vector<SimReader::Reply> SimReader::receive(const QByteArray& bytes) {
    std::vector<Reply> replies;
    for (char b : bytes) {
        if (b == frame::kSoh) {
            m_rx.clear();
            m_inFrame = true;
            continue;
        }
        if (!m_inFrame) continue;
        if (b != frame::kCr) {
            m_rx.append(b);
            if (m_rx.size() > 300) m_inFrame = false; // no command is that long
            continue;
        }
        m_inFrame = false;
        // The shortest body is one command character and two check digits; this also guarantees
        // the first character that answer() and shape() rely on.
        if (m_rx.size() < 3) continue;
        const QByteArray text = m_rx.left(m_rx.size() - 2);
        if (ByteToHex(CalcBcc(text)) != m_rx.right(2)) continue; // unparsable: no reply
        m_commands.append(text);
        ++m_commandCount;
        if (m_commands.size() > 100000) m_commands.remove(0, 50000);
        // Silence comes after the logging: the command is recorded and counted, but it has no
        // effect, as answer() is not reached.
        if (m_silent) continue;
        const std::optional<QByteArray> payload = answer(text);
        if (!payload) continue;
        Reply r = shape(*payload, text[0]);
        if (!r.empty()) replies.push_back(std::move(r));
    }
    return replies;
}

// Applies the faults in a fixed order. A lost or garbage reply ends it at once; otherwise a
// spoiled check, noise in front, a foreign frame before that, lateness and splitting can add up on
// one reply.
SimReader::Reply SimReader::shape(const QByteArray& payload, char commandFirst) {
    if (chance(m_faults.noReply)) return {};
    if (chance(m_faults.garbage)) {
        QByteArray noise(std::uniform_int_distribution<int>(1, 60)(m_rng), '\0');
        for (char& c : noise) c = char(std::uniform_int_distribution<int>(0, 255)(m_rng));
        // Now and then a start byte and the command's letter, as a misread frame would have.
        if (chance(0.5)) noise.prepend(QByteArray("\x02") + commandFirst);
        if (chance(0.5)) noise.append('\r');
        return {{m_replyDelayMs, noise}};
    }
    QByteArray frame = BuildReplyFrame(payload);
    const int n = int(frame.size());
    // The frame ends in two check digits and a carriage return, so n - 3 and n - 2 index the
    // digits. The replacement always differs from the digit that stood there.
    if (chance(m_faults.wrongCheck))
        frame[n - 2] = frame[n - 2] == '0' ? '1' : '0';
    else if (chance(m_faults.lowerCaseCheck)) {
        // A digit pair with no letter cannot be written in lower case: use a letter digit then.
        if (!(frame[n - 3] >= 'A' && frame[n - 3] <= 'F') && !(frame[n - 2] >= 'A' && frame[n - 2] <= 'F'))
            frame[n - 2] = 'a';
        frame = frame.left(n - 3) + frame.mid(n - 3, 2).toLower() + frame.right(1);
    }
    if (chance(m_faults.noiseBefore)) frame.prepend(QByteArray("\x7F#noise", 7));
    if (chance(m_faults.foreignFirst)) {
        const char other = commandFirst == 'Z' ? 'Q' : 'Z';
        frame.prepend(BuildReplyFrame(QByteArray(1, other) + "FOREIGN"));
    }
    const int delay = chance(m_faults.late) ? 700 : m_replyDelayMs;
    Reply r;
    // A 27-byte frame is cut at 9 and 18 into three pieces of 9 bytes, each later one 7 ms after
    // the piece before.
    if (chance(m_faults.split) && frame.size() > 4) {
        const int cut1 = int(frame.size()) / 3;
        const int cut2 = 2 * int(frame.size()) / 3;
        r.push_back({delay, frame.left(cut1)});
        r.push_back({7, frame.mid(cut1, cut2 - cut1)});
        r.push_back({7, frame.mid(cut2)});
    } else {
        r.push_back({delay, frame});
    }
    return r;
}

std::optional<QByteArray> SimReader::answer(const QByteArray& c) {
    const char first = c[0];
    // An override comes before everything else, the poll included: overriding "C" keeps
    // pollReply() from running, so polls are not counted and waiting acknowledgements do not move
    // on.
    if (auto it = m_overrides.find(c); it != m_overrides.end() && !it->second.isEmpty()) return it->second;
    if (c == "C") return pollReply();
    if (c == "T") return QByteArray("T") + m_readerId;
    if (first == 'T') {
        m_readerId = c.mid(1, 4).rightJustified(4, '0');
        return QByteArray("T") + m_readerId;
    }
    if (c == "V") return QByteArray("VQUAVI READER SIM V2.11");
    if (c == "S") return QByteArray("S0000012345");
    if (first == 'E') return tagCommand(c);
    if (c.size() == 4 && first == 'L' && (c[1] == '0') && (c[2] == '1' || c[2] == '2') &&
        (c[3] == '0' || c[3] == '1')) {
        (c[2] == '1' ? m_out1 : m_out2) = c[3];
        // 33 payload characters; the four inputs stand at frame positions 19 to 22.
        QByteArray p(33, '0');
        // The length stays 33 as long as m_inputs has four characters: "L011" with both inputs and
        // output 2 at their defaults gives "L011,DO10,DI=...,0000," and 11 zeros.
        p.replace(0, 4, c);
        p.replace(4, 6, QByteArray(",DO") + m_out1 + m_out2 + ',');
        p.replace(10, 7, "DI=...,");
        p.replace(17, 4, m_inputs);
        p.replace(21, 1, ",");
        return p;
    }
    // Settings and other commands: an echo with "OK".
    return c + "OK";
}

QByteArray SimReader::pollReply() {
    ++m_polls;
    // The countdown stops at the first entry due. Two acknowledgements with 2 polls left both fall
    // to 1 on the first poll; the second poll sends the first one, and the third poll sends the
    // other.
    for (auto it = m_acks.begin(); it != m_acks.end(); ++it) {
        if (--it->pollsLeft <= 0) {
            QByteArray p = it->payload;
            m_acks.erase(it);
            // Other acks wait one more poll each; the first due goes out now.
            return p;
        }
    }
    if (!m_pollQueue.isEmpty()) return m_pollQueue.takeFirst();
    if (m_diEvery > 0 && m_polls % static_cast<std::uint64_t>(m_diEvery) == 0)
        return QByteArray("CI") + m_inputs + "000000000000";
    if (m_tags.empty()) return QByteArray("C");
    if (m_walk) {
        // Only a tag this reader hears now answers; none in range: an empty poll.
        std::size_t tried = 0;
        const qint64 now = QDateTime::currentMSecsSinceEpoch();
        // Looks at each tag at most once, starting from m_nextTag, and judges them all at one
        // instant, so the loop ends even when nothing is in range.
        while (tried < m_tags.size() && !m_walk->rssi(int(m_nextTag % m_tags.size()), m_walkReader, now).has_value()) {
            ++m_nextTag;
            ++tried;
        }
        if (tried == m_tags.size()) return QByteArray("C");
    }
    Tag& tag = m_tags[m_nextTag % m_tags.size()];
    ++m_nextTag;
    ++m_reportsSent;
    QByteArray p = reportPayload(tag);
    if (m_tamperEvery > 0 && m_reportsSent % static_cast<std::uint64_t>(m_tamperEvery) == 0)
        p = QByteArray("CJ01") + p.mid(1);
    return p;
}

// Builds "C", the ID, two signal bytes and a status byte with the battery level in its high half,
// then the data words of the kind. With a walk set, the tag must be an element of m_tags, because
// its index is worked out from its address.
QByteArray SimReader::reportPayload(Tag& tag) {
    std::uniform_int_distribution<int> rssi(0x40, 0xF0);
    std::uniform_int_distribution<int> draw(-8, 8);
    const auto jitter = [&](std::mt19937& rng) { return m_steady ? 0 : draw(rng); };
    // A tag's battery stands at its own level; unless steady, one report in ten reads a level
    // lower (the flicker a real tag's reading shows near a step).
    const unsigned level = 3u + unsigned(qHash(tag.id) % 12u);
    const unsigned battery =
        m_steady ? level : level - (std::uniform_int_distribution<int>(0, 9)(m_rng) == 0 ? 1u : 0u);
    unsigned heard = unsigned(rssi(m_rng));
    if (m_walk) {
        const int index = int(&tag - m_tags.data());
        heard = unsigned(m_walk->rssi(index, m_walkReader, QDateTime::currentMSecsSinceEpoch()).value_or(0));
    }
    QByteArray p = "C" + tag.id + host::HexByte(heard) + host::HexByte(unsigned(rssi(m_rng)));
    const int t = 25 * 32 + jitter(m_rng); // about 25 degrees in 1/32 degree
    switch (tag.kind) {
    case TagKind::Standard: p += host::HexByte((battery << 4) | 0x0E); break;
    case TagKind::OneTemp: p += host::HexByte((battery << 4) | 0x07) + host::HexWord(unsigned(t)); break;
    // The top two bits of the first word differ between the two-word kinds: 0x0000, 0x4000, 0x8000
    // and 0xC000 for Kind0 to Kind3. The value beneath must stay below 0x4000, as 6500 and 14900
    // do.
    case TagKind::Kind0:
        p += host::HexByte((battery << 4) | 0x0F) + host::HexWord(unsigned(t) & 0x3FFF) +
             host::HexWord(unsigned(t + 32 * 3) & 0x3FFF);
        break;
    case TagKind::Kind1:
        p += host::HexByte((battery << 4) | 0x0F) + host::HexWord(0x4000 | 0x123) + host::HexWord(0x12AB);
        break;
    case TagKind::Kind2: {
        const unsigned a = unsigned(6500 + jitter(m_rng) * 5); // 25 degrees
        p += host::HexByte((battery << 4) | 0x0F) + host::HexWord(0x8000 | a) +
             host::HexWord(unsigned(1500 + jitter(m_rng) * 10));
        break;
    }
    case TagKind::Kind3: {
        const unsigned a = unsigned(14900 + jitter(m_rng)); // (2A - 27315) / 100 = 24.85
        p += host::HexByte((battery << 4) | 0x0D) + host::HexWord(0xC000 | a) +
             host::HexWord(unsigned(15400 + jitter(m_rng)));
        break;
    }
    }
    return p;
}

// Answers at once for the reader and leaves the tag's own answer to a later poll. An unknown tag,
// or an operation that is neither a read nor a write, also gets "EOK", but no acknowledgement
// follows.
QByteArray SimReader::tagCommand(const QByteArray& c) {
    // "E" + 16-character ID + 5-character operation.
    if (c.size() != 22) return QByteArray("ENG");
    const QByteArray id = c.mid(1, 16);
    const QByteArray op = c.mid(17);
    Tag* tag = findTag(id);
    if (op == "X0000") {
        m_acks.erase(std::remove_if(m_acks.begin(), m_acks.end(),
                                    [&](const PendingAck& a) { return a.payload.mid(2, 16) == id; }),
                     m_acks.end());
        return QByteArray("EOK");
    }
    const char letter = op[0];
    const std::optional<unsigned> regRead = hexByte(op.mid(1, 2));
    if (!tag || (letter != 'w' && letter != 'r') || !regRead) return QByteArray("EOK");
    const unsigned reg = *regRead;
    QByteArray value = host::HexByte(tag->registers[reg]);
    if (letter == 'w') {
        if (const std::optional<unsigned> v = hexByte(op.mid(3, 2))) tag->registers[reg] = std::uint8_t(*v);
        value = op.mid(3, 2);
    }
    // Tested after the write, so a muted tag or AckMode::Never still changes the register; only
    // the acknowledgement stays out.
    if (m_ackMode == AckMode::Never || m_mutedTags.contains(id)) return QByteArray("EOK");
    QByteArray ackId = id;
    QByteArray ackReg = op.mid(1, 2);
    char ackLetter = letter;
    switch (m_ackMode) {
    case AckMode::OtherTag: ackId = QByteArray("9999999999999999"); break;
    case AckMode::OtherRegister: ackReg = host::HexByte(reg + 1); break;
    case AckMode::OtherLetter: ackLetter = letter == 'w' ? 'r' : 'w'; break;
    case AckMode::NonHexValue: value = "ZZ"; break;
    default: break;
    }
    // The delay goes by the register in the command, even when the acknowledgement is made to name
    // another one.
    const auto delay = m_ackAfterPollsFor.find(reg);
    m_acks.push_back({QByteArray("CR") + ackId + ackLetter + ackReg + value,
                      delay == m_ackAfterPollsFor.end() ? m_ackAfterPolls : delay->second});
    return QByteArray("EOK");
}

} // namespace sim
