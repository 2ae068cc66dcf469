// TelnetUser: skipping telnet and terminal sequences, and line editing.
#include "tcp/TelnetUser.h"

namespace Net {

namespace {

// Turns a user's raw bytes into echo text and finished lines, one byte at a time. Each byte first
// goes through a small state machine that swallows telnet commands and escape sequences; what
// remains is echoed and passed to the line editor. The sequence state and the partial line live in
// the object, so input may be split between calls at any byte.
constexpr unsigned char kBackspace = 8;
constexpr unsigned char kLineFeed = 10;
constexpr unsigned char kEscape = 27;
constexpr unsigned char kIAC = 255;
constexpr unsigned char kSE = 240;
constexpr unsigned char kSB = 250;
constexpr unsigned char kWILL = 251;
constexpr unsigned char kDONT = 254;

} // namespace

void TelnetUser::Reset()
{
    cursor = 0;
    lineBuffer[0] = '\0';
    sequence = Sequence::None;
    singleFinal = false;
}

bool TelnetUser::skipSequenceByte(unsigned char byte)
{
    switch (sequence) {
    case Sequence::None:
        if (byte == kIAC) {
            sequence = Sequence::Command;
            return true;
        }
        if (byte == kEscape) {
            sequence = Sequence::Escape;
            return true;
        }
        return false;
    case Sequence::Command:
        // IAC IAC is a data byte 255, which no line holds: skip it as well.
        if (byte >= kWILL && byte <= kDONT)
            sequence = Sequence::Option;
        else if (byte == kSB)
            sequence = Sequence::Subnegotiation;
        else
            sequence = Sequence::None;
        return true;
    case Sequence::Option:
        sequence = Sequence::None;
        return true;
    case Sequence::Subnegotiation:
        if (byte == kIAC)
            sequence = Sequence::SubnegotiationCommand;
        return true;
    case Sequence::SubnegotiationCommand:
        // IAC SE ends the subnegotiation; any other byte after IAC, a doubled 255 included, leads
        // back into it.
        sequence = byte == kSE ? Sequence::None : Sequence::Subnegotiation;
        return true;
    case Sequence::Escape:
        if (byte == '[' || byte == 'O') {
            sequence = Sequence::ControlSequence;
            singleFinal = byte == 'O';
            return true;
        }
        // A lone escape (or Alt with a key): only the escape goes.
        sequence = Sequence::None;
        // The state is already None, so this second look goes one level deep at most: it passes a
        // plain key on to the editor, or starts a new sequence on IAC or another escape.
        return skipSequenceByte(byte);
    case Sequence::ControlSequence:
        // ESC [ 1 ; 5 C runs on through the digits and the semicolon and ends at C (0x43), while
        // ESC O A ends at A whatever its value.
        if (singleFinal || (byte >= 0x40 && byte <= 0x7E))
            sequence = Sequence::None;
        return true;
    }
    return false;
}

bool TelnetUser::edit(unsigned char byte)
{
    if (byte == kBackspace) {
        if (cursor > 0)
            lineBuffer[--cursor] = '\0';
        return false;
    }
    if (byte == kLineFeed) {
        lineBuffer[cursor] = '\0';
        return true;
    }
    // The cursor stops at 511, which leaves the last of the 512 bytes for the terminator. Further
    // characters are dropped, as is a carriage return, so CR LF ends a line just once.
    if (byte >= 32 && byte <= 126 && cursor < kMaxLineChars) {
        lineBuffer[cursor++] = static_cast<char>(byte);
        lineBuffer[cursor] = '\0';
    }
    return false;
}

std::size_t TelnetUser::FeedLine(const unsigned char* bytes, std::size_t length, std::string& echo, std::string& line)
{
    line.clear();
    std::size_t backspaces = 0;
    std::size_t i = 0;
    // An empty line leaves line empty and the loop goes on: "\n\nhi\n" gives "hi" and returns 5.
    while (i < length && line.empty()) {
        const unsigned char byte = bytes[i++];
        if (skipSequenceByte(byte))
            continue;
        echo.push_back(static_cast<char>(byte));
        if (byte == kBackspace)
            ++backspaces;
        if (edit(byte)) {
            line.assign(lineBuffer, cursor);
            cursor = 0;
            lineBuffer[0] = '\0';
        }
    }
    // Blank and backspace erase the character on the user's screen.
    for (std::size_t k = 0; k < backspaces; ++k)
        echo.append(" \b");
    return i;
}

void TelnetUser::Feed(const unsigned char* block, std::size_t length, std::string& echo,
                      std::vector<std::string>& lines)
{
    std::string line;
    for (std::size_t used = 0; used < length;) {
        // With bytes left, FeedLine takes at least one, so this loop ends.
        used += FeedLine(block + used, length - used, echo, line);
        if (!line.empty())
            lines.push_back(line);
    }
}

} // namespace Net
