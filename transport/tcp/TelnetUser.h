// The line editor of one telnet user.
#pragma once
#include "PlayerID.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace Net {

// One telnet user's line editor. Blocks from the user's client go in; what to echo and the
// completed lines come out. Telnet command sequences and terminal escape sequences are skipped
// byte by byte (also when a block ends inside one), so negotiation answers and cursor keys
// neither reach the line nor get echoed back.
class TelnetUser {
public:
    static constexpr std::size_t kLineBytes = 512;
    static constexpr std::uint32_t kMaxLineChars = kLineBytes - 1;

    explicit TelnetUser(PlayerID playerId = UNASSIGNED_PLAYER_ID) : playerId(playerId) {}

    // Forgets the partial line and any half-read sequence (the user connected again).
    void Reset();
    // Runs every byte of the block through the editor. echo receives the block's bytes outside
    // command sequences, then a blank and a backspace for each backspace among them; every
    // completed line that is not empty is appended to lines.
    void Feed(const unsigned char* block, std::size_t length, std::string& echo, std::vector<std::string>& lines);
    // The same, but stops behind the first completed line that is not empty, which goes to line
    // (else line is left empty). Returns how many bytes it took; the rest waits for the next call.
    std::size_t FeedLine(const unsigned char* bytes, std::size_t length, std::string& echo, std::string& line);

    const char* Line() const { return lineBuffer; }
    std::uint32_t Cursor() const { return cursor; }

    PlayerID playerId;
    bool authenticated = false; // gave the console password, or none is set
    bool reported = false;      // the console server has been told of this user

private:
    enum class Sequence : std::uint8_t {
        None,
        Command,       // after IAC
        Option,        // after IAC WILL/WONT/DO/DONT: one option byte
        Subnegotiation, // after IAC SB, until IAC SE
        SubnegotiationCommand,
        Escape,        // after ESC
        ControlSequence, // after ESC [ or ESC O: until a final byte
    };

    // True when the byte belongs to a sequence and is to be skipped.
    bool skipSequenceByte(unsigned char byte);
    // The line editor proper; true when byte ended a line.
    bool edit(unsigned char byte);

    char lineBuffer[kLineBytes] = {};
    std::uint32_t cursor = 0;
    Sequence sequence = Sequence::None;
    bool singleFinal = false; // ESC O takes exactly one more byte
};

} // namespace Net
