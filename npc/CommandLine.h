#pragma once
#include <cstddef>

// The five option values, one contiguous block in the order the parser zeroes it.
struct CommandLineOptions {
    static constexpr std::size_t kValueSize = 257; // 256 characters and the terminator
    char password[kValueSize]; // -z
    char host[kValueSize];     // -h
    char port[kValueSize];     // -p, as text
    char botName[kValueSize];  // -n
    char modeName[kValueSize]; // -m
};
static_assert(sizeof(CommandLineOptions) == 1285);

// The process's options, filled by ParseCommandLine.
extern CommandLineOptions g_commandLine;

constexpr std::size_t kArgumentLineSize = 1024;

// Joins argv[1..] into line, each argument followed by one blank; whatever does not fit in
// kArgumentLineSize - 1 characters is cut.
void JoinArguments(int argc, const char* const* argv, char (&line)[kArgumentLineSize]);

// Options start with '-' or '/' and a lower-case h, m, n, p or z; the value follows directly
// or after blanks and ends at a blank, '-', '/' or the end. Values longer than 256 characters
// are cut. An option not given stays empty; a later one overwrites an earlier one.
void ParseCommandLine(const char* line, CommandLineOptions& options);
void ParseCommandLine(const char* line);
