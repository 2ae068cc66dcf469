// The console commands of the peer-based console transport: its password.
#pragma once
#include "CommandParserInterface.h"

namespace Net {

// The console transport's own commands: set, clear and show the password that console clients
// must give when they connect.
class NetTransportCommandParser : public CommandParserInterface {
public:
    NetTransportCommandParser();
    ~NetTransportCommandParser() override;

    const char* ParserName() const override;
    void SendParserHelp(TransportInterface* transport, PlayerID user) override;
    // Acts on the transport the line came through, which must be the one that owns this parser.
    bool ExecuteCommand(const char* command, unsigned numParameters, char** parameters, TransportInterface* transport,
                        PlayerID user, const char* line) override;
};

} // namespace Net
