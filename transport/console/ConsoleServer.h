// The remote command console server: one transport and any number of command parsers.
#pragma once
#include "DS_List.h"
#include "PlayerID.h"

#include <cstdint>

namespace Net {

class CommandParserInterface;
class TransportInterface;
struct CommandRecord;

// The remote command console: one transport, any number of parsers. Greets users, tells the
// parsers who comes and goes, answers "help" and "quit" and hands every other line to the
// parser that owns its command. Everything runs in the thread that calls Update.
class ConsoleServer {
public:
    // Lines are cut to this many characters.
    static constexpr unsigned kMaxLineLength = 511;
    // Room for the parameters of one line, the last entry being the end mark.
    static constexpr unsigned kParameterListLength = 20;

    ConsoleServer();
    ~ConsoleServer();
    ConsoleServer(const ConsoleServer&) = delete;
    ConsoleServer& operator=(const ConsoleServer&) = delete;

    // Stops the old transport (dropping its own parser), starts the new one in server mode on
    // port and adds its own parser. Null is ignored. The transport is not owned. False when the
    // transport could not start (it cannot listen there); it is set all the same.
    bool SetTransport(TransportInterface* transport, std::uint16_t port);
    // Parsers are not owned. Two parsers of one name are a programming error.
    void AddCommandParser(CommandParserInterface* parser);
    void RemoveCommandParser(CommandParserInterface* parser);
    // Handles what the transport received. A transport must be set.
    void Update();
    void SendParserList(PlayerID user);

private:
    void HandleLine(PlayerID user, const unsigned char* data, std::uint32_t length);
    void SendInstructions(PlayerID user);
    void SendHelpTopic(PlayerID user, const char* topic);
    void RunCommand(CommandParserInterface* parser, const CommandRecord& command, unsigned numParameters,
                    char** parameters, PlayerID user, const char* line);

    TransportInterface* transport = nullptr;
    DataStructures::List<CommandParserInterface*> parsers;
};

} // namespace Net
