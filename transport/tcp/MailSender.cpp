// MailSender: the mail dialogue, dot stuffing and the encoding of attachments.
#include "MailSender.h"

#include "Clock.h"
#include "Packet.h"
#include "filetransfer/FileList.h"
#include "tcp/TCPInterface.h"

#include <unistd.h>

#include <climits>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <limits>
#include <random>
#include <string>

namespace Net {

namespace {

// Send and AwaitReply hand out these pointers themselves, so the caller never frees them.
// AwaitReply also compares against kTimedOut by address.
const char* const kStartFailed = "Unknown error starting TCP";
const char* const kConnectFailed = "Failed to connect to host";
const char* const kNoGreeting = "Timeout while waiting for initial data from server.";
const char* const kConnectionLost = "Connection to server lost.";
const char* const kError550 = "Failed on error code 550";
const char* const kError553 = "Failed on error code 553";
const char* const kTimedOut = "Timed out";
const char* const kLineBreakInHeader = "A header, address or attachment name holds a line break.";
const char* const kHeaderTooLong = "A header, address or attachment name is too long.";
constexpr std::uint32_t kQuitReplyWaitMs = 1000;

// Null counts as holding no break, since Send passes optional texts in unchecked. Either character
// alone is enough, so a bare "\n" is refused too.
bool holdsLineBreak(const char* text)
{
    return text && std::strpbrk(text, "\r\n");
}

// What the line that carries a value may hold once its fixed text is added.
bool fitsLine(const char* text, std::size_t fixedChars)
{
    // The strict comparison leaves room for the closing NUL: with 16 fixed characters a text of
    // 1007 passes (1023 < 1024) and one of 1008 does not.
    return !text || std::strlen(text) + fixedChars < static_cast<std::size_t>(MailSender::kLineBufferBytes);
}

// The host name to greet with; servers want one.
std::string localHostName()
{
    // The zero fill and the size reduced by one keep the name terminated even if the system cuts
    // it.
    char name[HOST_NAME_MAX + 1] = {};
    if (gethostname(name, sizeof name - 1) != 0 || name[0] == '\0')
        return "localhost";
    return name;
}

// Every line that starts with a dot gets one more, the first line too; the receiver takes it off.
std::string stuffDots(const char* body)
{
    // A body line holding just "." goes out as ".."; unstuffed, the server would take it for the
    // end of the message and read the rest as commands.
    std::string out;
    out.reserve(std::strlen(body) + 16);
    bool lineStart = true;
    for (const char* c = body; *c; ++c) {
        if (lineStart && *c == '.')
            out += '.';
        out += *c;
        lineStart = *c == '\n';
    }
    return out;
}

// A boundary from a generator of its own: reseeding the shared one would make the transport's
// secrets predictable.
std::string makeBoundary()
{
    std::mt19937 generator(GetUptimeMs());
    std::string boundary(MailSender::kBoundaryLength, 'A');
    // The mask gives 0 to 63, exactly the indexes of the alphabet. The result may hold '/' or '+',
    // which is why the header puts the boundary in quotes.
    for (char& c : boundary)
        c = MailSender::kBase64Alphabet[generator() & 63];
    return boundary;
}

// Pairs the connection with the server's id so that Send can write its dialogue step by step. It
// holds a reference to the interface and must not outlive it.
class Dialogue {
public:
    Dialogue(TCPInterface& tcp, PlayerID server, bool print) : tcp(tcp), server(server), print(print) {}

    void line(const char* format, ...) __attribute__((format(printf, 2, 3)))
    {
        char buffer[MailSender::kLineBufferBytes];
        va_list args;
        va_start(args, format);
        // vsnprintf returns the length the whole text needs, not what it stored, so the send below
        // is capped at 1023 characters and a longer line is cut. A negative result sends nothing.
        const int n = std::vsnprintf(buffer, sizeof buffer, format, args);
        va_end(args);
        if (n > 0)
            tcp.Send(buffer, static_cast<std::uint32_t>(std::min<int>(n, sizeof buffer - 1)), server);
    }
    // Bypasses the line buffer, so bodies and encoded files of more than 1024 bytes go out whole.
    void block(const std::string& text) { tcp.Send(text.data(), static_cast<std::uint32_t>(text.size()), server); }
    // Sends one command and blocks until its reply is judged; null means the server agreed. A
    // format without a conversion ignores the null value passed along.
    const char* command(const char* format, const char* value = nullptr)
    {
        line(format, value);
        return MailSender::AwaitReply(&tcp, server, print);
    }

private:
    TCPInterface& tcp;
    PlayerID server;
    bool print;
};

// Relies on the zero byte that readConnection puts behind the received bytes. The reply is an
// argument, not the format, so percent signs in it print as they are.
void printBlock(const Packet* packet)
{
    std::printf("%s", reinterpret_cast<const char*>(packet->data));
}

} // namespace

// Blocks the calling thread for the whole exchange: check the texts, connect, await the greeting,
// send the commands one reply at a time, then the content and QUIT. All checks come before the
// connection is opened, and the first failure ends the call with its text.
const char* MailSender::Send(const char* host, std::uint16_t port, const char* senderAddress,
                             const char* recipientAddress, const char* senderName, const char* recipientName,
                             const char* subject, const char* body, FileList* attachments, bool printReplies)
{
    // A line break in a value would start a command or header of the caller's choosing.
    const bool hasAttachments = attachments && attachments->fileList.Size() > 0;
    for (const char* text : {senderAddress, recipientAddress, senderName, recipientName, subject})
        if (holdsLineBreak(text))
            return kLineBreakInHeader;
    // The longest fixed text around one of these values is "MAIL From: <>" with CR LF, 15
    // characters, so 16 covers each of them.
    for (const char* text : {senderAddress, recipientAddress, senderName, recipientName, subject})
        if (!fitsLine(text, 16))
            return kHeaderTooLong;
    if (hasAttachments)
        for (unsigned i = 0; i < attachments->fileList.Size(); ++i) {
            const char* name = attachments->fileList[i].filename;
            if (holdsLineBreak(name))
                return kLineBreakInHeader;
            // The name appears twice in one formatted part header, and 160 covers the fixed text
            // and the size around it. A name of 431 characters passes (862 + 160 = 1022), one of
            // 432 does not.
            if (!fitsLine(name, 0) || 2 * std::strlen(name) + 160 >= static_cast<std::size_t>(kLineBufferBytes))
                return kHeaderTooLong;
        }

    // Being local, it is stopped by its destructor on every early return below, which closes the
    // connection too.
    TCPInterface tcp;
    // The message is the caller's, whatever its size; a server that stops reading still meets
    // the send time limit.
    tcp.SetOutputLimit(std::numeric_limits<std::uint64_t>::max());
    // Zero incoming connections means no listening socket is opened; just the interface's thread
    // starts.
    if (!tcp.Start(0, 0))
        return kStartFailed;
    const PlayerID server = tcp.Connect(host, port);
    if (server == UNASSIGNED_PLAYER_ID)
        return kConnectFailed;

    // The server speaks first. Whatever block arrives first counts as the greeting; its code is
    // not looked at.
    const NetTime waitStart = GetUptimeMs();
    for (;;) {
        if (Packet* greeting = tcp.Receive()) {
            if (printReplies)
                printBlock(greeting);
            tcp.DeallocatePacket(greeting);
            break;
        }
        if (GetUptimeMs() - waitStart >= kGreetingWaitMs)
            return kNoGreeting;
        SleepMilliseconds(kGreetingPollMs);
    }

    Dialogue dialogue(tcp, server, printReplies);
    const std::string helo = localHostName();
    if (const char* error = dialogue.command("HELO %s\r\n", helo.c_str()))
        return error;
    // A null address picks the format without %s, so null never reaches a string conversion.
    if (const char* error = dialogue.command(senderAddress ? "MAIL From: <%s>\r\n" : "MAIL From: <>\r\n", senderAddress))
        return error;
    if (const char* error =
            dialogue.command(recipientAddress ? "RCPT TO: <%s>\r\n" : "RCPT TO: <>\r\n", recipientAddress))
        return error;
    // Once the server agrees to DATA it stays silent until the lone dot, so the lines that follow
    // use line() and not command(), which would wait in vain.
    if (const char* error = dialogue.command("DATA\r\n"))
        return error;

    if (subject)
        dialogue.line("Subject: %s\r\n", subject);
    if (senderName)
        dialogue.line("From: %s\r\n", senderName);
    if (recipientName)
        dialogue.line("To: %s\r\n", recipientName);
    const std::string boundary = hasAttachments ? makeBoundary() : std::string();
    dialogue.line("MIME-version: 1.0\r\n");
    if (hasAttachments) {
        dialogue.line("Content-type: multipart/mixed; BOUNDARY=\"%s\"\r\n\r\n", boundary.c_str());
        // Opens the first part, so the text/plain header below describes that part. Without
        // attachments the same header belongs to the message itself.
        dialogue.line("This is a multi-part message in MIME format.\r\n\r\n--%s\r\n", boundary.c_str());
    }
    dialogue.line("Content-Type: text/plain; charset=\"US-ASCII\"\r\n\r\n");
    dialogue.block(stuffDots(body ? body : "") + "\r\n");

    if (hasAttachments) {
        for (unsigned i = 0; i < attachments->fileList.Size(); ++i) {
            const FileListEntry& entry = attachments->fileList[i];
            dialogue.line("\r\n--%s\r\n", boundary.c_str());
            dialogue.line("Content-Type: APPLICATION/Octet-Stream; SizeOnDisk=%i; name=\"%s\"\r\n"
                          "Content-Transfer-Encoding: BASE64\r\nContent-Description: %s\r\n\r\n",
                          static_cast<int>(entry.dataLength), entry.filename, entry.filename);
            // The buffer includes room for the closing NUL, so it is cut back to the count
            // returned: 3 bytes reserve 7 characters and write 6.
            std::string encoded(static_cast<std::size_t>(EncodedBufferSize(static_cast<int>(entry.dataLength))), '\0');
            const int n = EncodeBase64(reinterpret_cast<const unsigned char*>(entry.data),
                                       static_cast<int>(entry.dataLength), encoded.data(), kBase64Alphabet);
            encoded.resize(static_cast<std::size_t>(n));
            dialogue.block(encoded);
        }
        // The two dashes after the boundary mark the end of the last part.
        dialogue.line("\r\n--%s--\r\n", boundary.c_str());
    }
    // The leading CR LF puts the dot on a line of its own whatever came before. Only this reply
    // tells that the server took the message.
    if (const char* error = dialogue.command("\r\n.\r\n"))
        return error;

    // Not sent through command(): the usual answer to QUIT is 221, a code AwaitReply does not know
    // and would wait out.
    dialogue.line("QUIT\r\n");
    // The server's answer (or its close) shows that QUIT went out before the connection ends.
    const NetTime quitStart = GetUptimeMs();
    bool answered = false;
    // Running out of time is no error here, as the message was already accepted.
    while (!answered && GetUptimeMs() - quitStart < kQuitReplyWaitMs) {
        SleepMilliseconds(30);
        while (Packet* packet = tcp.Receive()) {
            if (printReplies)
                printBlock(packet);
            tcp.DeallocatePacket(packet);
            answered = true;
        }
        if (tcp.PollLostConnection() == server)
            answered = true;
    }
    tcp.Stop();
    return nullptr;
}

// Looks for the codes anywhere in a block, since a block is a piece of the stream and not a parsed
// reply. 250 and 354 are tried first and win if an error code is in the same block. A block with
// none of the codes is dropped and the wait goes on.
const char* MailSender::AwaitReply(TCPInterface* tcp, PlayerID server, bool printReplies)
{
    const NetTime start = GetUptimeMs();
    for (;;) {
        if (tcp->PollLostConnection() == server)
            return kConnectionLost;
        while (Packet* packet = tcp->Receive()) {
            if (printReplies)
                printBlock(packet);
            const char* text = reinterpret_cast<const char*>(packet->data);
            const char* result = kTimedOut; // kept waiting for
            if (std::strstr(text, "250") || std::strstr(text, "354"))
                result = nullptr;
            else if (std::strstr(text, "550"))
                result = kError550;
            else if (std::strstr(text, "553"))
                result = kError553;
            // Freed only after the codes were searched, because text points into the packet.
            tcp->DeallocatePacket(packet);
            if (result != kTimedOut)
                return result;
        }
        // The limit covers the whole wait; blocks without a known code do not restart it.
        if (GetUptimeMs() - start >= kReplyWaitMs)
            return kTimedOut;
        SleepMilliseconds(kReplyPollMs);
    }
}

int MailSender::EncodedBufferSize(int length)
{
    // Rounds up to whole groups of three bytes, four characters each, then adds two per full line
    // and three for the last CR LF and the NUL. 57 bytes give 76 + 2 + 3 = 81.
    const int characters = (length + 2) / 3 * 4;
    return characters + 2 * (characters / 76) + 3;
}

// Splits each three bytes into four 6-bit indexes: "Man" becomes "TWFu" with the standard
// alphabet. A length of 0 writes just CR LF and returns 2.
int MailSender::EncodeBase64(const unsigned char* bytes, int length, char* out, const char* alphabet)
{
    int written = 0;
    int onLine = 0;
    auto put = [&](char c) {
        out[written++] = c;
        // Breaks as soon as a line is full, so 57 bytes end with this break and the final one,
        // leaving an empty line.
        if (++onLine == 76) {
            out[written++] = '\r';
            out[written++] = '\n';
            onLine = 0;
        }
    };
    int i = 0;
    for (; i + 2 < length; i += 3) {
        const unsigned v = (bytes[i] << 16) | (bytes[i + 1] << 8) | bytes[i + 2];
        put(alphabet[(v >> 18) & 63]);
        put(alphabet[(v >> 12) & 63]);
        put(alphabet[(v >> 6) & 63]);
        put(alphabet[v & 63]);
    }
    // One byte left: its 8 bits are filled with zeros to two digits, so "M" gives "TQ==".
    if (length - i == 1) {
        const unsigned v = bytes[i] << 16;
        put(alphabet[(v >> 18) & 63]);
        put(alphabet[(v >> 12) & 63]);
        put('=');
        put('=');
    } else if (length - i == 2) {
        // Two bytes left: 16 bits fill three digits, so "Ma" gives "TWE=".
        const unsigned v = (bytes[i] << 16) | (bytes[i + 1] << 8);
        put(alphabet[(v >> 18) & 63]);
        put(alphabet[(v >> 12) & 63]);
        put(alphabet[(v >> 6) & 63]);
        put('=');
    }
    out[written++] = '\r';
    out[written++] = '\n';
    out[written] = '\0';
    return written;
}

} // namespace Net
