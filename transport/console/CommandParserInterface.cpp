// The default hooks of command parsers, command lookup and registration, result replies and
// splitting of console lines into words.
#include "CommandParserInterface.h"

#include "TransportInterface.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <strings.h>

#include <cstring>

namespace Net {

// Gives console parsers a table of commands, stock replies and a splitter for console lines.
// Registration and lookup go through one ordered list, and the comparison here orders it without
// regard to case, with strcasecmp's result reduced to -1, 0 or 1. Replies go out through the
// transport handed to each call, since the class keeps none. The four console hooks do nothing
// until a parser overrides them.
int CompareCommandNames(const char* const& name, const CommandRecord& record)
{
    const int result = strcasecmp(name, record.name);
    return result < 0 ? -1 : (result > 0 ? 1 : 0);
}

CommandParserInterface::~CommandParserInterface() = default;

void CommandParserInterface::OnConsoleConnected(PlayerID, TransportInterface*) {}

void CommandParserInterface::OnConsoleDisconnected(PlayerID, TransportInterface*) {}

void CommandParserInterface::OnTransportChanged(TransportInterface*) {}

void CommandParserInterface::OnConsoleUpdate(TransportInterface*) {}

bool CommandParserInterface::FindCommand(const char* name, CommandRecord* out) const
{
    if (!name)
        return false;
    bool found = false;
    const unsigned index = commandList.GetIndexFromKey(name, &found);
    // On a miss out stays untouched, so callers start from a zeroed record. A null out just asks
    // whether the name exists.
    if (found && out)
        *out = commandList[index];
    return found;
}

void CommandParserInterface::SendCommandNames(TransportInterface* transport, PlayerID user)
{
    if (commandList.Size() == 0) {
        transport->Send(user, "No registered commands\r\n");
        return;
    }
    for (unsigned i = 0; i < commandList.Size(); ++i) {
        if (i > 0)
            transport->Send(user, ", ");
        transport->Send(user, "%s", commandList[i].name);
    }
    transport->Send(user, "\r\n");
}

void CommandParserInterface::ReplyInvalidParameter(const char* command, TransportInterface* transport,
                                                   PlayerID user) const
{
    CommandRecord record{};
    FindCommand(command, &record);
    transport->Send(user, "Invalid parameter.\r\n(%i parms): %s %s\r\n", static_cast<int>(record.parameterCount),
                    record.name, record.help);
}

void CommandParserInterface::AddCommand(std::uint8_t parameterCount, const char* name, const char* help)
{
    NET_ASSERT(name != nullptr);
    // The record keeps the caller's pointers. A null help text becomes an empty one, so usage
    // lines can print it with %s.
    commandList.Insert(name, CommandRecord{name, help ? help : "", parameterCount});
}

void CommandParserInterface::ReplyResult(bool result, const char* command, TransportInterface* transport,
                                         PlayerID user)
{
    if (result)
        transport->Send(user, "%s returned true.\r\n", command);
    else
        transport->Send(user, "%s returned false.\r\n", command);
}

void CommandParserInterface::ReplyResult(const char* result, const char* command, TransportInterface* transport,
                                         PlayerID user)
{
    transport->Send(user, "%s returned %s.\r\n", command, result ? result : "");
}

void CommandParserInterface::ReplyResult(PlayerID result, const char* command, TransportInterface* transport,
                                         PlayerID user)
{
    in_addr address{};
    address.s_addr = result.BinaryAddress;
    char dotted[INET_ADDRSTRLEN] = {};
    inet_ntop(AF_INET, &address, dotted, sizeof dotted);
    transport->Send(user, "%s returned %s %i:%i\r\n", command, dotted, static_cast<int>(result.BinaryAddress),
                    static_cast<int>(result.Port));
}

void CommandParserInterface::ReplyResult(int result, const char* command, TransportInterface* transport,
                                         PlayerID user)
{
    transport->Send(user, "%s returned %i.\r\n", command, result);
}

void CommandParserInterface::ReplyResult(const char* command, TransportInterface* transport, PlayerID user)
{
    transport->Send(user, "Successfully called %s.\r\n", command);
}

// The first pass overwrites separators with NUL and the second collects the start of each
// remaining run. The stored pointers lead into line, which must outlive them. With a space and a
// quotation mark, say "a b" gives say and a b, while an empty pair of quotes gives no parameter.
void CommandParserInterface::ParseConsoleString(char* line, char delimiter, char toggle, unsigned* numParameters,
                                                char** parameterList, unsigned listLength)
{
    NET_ASSERT(line != nullptr && numParameters != nullptr && parameterList != nullptr && listLength > 0);
    // Measured before the first write, because strlen would afterwards stop at the first separator
    // turned to NUL.
    const std::size_t length = std::strlen(line);
    bool delimiting = true;
    for (std::size_t i = 0; i < length; ++i) {
        if (line[i] == delimiter && delimiting)
            line[i] = '\0';
        // Not subject to delimiting: a line end closes a word even inside a toggled stretch.
        if (line[i] == '\r' || line[i] == '\n')
            line[i] = '\0';
        if (line[i] == toggle) {
            line[i] = '\0';
            delimiting = !delimiting;
        }
    }

    unsigned count = 0;
    std::size_t i = 0;
    // One entry is held back for the null end mark: a list of 20 takes 19 words, and later words
    // are dropped.
    while (i < length && count + 1 < listLength) {
        if (line[i] == '\0') {
            ++i;
            continue;
        }
        parameterList[count++] = line + i;
        while (i < length && line[i] != '\0')
            ++i;
    }
    parameterList[count] = nullptr;
    *numParameters = count;
}

PlayerID CommandParserInterface::MakePlayerID(int address, int port)
{
    return PlayerID{static_cast<std::uint32_t>(address), static_cast<std::uint16_t>(port)};
}

} // namespace Net
