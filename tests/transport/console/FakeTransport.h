/*
 * Stands in for a console transport and lets a test play both ends of the connection. Type and
 * TypeBytes queue packets that Receive hands to the server, and the user queues feed the two poll
 * methods. Whatever the server sends is formatted and kept until Take or TakePieces collects it.
 * Nothing is locked, so sending and collecting must not happen in two threads at once.
 */
#pragma once
#include "transport/console/CommandParserInterface.h"
#include "transport/console/TransportInterface.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <deque>
#include <functional>
#include <string>
#include <vector>

// A console transport in memory: scripted lines, new and lost users in, every Send captured.
class FakeTransport : public Net::TransportInterface {
public:
    struct Sent {
        PlayerID user;
        std::string text;
    };

    // Packets that were never received still belong to this object and are freed here.
    ~FakeTransport() { DropWaitingLines(); }

    bool Start(std::uint16_t port, bool serverMode) override
    {
        startedPort = port;
        startedAsServer = serverMode;
        ++starts;
        return true;
    }
    // Only counts the call: queued lines and captured text remain available to the test
    // afterwards.
    void Stop() override { ++stops; }
    void Send(PlayerID user, const char* format, ...) override
    {
        va_list arguments;
        va_start(arguments, format);
        char buffer[4096];
        // Formats as a real transport would, so a stray percent sign in a format shows up in the
        // captured text. Output is cut to 4095 characters and a terminator.
        std::vsnprintf(buffer, sizeof buffer, format, arguments);
        va_end(arguments);
        // Called before the text is recorded, so a hook that looks at the list does not see the
        // current message yet.
        if (onSend)
            onSend();
        sent.push_back(Sent{user, buffer});
    }
    void CloseConnection(PlayerID user) override { closed.push_back(user); }
    Packet* Receive() override
    {
        if (lines.empty())
            return nullptr;
        Packet* packet = lines.front();
        lines.pop_front();
        // Counts the packets the receiver holds. DeallocatePacket lowers it again, so it is back
        // at zero when each packet received was returned once.
        ++outstanding;
        return packet;
    }
    void DeallocatePacket(Packet* packet) override
    {
        --outstanding;
        ::DeallocatePacket(packet);
    }
    PlayerID PollNewConnection() override { return Pop(newUsers); }
    PlayerID PollLostConnection() override { return Pop(lostUsers); }
    Net::CommandParserInterface* GetOwnCommandParser() override { return ownParser; }

    // A line as the transport hands it over: the text and a NUL byte.
    void Type(PlayerID user, const std::string& text)
    {
        // Copying one byte more than the text has carries over the terminator, so an empty line
        // still makes a packet of one byte.
        Packet* packet = CreatePacket(static_cast<std::uint32_t>(text.size() + 1));
        packet->playerId = user;
        std::memcpy(packet->data, text.c_str(), text.size() + 1);
        lines.push_back(packet);
    }
    // Raw bytes, without any added NUL.
    void TypeBytes(PlayerID user, const unsigned char* bytes, std::size_t count)
    {
        Packet* packet = CreatePacket(static_cast<std::uint32_t>(count));
        packet->playerId = user;
        // With a count of zero the source pointer may be null, and memcpy must not be given null
        // even for no bytes.
        if (count > 0)
            std::memcpy(packet->data, bytes, count);
        lines.push_back(packet);
    }
    // Leaves the count of outstanding packets alone, because these were never handed out.
    void DropWaitingLines()
    {
        for (Packet* packet : lines)
            ::DeallocatePacket(packet);
        lines.clear();
    }

    // Everything sent so far, joined, and forgotten.
    std::string Take()
    {
        std::string all;
        for (const Sent& s : sent)
            all += s.text;
        sent.clear();
        return all;
    }
    // Keeps each Send as its own string, for tests that care how a reply is divided up.
    std::vector<std::string> TakePieces()
    {
        std::vector<std::string> pieces;
        for (const Sent& s : sent)
            pieces.push_back(s.text);
        sent.clear();
        return pieces;
    }

    std::deque<Packet*> lines;
    std::deque<PlayerID> newUsers;
    std::deque<PlayerID> lostUsers;
    std::vector<Sent> sent;
    std::vector<PlayerID> closed;
    // Not owned. Null means that this transport brings no parser of its own.
    Net::CommandParserInterface* ownParser = nullptr;
    std::function<void()> onSend; // runs in the sending thread
    std::uint16_t startedPort = 0;
    bool startedAsServer = false;
    int starts = 0;
    int stops = 0;
    int outstanding = 0;

private:
    static PlayerID Pop(std::deque<PlayerID>& queue)
    {
        // The unassigned ID tells the server that nobody is waiting, so a poll can be repeated
        // freely.
        if (queue.empty())
            return UNASSIGNED_PLAYER_ID;
        const PlayerID user = queue.front();
        queue.pop_front();
        return user;
    }
};

inline PlayerID ConsoleUser(std::uint16_t port)
{
    // The address is the same for all users; tests tell them apart by port.
    return PlayerID{0x0100007Fu, port};
}
