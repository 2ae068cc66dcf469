// NetTransportCommandParser: setting, clearing and showing the console password.
#include "NetTransportCommandParser.h"

#include "NetTransport.h"

#include <cstring>

namespace Net {

// Registers the three password commands. The names must match the strings ExecuteCommand compares,
// and the first argument is the number of words each command takes.
NetTransportCommandParser::NetTransportCommandParser()
{
    AddCommand(1, "SetPassword", "Changes the console password to whatever.");
    AddCommand(0, "ClearPassword", "Removes the console passwords.");
    AddCommand(0, "GetPassword", "Gets the console password.");
}

NetTransportCommandParser::~NetTransportCommandParser() = default;

const char* NetTransportCommandParser::ParserName() const
{
    return "NetTransport";
}

void NetTransportCommandParser::SendParserHelp(TransportInterface* transport, PlayerID user)
{
    transport->Send(user, "Provides a secure connection between your console\r\n");
    transport->Send(user, "and the console server.  Used to modify the console password.\r\n");
}

// Returns true on every path, including a foreign transport or an unknown command, where nothing
// is sent.
bool NetTransportCommandParser::ExecuteCommand(const char* command, unsigned numParameters, char** parameters,
                                               TransportInterface* transport, PlayerID user, const char*)
{
    // Only the transport that owns this parser is known to be a NetTransport.
    if (!transport || transport->GetOwnCommandParser() != this)
        return true;
    // The cast relies on the check above: NetTransport returns the address of its own member
    // parser, so a match identifies the owning object.
    NetTransport* owner = static_cast<NetTransport*>(transport);

    if (std::strcmp(command, "SetPassword") == 0 && numParameters >= 1) {
        // The peer may refuse a password as too long; the old one then stays and the user gets the
        // invalid parameter reply.
        if (owner->SetPassword(parameters[0]))
            transport->Send(user, "Password changed to %s\r\n", parameters[0]);
        else
            ReplyInvalidParameter(command, transport, user);
    } else if (std::strcmp(command, "ClearPassword") == 0) {
        // Null, not an empty string, is what makes SetPassword clear the password.
        owner->SetPassword(nullptr);
        transport->Send(user, "Password cleared\r\n");
    } else if (std::strcmp(command, "GetPassword") == 0) {
        // Points into the transport's own buffer, so it is used before anything calls GetPassword
        // again.
        const char* password = owner->GetPassword();
        if (password[0] != '\0')
            transport->Send(user, "Password is %s\r\n", password);
        else
            transport->Send(user, "No password is set.\r\n");
    }
    return true;
}

} // namespace Net
