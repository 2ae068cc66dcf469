/*
 * Turns the process's arguments into option values in two steps: JoinArguments flattens argv into
 * one line of fixed size, and ParseCommandLine searches that line for option letters and copies
 * each value into its buffer. The boundaries between arguments are lost in the joining, so a
 * quoted argument with a blank inside is cut at the blank.
 */
#include "npc/CommandLine.h"

#include "npc/NPCLog.h"

#include <cstring>

CommandLineOptions g_commandLine;

void JoinArguments(int argc, const char* const* argv, char (&line)[kArgumentLineSize])
{
    // append stops one short of the end, so the last zero written here stays as the terminator.
    std::memset(line, 0, sizeof line);
    std::size_t used = 0;
    auto append = [&](const char* text) {
        for (; *text && used < kArgumentLineSize - 1; ++text)
            line[used++] = *text;
    };
    for (int i = 1; i < argc; ++i) {
        append(argv[i] ? argv[i] : "");
        append(" ");
    }
}

namespace {

char* valueFor(char letter, CommandLineOptions& options)
{
    switch (letter) {
    case 'h': return options.host;
    case 'm': return options.modeName;
    case 'n': return options.botName;
    case 'p': return options.port;
    case 'z': return options.password;
    default: return nullptr;
    }
}

bool endsValue(char c) { return c == '\0' || c == ' ' || c == '-' || c == '/'; }

void copyValue(const char* from, char* to)
{
    while (*from == ' ')
        ++from;
    std::size_t n = 0;
    while (!endsValue(from[n]) && n < CommandLineOptions::kValueSize - 1) {
        to[n] = from[n];
        ++n;
    }
    to[n] = '\0';
}

} // namespace

void ParseCommandLine(const char* line, CommandLineOptions& options)
{
    NPCLogPrint("%s", line);
    std::memset(&options, 0, sizeof options);
    for (const char* p = line; *p; ++p) {
        if (*p != '-' && *p != '/')
            continue;
        // In "--h x" the first '-' finds no option and the second finds h.
        char* target = valueFor(p[1], options);
        if (!target)
            continue; // scanning goes on at the character after the '-' or '/'
        copyValue(p + 2, target);
        ++p; // continue after the letter; the value is scanned again
    }
}

void ParseCommandLine(const char* line) { ParseCommandLine(line, g_commandLine); }
