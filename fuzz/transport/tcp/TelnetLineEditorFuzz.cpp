// A telnet user's line editor over a sequence of blocks. Records: a length byte and that many
// bytes, each one block from the client.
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

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    Net::TelnetUser user;
    std::vector<std::string> lines;
    std::size_t at = 0;
    while (at < size) {
        const std::size_t length = std::min<std::size_t>(data[at], size - at - 1);
        const std::uint8_t* block = data + at + 1;
        at += 1 + length;
        std::string echo;
        std::size_t before = lines.size();
        user.Feed(block, length, echo, lines);
        // What is echoed comes from the block, plus two bytes per backspace.
        if (echo.size() > 3 * length)
            __builtin_trap();
        for (std::size_t i = before; i < lines.size(); ++i) {
            const std::string& line = lines[i];
            if (line.empty() || line.size() > Net::TelnetUser::kMaxLineChars)
                __builtin_trap();
            for (char c : line)
                if (c < 32 || c > 126)
                    __builtin_trap();
        }
        if (user.Cursor() > Net::TelnetUser::kMaxLineChars || std::strlen(user.Line()) != user.Cursor())
            __builtin_trap();
    }
    return 0;
}
