// The packet logger that writes into a console log channel.
#pragma once
#include "logger/PacketLogger.h"

#include <atomic>

namespace Net {

class LogCommandParser;

// Writes the packet lines into the "PacketConsoleLogger" channel of a log command parser, so
// console users subscribed to it watch the peer's traffic.
class PacketConsoleLogger final : public PacketLogger {
public:
    static constexpr const char* kChannel = "PacketConsoleLogger";

    PacketConsoleLogger() = default;
    ~PacketConsoleLogger() override { DetachFromPeers(); }

    void WriteLine(const char* text) override;
    // Adds the channel to the parser; a parser that has it already must not be given again.
    // The parser is not owned.
    void SetLogParser(LogCommandParser* parser);

private:
    // Set in the user's thread, read by the peer's update thread.
    std::atomic<LogCommandParser*> logParser{nullptr};
};

} // namespace Net
