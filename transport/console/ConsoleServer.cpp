// The console server: accepts lines from a transport, dispatches them to the command parsers by
// prefix and sends back their replies.
#include "ConsoleServer.h"

#include "CommandParserInterface.h"
#include "NetAssert.h"
#include "TransportInterface.h"

#include <strings.h>

#include <cstdlib>
#include <cstring>

namespace Net {

// Runs a text console over one transport. Each Update announces a new and a lost user to the
// parsers, answers the waiting lines, then gives every parser its turn. A line is copied, split
// into words and treated as help, quit or a command, which goes to one named parser or to each
// parser that knows it. The transport and the parsers are held as plain pointers and must outlive
// their use here. SetTransport has to come before Update and SendParserList.
ConsoleServer::ConsoleServer() = default;

ConsoleServer::~ConsoleServer() = default;

bool ConsoleServer::SetTransport(TransportInterface* newTransport, std::uint16_t port)
{
    if (!newTransport)
        return false;
    if (transport) {
        // Must run while transport still points at the old one, since its own parser is reached
        // through it. Setting the same transport again stops and restarts it.
        RemoveCommandParser(transport->GetOwnCommandParser());
        transport->Stop();
    }
    transport = newTransport;
    const bool started = transport->Start(port, true);
    // Parsers hear of the new transport even when it failed to start. Its own parser is added
    // after this loop and is told by AddCommandParser, so it is not told twice.
    for (unsigned i = 0; i < parsers.Size(); ++i)
        parsers[i]->OnTransportChanged(transport);
    AddCommandParser(transport->GetOwnCommandParser());
    return started;
}

void ConsoleServer::AddCommandParser(CommandParserInterface* parser)
{
    if (!parser)
        return;
    for (unsigned i = 0; i < parsers.Size(); ++i) {
        // The same parser added again changes nothing. This test comes before the name check,
        // which would otherwise trip over the parser's own name.
        if (parsers[i] == parser)
            return;
        NET_ASSERT(strcasecmp(parsers[i]->ParserName(), parser->ParserName()) != 0);
    }
    parsers.Insert(parser);
    // A parser added before there is a transport is told later, by SetTransport.
    if (transport)
        parser->OnTransportChanged(transport);
}

void ConsoleServer::RemoveCommandParser(CommandParserInterface* parser)
{
    if (!parser)
        return;
    // Removal changes the numbers users type: with A, B and C installed, removing A leaves C as 1
    // and B as 2.
    for (unsigned i = 0; i < parsers.Size(); ++i) {
        if (parsers[i] == parser) {
            // The last parser takes its place.
            parsers[i] = parsers[parsers.Size() - 1];
            parsers.RemoveAtIndex(parsers.Size() - 1);
            return;
        }
    }
}

void ConsoleServer::SendParserList(PlayerID user)
{
    transport->Send(user, "INSTALLED PARSERS:\r\n");
    for (unsigned i = 0; i < parsers.Size(); ++i)
        transport->Send(user, "%i. %s\r\n", static_cast<int>(i + 1), parsers[i]->ParserName());
}

void ConsoleServer::Update()
{
    NET_ASSERT(transport != nullptr);
    // Received before the polls but handled after them, so a user reported as connected in this
    // update is greeted before any line is answered.
    Packet* packet = transport->Receive();

    // One new and one lost connection are taken per update; further ones wait for later calls.
    const PlayerID connected = transport->PollNewConnection();
    if (connected != UNASSIGNED_PLAYER_ID) {
        for (unsigned i = 0; i < parsers.Size(); ++i)
            parsers[i]->OnConsoleConnected(connected, transport);
        transport->Send(connected, "Connected to remote command console.\r\nType 'help' for help.\r\n");
        SendParserList(connected);
    }

    const PlayerID lost = transport->PollLostConnection();
    if (lost != UNASSIGNED_PLAYER_ID) {
        for (unsigned i = 0; i < parsers.Size(); ++i)
            parsers[i]->OnConsoleDisconnected(lost, transport);
    }

    while (packet) {
        // The line is read straight from the packet, so the packet is given back only afterwards.
        HandleLine(packet->playerId, packet->data, packet->length);
        transport->DeallocatePacket(packet);
        packet = transport->Receive();
    }

    for (unsigned i = 0; i < parsers.Size(); ++i)
        parsers[i]->OnConsoleUpdate(transport);
}

void ConsoleServer::SendInstructions(PlayerID user)
{
    static const char* const kInstructions[] = {
        "\r\nINSTRUCTIONS:\r\n",
        "Enter commands on your keyboard, using spaces to delineate parameters.\r\n",
        "You can use quotation marks to toggle space delineation.\r\n",
        "You can connect multiple times from the same computer.\r\n",
        "You can direct commands to a parser by prefixing the parser name or number.\r\n",
        "COMMANDS:\r\n",
        "help                                        Show this display.\r\n",
        "help <ParserName>                           Show help on a particular parser.\r\n",
        "help <CommandName>                          Show help on a particular command.\r\n",
        "quit                                        Disconnects from the server.\r\n",
        "[<ParserName>]   <Command> [<Parameters>]   Execute a command\r\n",
        "[<ParserNumber>] <Command> [<Parameters>]   Execute a command\r\n",
    };
    for (const char* line : kInstructions)
        transport->Send(user, "%s", line);
    SendParserList(user);
}

// Parser names are tried before command names, so a parser hides a command of the same name. Among
// commands, the first parser that knows the topic answers alone.
void ConsoleServer::SendHelpTopic(PlayerID user, const char* topic)
{
    for (unsigned i = 0; i < parsers.Size(); ++i) {
        if (strcasecmp(parsers[i]->ParserName(), topic) == 0) {
            parsers[i]->SendParserHelp(transport, user);
            transport->Send(user, "COMMAND LIST:\r\n");
            parsers[i]->SendCommandNames(transport, user);
            transport->Send(user, "\r\n");
            return;
        }
    }
    for (unsigned i = 0; i < parsers.Size(); ++i) {
        CommandRecord command{};
        if (parsers[i]->FindCommand(topic, &command)) {
            if (command.parameterCount == ANY_PARAMETER_COUNT)
                transport->Send(user, "(Variable parms): %s %s\r\n", command.name, command.help);
            else
                transport->Send(user, "(%i parms): %s %s\r\n", static_cast<int>(command.parameterCount), command.name,
                                command.help);
            return;
        }
    }
    transport->Send(user, "Unknown help topic: %s.\r\n", topic);
}

void ConsoleServer::RunCommand(CommandParserInterface* parser, const CommandRecord& command, unsigned numParameters,
                               char** parameters, PlayerID user, const char* line)
{
    // The count must match exactly unless the command takes any number. A command of 2 parameters
    // given 3 is not run; the user gets its usage instead.
    if (command.parameterCount == ANY_PARAMETER_COUNT || command.parameterCount == numParameters)
        parser->ExecuteCommand(command.name, numParameters, parameters, transport, user, line);
    else
        transport->Send(user, "Invalid parameter count.\r\n(%i parms): %s %s\r\n",
                        static_cast<int>(command.parameterCount), command.name, command.help);
}

void ConsoleServer::HandleLine(PlayerID user, const unsigned char* data, std::uint32_t length)
{
    // The whole line, cut at the first NUL or kMaxLineLength characters, never read past the
    // packet's length.
    char line[kMaxLineLength + 1];
    std::uint32_t copied = 0;
    while (data && copied < length && copied < kMaxLineLength && data[copied] != '\0') {
        line[copied] = static_cast<char>(data[copied]);
        ++copied;
    }
    line[copied] = '\0';

    char words[kMaxLineLength + 1];
    // Splitting writes NULs into its buffer, so it works on a copy and line stays whole for
    // ExecuteCommand. The extra byte is the terminator.
    std::memcpy(words, line, copied + 1);
    char* parameters[kParameterListLength];
    unsigned n = 0;
    CommandParserInterface::ParseConsoleString(words, ' ', '"', &n, parameters, kParameterListLength);
    if (n == 0)
        return;

    // With three or more words, help is no longer special and is looked up like any command; the
    // same holds for quit with any parameter.
    if (strcasecmp(parameters[0], "help") == 0 && n <= 2) {
        if (n == 1)
            SendInstructions(user);
        else
            SendHelpTopic(user, parameters[1]);
        return;
    }
    if (strcasecmp(parameters[0], "quit") == 0 && n == 1) {
        // Sent before the close, while the user still has a connection to receive it.
        transport->Send(user, "Goodbye!");
        transport->CloseConnection(user);
        return;
    }

    bool found = false;
    bool allParsers = true;
    bool failed = false;
    // The value parsers.Size() means that no parser was named.
    unsigned named = parsers.Size();
    // A single word cannot be a prefix, since no command would follow it, so it goes straight to
    // the search through all parsers.
    if (n > 1) {
        if (parameters[0][0] >= '0' && parameters[0][0] <= '9') {
            // Users count from 1 as in the parser list: 2 selects parsers[1], and 0 becomes -1 and
            // is refused. strtol stops at the first non-digit, so 2abc also selects parsers[1].
            const long index = std::strtol(parameters[0], nullptr, 10) - 1;
            if (index < 0 || static_cast<unsigned long>(index) >= parsers.Size()) {
                transport->Send(user, "Invalid index.\r\n");
                failed = true;
            } else {
                named = static_cast<unsigned>(index);
            }
        } else {
            for (unsigned i = 0; i < parsers.Size(); ++i) {
                if (strcasecmp(parsers[i]->ParserName(), parameters[0]) == 0) {
                    named = i;
                    break;
                }
            }
        }
        if (!failed && named < parsers.Size()) {
            // Once a parser is named the others are not asked, even if it does not know the
            // command.
            allParsers = false;
            CommandRecord command{};
            if (parsers[named]->FindCommand(parameters[1], &command)) {
                found = true;
                // Parser name and command are left out of the parameters. With exactly two words
                // the count is 0 and the pointer rests on the null end mark.
                RunCommand(parsers[named], command, n - 2, parameters + 2, user, line);
            }
        }
    }
    if (!failed && allParsers) {
        // The loop does not stop at a hit: every parser that has the command runs it.
        for (unsigned i = 0; i < parsers.Size(); ++i) {
            CommandRecord command{};
            if (parsers[i]->FindCommand(parameters[0], &command)) {
                found = true;
                RunCommand(parsers[i], command, n - 1, parameters + 1, user, line);
            }
        }
    }
    // A command with a wrong parameter count still counts as found, so its usage reply is not
    // followed by this one. With no parsers installed nothing is sent.
    if (!found && parsers.Size() > 0)
        transport->Send(user, "Unknown command:  Type 'help' for help.\r\n");
}

} // namespace Net
