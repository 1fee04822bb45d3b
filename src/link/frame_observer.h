#pragma once

#include <QByteArray>

// What crossed the line in one transaction, for a monitor or a trace: the command frame sent,
// bytes that came before a reply's STX ("noise"), the reply with its check, or no reply.
struct FrameEvent {
    enum class Kind { Sent, Reply, BadCheck, NoReply, Noise };
    Kind kind = Kind::Sent;
    QByteArray bytes;   // the frame (or the bytes) as they crossed the line
    QByteArray command; // the command text of the transaction
    // Bytes that arrived during the transaction and were thrown away unread (more than the link's
    // buffer waiting at once): told with the no-reply and the noise before a reply.
    qint64 purged = 0;
};

class FrameObserver {
public:
    virtual ~FrameObserver() = default;
    virtual void frame(const FrameEvent& event) = 0;
};
