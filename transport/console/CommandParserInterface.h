// The base of console command parsers and the record of one registered command.
#pragma once
#include "DS_OrderedList.h"
#include "PlayerID.h"

#include <cstdint>

namespace Net {

class TransportInterface;

// One registered command. The texts are not copied: they must outlive the parser.
struct CommandRecord {
    const char* name;
    const char* help;
    std::uint8_t parameterCount;
};

// A command that takes any number of parameters.
inline constexpr std::uint8_t ANY_PARAMETER_COUNT = 255;

int CompareCommandNames(const char* const& name, const CommandRecord& record);

// A named set of console commands. A parser registers its commands in its constructor; the
// console server calls the hooks and handles its lines in one thread.
class CommandParserInterface {
public:
    CommandParserInterface() = default;
    CommandParserInterface(const CommandParserInterface&) = delete;
    CommandParserInterface& operator=(const CommandParserInterface&) = delete;
    virtual ~CommandParserInterface();

    virtual const char* ParserName() const = 0;
    virtual void OnConsoleConnected(PlayerID user, TransportInterface* transport);
    virtual void OnConsoleDisconnected(PlayerID user, TransportInterface* transport);
    virtual void SendParserHelp(TransportInterface* transport, PlayerID user) = 0;
    // command is the registered spelling; parameters holds numParameters words (the words after
    // the command); line is the whole line as the user sent it.
    virtual bool ExecuteCommand(const char* command, unsigned numParameters, char** parameters,
                                TransportInterface* transport, PlayerID user, const char* line) = 0;
    virtual void OnTransportChanged(TransportInterface* transport);
    // Case-insensitive lookup; on a hit the record (with the registered spelling) goes to out.
    virtual bool FindCommand(const char* name, CommandRecord* out) const;
    // The command names in table order, ", " between them, then CR LF; each piece its own Send.
    virtual void SendCommandNames(TransportInterface* transport, PlayerID user);
    // A name already present in any case keeps its first registration.
    virtual void AddCommand(std::uint8_t parameterCount, const char* name, const char* help);
    virtual void ReplyResult(bool result, const char* command, TransportInterface* transport, PlayerID user);
    virtual void ReplyResult(const char* result, const char* command, TransportInterface* transport,
                             PlayerID user);
    virtual void ReplyResult(PlayerID result, const char* command, TransportInterface* transport, PlayerID user);
    virtual void ReplyResult(int result, const char* command, TransportInterface* transport, PlayerID user);
    // For commands without a result.
    virtual void ReplyResult(const char* command, TransportInterface* transport, PlayerID user);
    // A parameter the command cannot take: says so with the command's usage line.
    void ReplyInvalidParameter(const char* command, TransportInterface* transport, PlayerID user) const;
    // Called by the console server at the end of each of its updates, in its thread.
    virtual void OnConsoleUpdate(TransportInterface* transport);

    // Splits line in place: bytes equal to delimiter (outside toggled stretches), CR, LF and the
    // toggle become NUL, and each remaining run of bytes is one parameter. At most
    // listLength - 1 parameters are stored and the entry behind the last is null.
    static void ParseConsoleString(char* line, char delimiter, char toggle, unsigned* numParameters,
                                   char** parameterList, unsigned listLength);
    // address is the number BinaryAddress holds, port the low 16 bits of port.
    static PlayerID MakePlayerID(int address, int port);

    unsigned CommandCount() const { return commandList.Size(); }
    const CommandRecord& CommandAt(unsigned index) const { return commandList[index]; }

private:
    DataStructures::OrderedList<const char*, CommandRecord, CompareCommandNames> commandList;
};

} // namespace Net
