// A telnet user's line editor over a sequence of blocks, whole and a line at a time. Records: a
// length byte and that many bytes, each one block from the client.
#include "../../FuzzSeeds.h"
#include "transport/tcp/TelnetUser.h"

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

namespace {

std::vector<std::uint8_t> blocks(const std::vector<std::string>& parts)
{
    std::vector<std::uint8_t> out;
    for (const std::string& part : parts) {
        out.push_back(static_cast<std::uint8_t>(part.size()));
        out.insert(out.end(), part.begin(), part.end());
    }
    return out;
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv)
{
    writeSeedsToCorpus(argc, argv, [] {
        return FuzzSeeds{
            blocks({"help\r\n"}),
            blocks({"h", "e", "\b", "lp", "\r", "\n"}),
            blocks({"\xff\xfd\x01" "ls\n", "\xff", "\xfa\x18", "xterm\xff\xf0", "a\n"}),
            blocks({"x\x1b[A\x1b", "[1;5C", "y\x1bOPz\n"}),
            blocks({std::string(250, 'w'), std::string(250, 'w'), std::string(250, 'w') + "\n"}),
            blocks({"one\ntwo\nthr", "ee\n"}),
        };
    });
    return 0;
}

namespace {

void checkLine(const std::string& line)
{
    if (line.empty() || line.size() > Net::TelnetUser::kMaxLineChars)
        __builtin_trap();
    for (char c : line)
        if (c < 32 || c > 126)
            __builtin_trap();
}

void checkEditor(const Net::TelnetUser& user)
{
    if (user.Cursor() > Net::TelnetUser::kMaxLineChars || std::strlen(user.Line()) != user.Cursor())
        __builtin_trap();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    // Three editors over the same blocks: one takes whole blocks, one a line at a time, and one
    // a line at a time within a byte budget that may stop anywhere, even inside a command
    // sequence (as the transport's updates do); all must see the same lines.
    Net::TelnetUser whole;
    Net::TelnetUser lineByLine;
    Net::TelnetUser budgeted;
    std::vector<std::string> lines;
    std::vector<std::string> stepped;
    std::vector<std::string> withinBudget;
    const std::size_t budget = size > 0 ? 1 + data[0] % 7 : 1;
    std::size_t at = 0;
    while (at < size) {
        const std::size_t length = std::min<std::size_t>(data[at], size - at - 1);
        const std::uint8_t* block = data + at + 1;
        at += 1 + length;
        std::string echo;
        const std::size_t before = lines.size();
        whole.Feed(block, length, echo, lines);
        // What is echoed comes from the block, plus two bytes per backspace.
        if (echo.size() > 3 * length)
            __builtin_trap();
        for (std::size_t i = before; i < lines.size(); ++i)
            checkLine(lines[i]);
        checkEditor(whole);

        std::string line;
        for (std::size_t used = 0; used < length;) {
            std::string stepEcho;
            const std::size_t taken = lineByLine.FeedLine(block + used, length - used, stepEcho, line);
            if (taken == 0 || taken > length - used || stepEcho.size() > 3 * taken)
                __builtin_trap();
            used += taken;
            if (!line.empty())
                stepped.push_back(line);
            else if (used != length)
                __builtin_trap(); // without a line it takes every byte
            checkEditor(lineByLine);
        }

        for (std::size_t used = 0; used < length;) {
            std::string stepEcho;
            const std::size_t offered = std::min(budget, length - used);
            const std::size_t taken = budgeted.FeedLine(block + used, offered, stepEcho, line);
            if (taken == 0 || taken > offered)
                __builtin_trap();
            used += taken;
            if (!line.empty())
                withinBudget.push_back(line);
            checkEditor(budgeted);
        }
    }
    if (stepped != lines || withinBudget != lines)
        __builtin_trap();
    return 0;
}
