// The console commands that call the operations of a peer by name.
#pragma once
#include "CommandParserInterface.h"

namespace Net {

class NetPeerInterface;

// Lets a console user call the operations of a peer by name, with the parameters typed as words.
class NetCommandParser : public CommandParserInterface {
public:
    NetCommandParser();
    ~NetCommandParser() override;

    // The peer is not owned; the parser is inactive without one.
    void SetNetPeerInterface(NetPeerInterface* peer);

    const char* ParserName() const override;
    void SendParserHelp(TransportInterface* transport, PlayerID user) override;
    bool ExecuteCommand(const char* command, unsigned numParameters, char** parameters, TransportInterface* transport,
                        PlayerID user, const char* line) override;

    struct Call;
    using Handler = void (*)(Call& call);

private:
    NetPeerInterface* peer = nullptr;
};

} // namespace Net
