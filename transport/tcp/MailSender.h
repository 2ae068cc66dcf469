// Sending one mail message with attachments to a mail server over TCP.
#pragma once
#include "PlayerID.h"

#include <cstdint>

namespace Net {

class FileList;
class TCPInterface;

// Sends one message, optionally with files attached, to a mail server over a TCP connection of
// its own. Keeps no state between calls.
class MailSender {
public:
    static constexpr int kLineBufferBytes = 1024;
    static constexpr std::uint32_t kGreetingWaitMs = 3000;
    static constexpr std::uint32_t kGreetingPollMs = 250;
    static constexpr std::uint32_t kReplyWaitMs = 5000;
    static constexpr std::uint32_t kReplyPollMs = 100;
    static constexpr int kBoundaryLength = 60;
    static constexpr const char* kBase64Alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

    // Null when the server took the message, else a fixed error text. Every text but the body may
    // be null; attachments may be null. With printReplies every server reply goes to stdout.
    const char* Send(const char* host, std::uint16_t port, const char* senderAddress, const char* recipientAddress,
                     const char* senderName, const char* recipientName, const char* subject, const char* body,
                     FileList* attachments, bool printReplies);

    // Waits up to kReplyWaitMs for a reply holding 250 or 354; null then, else an error text.
    static const char* AwaitReply(TCPInterface* tcp, PlayerID server, bool printReplies);
    // Base64 with a line break after every 76 characters and CR LF and a NUL at the end. Returns
    // the characters written, the final CR LF included. out must hold EncodedBufferSize(length).
    static int EncodeBase64(const unsigned char* bytes, int length, char* out, const char* alphabet);
    static int EncodedBufferSize(int length);
};

} // namespace Net
