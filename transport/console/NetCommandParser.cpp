// NetCommandParser: the table of peer operations and the parsing of their typed parameters.
#include "NetCommandParser.h"

#include "NetPeer.h"
#include "NetPeerInterface.h"
#include "TransportInterface.h"

#include <climits>
#include <cstdlib>
#include <cstring>

namespace Net {

// One command being run: what it acts on, its words and where the answer goes.
struct NetCommandParser::Call {
    // The first five fields are filled by position in ExecuteCommand's braces, so their order here
    // and the order there must change together.
    NetCommandParser& parser;
    NetPeerInterface& peer;
    const char* command;
    // Holds at least as many words as the row's parameterCount, because ExecuteCommand checks that
    // before building the Call. An accessor indexes it without a check of its own, so a handler
    // may only use indices below that count.
    char** p; // p[0] is the first parameter
    TransportInterface* transport;
    PlayerID user;

    // The decimal number a word begins with; 0 when there is none. Out-of-range numbers stop at
    // the int limits rather than wrapping unpredictably.
    int Int(unsigned i) const
    {
        // strtol skips leading blanks, takes a sign and stops at the first character that is not a
        // digit, so "12abc" gives 12 and "abc" gives 0.
        const long value = std::strtol(p[i], nullptr, 10);
        // Where long is 64 bits wide, strtol can return values an int cannot hold, so they are
        // clamped before the cast: 99999999999 becomes 2147483647.
        return static_cast<int>(value < INT_MIN ? INT_MIN : (value > INT_MAX ? INT_MAX : value));
    }
    // Only the low 16 bits survive the cast, because Int clamps to the int range and not to this
    // one: 70000 becomes 4464.
    std::uint16_t U16(unsigned i) const { return static_cast<std::uint16_t>(Int(i)); }
    // Keeps the low 8 bits in the same way, so 256 becomes 0.
    std::uint8_t U8(unsigned i) const { return static_cast<std::uint8_t>(Int(i)); }
    // Only numbers count: "1" is true, while "true" has no leading digits, reads as 0 and is
    // therefore false.
    bool Bool(unsigned i) const { return Int(i) != 0; }
    // Takes two words, the binary address at i and the port at i + 1, so a row with an id must
    // count two parameters for it. ListConnections prints both as int, negative addresses
    // included, and Int reads the same numbers back.
    PlayerID Id(unsigned i) const { return MakePlayerID(Int(i), Int(i + 1)); }

    // For operations without a result. The other overloads are chosen by the type the peer method
    // returns, so a handler can pass the result straight in and the matching ReplyResult formats
    // it.
    void Reply() { parser.ReplyResult(command, transport, user); }
    void Reply(bool result) { parser.ReplyResult(result, command, transport, user); }
    void Reply(int result) { parser.ReplyResult(result, command, transport, user); }
    void Reply(const char* result) { parser.ReplyResult(result, command, transport, user); }
    void Reply(PlayerID result) { parser.ReplyResult(result, command, transport, user); }

    // A length typed for the word p[word]: it may not reach past the word's own bytes and its NUL,
    // nor past what the peer accepts. Anything else is refused here, with the usage line.
    bool LengthFits(unsigned word, unsigned lengthWord, int peerLimit, int* length)
    {
        // For the word "abc" there are 4 bytes available: 4 sends the text with its NUL, 3 sends
        // it without, and 5 is refused.
        const int typed = Int(lengthWord);
        const std::size_t available = std::strlen(p[word]) + 1;
        if (typed < 0 || static_cast<std::size_t>(typed) > available || typed > peerLimit) {
            // The user is answered here, so a handler that gets false must return without replying
            // again. The output length is written only on success.
            parser.ReplyInvalidParameter(command, transport, user);
            return false;
        }
        *length = typed;
        return true;
    }
};

namespace {

using Call = NetCommandParser::Call;

// What the peer accepts: the offline ping response stays below 400 bytes, an advertisement's data
// at most 400, a password at most NetPeer::kMaxPasswordBytes.
constexpr int kMaxOfflinePingResponseBytes = 399;
constexpr int kMaxAdvertisementBytes = 400;
constexpr int kMaxPasswordBytes = NetPeer::kMaxPasswordBytes;
// Capacity of the array in ListConnections; a peer with more connections has only the first 32
// shown.
constexpr int kMaxListedSystems = 32;

// Prints the index, dotted address and raw id of each listed system. The raw id is what the
// commands taking a PlayerID expect as their two words. A failed call and an empty list get
// different messages.
void ListConnections(Call& c)
{
    PlayerID systems[kMaxListedSystems];
    // Goes in as the room in the array and comes back as the number of systems, so it has to be
    // set before the call.
    std::uint16_t count = kMaxListedSystems;
    if (!c.peer.GetConnectionList(systems, &count)) {
        c.transport->Send(c.user, "GetConnectionList() returned false.\r\n");
        return;
    }
    if (count == 0) {
        c.transport->Send(c.user, "GetConnectionList() returned no systems connected.\r\n");
        return;
    }
    c.transport->Send(c.user, "GetConnectionList() returned:\r\n");
    // The second bound keeps the loop inside the array whatever count the peer reports.
    for (int i = 0; i < count && i < kMaxListedSystems; ++i)
        c.transport->Send(c.user, "%i %s %i:%i\r\n", i, c.peer.PlayerIDToDottedIP(systems[i]),
                          static_cast<int>(systems[i].BinaryAddress), static_cast<int>(systems[i].Port));
}

void AddressToPlayerID(Call& c)
{
    // Starts as unassigned so that, if the peer leaves it untouched, the lookup is reported as
    // failed instead of printing an indeterminate id.
    PlayerID id = UNASSIGNED_PLAYER_ID;
    c.peer.IPToPlayerID(c.p[0], c.U16(1), &id);
    if (id == UNASSIGNED_PLAYER_ID)
        c.transport->Send(c.user, "IPToPlayerID(): UNASSIGNED_PLAYER_ID.\r\n");
    else
        c.transport->Send(c.user, "IPToPlayerID(): %s %i:%i\r\n", c.peer.PlayerIDToDottedIP(id),
                          static_cast<int>(id.BinaryAddress), static_cast<int>(id.Port));
}

// Replies with the password as text, or with the number 0 when the peer reports a length of zero.
void ShowIncomingPassword(Call& c)
{
    char password[256];
    // One less than the buffer, which leaves index 255 free for the NUL.
    int length = 255;
    c.peer.GetIncomingPassword(password, &length);
    // The length is used as an index next, so it is forced into 0 to 255 first.
    length = length < 0 ? 0 : (length > 255 ? 255 : length);
    password[length] = '\0';
    if (length != 0)
        c.Reply(static_cast<const char*>(password));
    else
        c.Reply(0);
}

// One console command. The constructor registers the first three fields with the base class, and
// ExecuteCommand finds the row again by name and calls run.
struct CommandRow {
    const char* name;
    // Counts words, not C++ arguments: a PlayerID takes two, so CloseConnection has 4 for its
    // three arguments. It must exceed the highest index the handler reads, since it is the only
    // check before p is indexed.
    std::uint8_t parameterCount;
    const char* help;
    // A plain function pointer, so the lambdas in the table cannot capture; what they need comes
    // in through the Call.
    NetCommandParser::Handler run;
};

// Adding a row is enough to add a command, since both registration and dispatch walk this table.
// Names must be unique, because dispatch stops at the first match; that is why the two forms of
// Ping are called Ping1 and Ping2.
const CommandRow kCommands[] = {
    {"Initialize", 4,
     "( unsigned short maxConnections, unsigned short localPort, int _threadSleepTimer, const char *forceHostAddress );",
     [](Call& c) { c.Reply(c.peer.Initialize(c.U16(0), c.U16(1), c.Int(2), c.p[3])); }},
    {"InitializeSecurity", 0, "();",
     [](Call& c) {
         // With no keys passed the peer makes its own, as it does for NetTransport::Start.
         c.peer.InitializeSecurity(nullptr, nullptr, nullptr, nullptr);
         c.Reply();
     }},
    {"DisableSecurity", 0, "( void );",
     [](Call& c) {
         c.peer.DisableSecurity();
         c.Reply();
     }},
    {"SetMaximumIncomingConnections", 1, "( unsigned short numberAllowed );",
     [](Call& c) {
         c.peer.SetMaximumIncomingConnections(c.U16(0));
         c.Reply();
     }},
    {"GetMaximumIncomingConnections", 0, "( void ) const;",
     [](Call& c) { c.Reply(static_cast<int>(c.peer.GetMaximumIncomingConnections())); }},
    {"Connect", 4, "( const char* host, unsigned short remotePort, char* passwordData, int passwordDataLength );",
     [](Call& c) {
         int length = 0;
         // A password must match in length too. NetTransport stores its password with the NUL, so
         // reaching a console whose password is "abc" takes a length of 4. When the length is
         // refused, no connection is attempted.
         if (c.LengthFits(2, 3, kMaxPasswordBytes, &length))
             c.Reply(c.peer.Connect(c.p[0], c.U16(1), c.p[2], length));
     }},
    {"Disconnect", 2, "( unsigned int blockDuration, unsigned char orderingChannel=0 );",
     [](Call& c) {
         // The duration goes through Int, so the largest positive value that can be typed is
         // 2147483647.
         c.peer.Disconnect(static_cast<std::uint32_t>(c.Int(0)), c.U8(1));
         c.Reply();
     }},
    {"IsActive", 0, "( void ) const;", [](Call& c) { c.Reply(c.peer.IsActive()); }},
    {"GetConnectionList", 0, "() const;", ListConnections},
    {"CloseConnection", 4,
     "( const PlayerID target, bool sendDisconnectionNotification, unsigned char orderingChannel=0 );",
     [](Call& c) {
         c.peer.CloseConnection(c.Id(0), c.Bool(2), c.U8(3));
         c.Reply();
     }},
    {"GetIndexFromPlayerID", 2, "( const PlayerID playerId );",
     [](Call& c) { c.Reply(c.peer.GetIndexFromPlayerID(c.Id(0))); }},
    {"GetPlayerIDFromIndex", 1, "( int index );", [](Call& c) { c.Reply(c.peer.GetPlayerIDFromIndex(c.Int(0))); }},
    {"AddToBanList", 2, "( const char *IP, NetTime milliseconds=0 );",
     [](Call& c) {
         // The cast turns a negative number into a large unsigned one: -1 becomes 4294967295
         // milliseconds.
         c.peer.AddToBanList(c.p[0], static_cast<std::uint32_t>(c.Int(1)));
         c.Reply();
     }},
    {"RemoveFromBanList", 1, "( const char *IP );",
     [](Call& c) {
         c.peer.RemoveFromBanList(c.p[0]);
         c.Reply();
     }},
    {"ClearBanList", 0, "( void );",
     [](Call& c) {
         c.peer.ClearBanList();
         c.Reply();
     }},
    {"IsBanned", 1, "( const char *IP );", [](Call& c) { c.Reply(c.peer.IsBanned(c.p[0])); }},
    {"Ping1", 2, "( const PlayerID target );",
     [](Call& c) {
         c.peer.Ping(c.Id(0));
         c.Reply();
     }},
    {"Ping2", 3, "( const char* host, unsigned short remotePort, bool onlyReplyOnAcceptingConnections );",
     [](Call& c) {
         c.peer.Ping(c.p[0], c.U16(1), c.Bool(2));
         c.Reply();
     }},
    {"GetAveragePing", 2, "( const PlayerID playerId );", [](Call& c) { c.Reply(c.peer.GetAveragePing(c.Id(0))); }},
    {"GetLastPing", 2, "( const PlayerID playerId ) const;", [](Call& c) { c.Reply(c.peer.GetLastPing(c.Id(0))); }},
    {"GetLowestPing", 2, "( const PlayerID playerId ) const;",
     [](Call& c) { c.Reply(c.peer.GetLowestPing(c.Id(0))); }},
    {"SetOccasionalPing", 1, "( bool doPing );",
     [](Call& c) {
         c.peer.SetOccasionalPing(c.Bool(0));
         c.Reply();
     }},
    {"SetOfflinePingResponse", 2, "( const char *data, const unsigned int length );",
     [](Call& c) {
         int length = 0;
         // The limit is 399 rather than 400 because the response has to stay below 400 bytes.
         if (!c.LengthFits(0, 1, kMaxOfflinePingResponseBytes, &length))
             return;
         c.peer.SetOfflinePingResponse(c.p[0], static_cast<std::uint32_t>(length));
         c.Reply();
     }},
    {"GetInternalID", 0, "( void ) const;", [](Call& c) { c.Reply(c.peer.GetInternalID()); }},
    {"GetExternalID", 2, "( const PlayerID target ) const;", [](Call& c) { c.Reply(c.peer.GetExternalID(c.Id(0))); }},
    {"SetTimeoutTime", 3, "( NetTime timeMS, const PlayerID target );",
     [](Call& c) {
         // The time is word 0, so the id starts at word 1 and its port is word 2.
         c.peer.SetTimeoutTime(static_cast<std::uint32_t>(c.Int(0)), c.Id(1));
         c.Reply();
     }},
    {"SetMTUSize", 1, "( int size );", [](Call& c) { c.Reply(c.peer.SetMTUSize(c.Int(0))); }},
    {"GetMTUSize", 0, "( void ) const;", [](Call& c) { c.Reply(c.peer.GetMTUSize()); }},
    {"GetNumberOfAddresses", 0, "( void );",
     [](Call& c) { c.Reply(static_cast<int>(c.peer.GetNumberOfAddresses())); }},
    {"PlayerIDToDottedIP", 2, "( const PlayerID playerId ) const;",
     [](Call& c) { c.Reply(c.peer.PlayerIDToDottedIP(c.Id(0))); }},
    {"IPToPlayerID", 2, "( const char* host, unsigned short remotePort );", AddressToPlayerID},
    {"GetLocalIP", 1, "( unsigned int index );",
     [](Call& c) { c.Reply(c.peer.GetLocalIP(static_cast<unsigned>(c.Int(0)))); }},
    {"AllowConnectionResponseIPMigration", 1, "( bool allow );",
     [](Call& c) {
         c.peer.AllowConnectionResponseIPMigration(c.Bool(0));
         c.Reply();
     }},
    {"AdvertiseSystem", 4, "( const char *host, unsigned short remotePort, const char *data, int dataLength );",
     [](Call& c) {
         int length = 0;
         if (!c.LengthFits(2, 3, kMaxAdvertisementBytes, &length))
             return;
         c.peer.AdvertiseSystem(c.p[0], c.U16(1), c.p[2], length);
         c.Reply();
     }},
    {"SetIncomingPassword", 2, "( const char* passwordData, int passwordDataLength );",
     [](Call& c) {
         int length = 0;
         if (!c.LengthFits(0, 1, kMaxPasswordBytes, &length))
             return;
         c.peer.SetIncomingPassword(c.p[0], length);
         c.Reply();
     }},
    {"GetIncomingPassword", 0, "( void );", ShowIncomingPassword},
    {"ApplyNetworkSimulator", 3,
     "( double maxSendBPS, unsigned short minExtraPing, unsigned short extraPingVariance);",
     [](Call& c) {
         // The bandwidth is a double and is read with atof, so it keeps a fraction that Int would
         // cut off; a word without a number gives 0.
         c.peer.ApplyNetworkSimulator(std::atof(c.p[0]), c.U16(1), c.U16(2));
         c.Reply();
     }},
    {"IsNetworkSimulatorActive", 0, "( void );", [](Call& c) { c.Reply(c.peer.IsNetworkSimulatorActive()); }},
};

} // namespace

NetCommandParser::NetCommandParser()
{
    // Uses the same table as ExecuteCommand, so the registered names and counts cannot drift from
    // the handlers. The names and help texts are string literals and stay valid for the whole run.
    for (const CommandRow& row : kCommands)
        AddCommand(row.parameterCount, row.name, row.help);
}

NetCommandParser::~NetCommandParser() = default;

// Null makes the parser inactive again: ExecuteCommand then returns false and SendParserHelp says
// what to call. Commands already run are unaffected, since a Call takes the peer only for its own
// duration.
void NetCommandParser::SetNetPeerInterface(NetPeerInterface* newPeer)
{
    peer = newPeer;
}

const char* NetCommandParser::ParserName() const
{
    return "Net";
}

void NetCommandParser::SendParserHelp(TransportInterface* transport, PlayerID user)
{
    if (!peer) {
        transport->Send(user, "Parser not active.  Call SetNetPeerInterface.\r\n");
        return;
    }
    transport->Send(user, "The Net parser provides mirror functions to NetPeer\r\n");
    transport->Send(user, "PlayerIDs take two parameters: send <BinaryAddress> <Port>.\r\n");
    transport->Send(user, "For bool, send 1 or 0.\r\n");
}

// Returns false only when there is no peer. An unknown name or too few words still returns true,
// with nothing run and nothing sent.
bool NetCommandParser::ExecuteCommand(const char* command, unsigned numParameters, char** parameters,
                                      TransportInterface* transport, PlayerID user, const char*)
{
    if (!peer)
        return false;
    for (const CommandRow& row : kCommands) {
        // The comparison is case-sensitive, so "connect" does not find "Connect".
        if (std::strcmp(row.name, command) != 0)
            continue;
        // The console server checks the count; a direct caller with too few words gets nothing run.
        if (numParameters < row.parameterCount)
            return true;
        // The Call lives on the stack and refers to the caller's words, so a handler must not keep
        // it or its pointers after returning.
        Call call{*this, *peer, row.name, parameters, transport, user};
        row.run(call);
        return true;
    }
    return true;
}

} // namespace Net
