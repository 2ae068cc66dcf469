// Where a plugin's log lines go: the program's function, or standard error when it set none.
#pragma once
#include <cstdarg>
#include <cstdio>
#include <functional>

namespace Net {

using LogFunction = std::function<void(const char*)>;

// Formats one line (cut at 255 characters) and hands it on.
inline void WriteLogLine(const LogFunction& log, const char* format, va_list arguments)
{
    char line[256];
    std::vsnprintf(line, sizeof line, format, arguments);
    if (log)
        log(line);
    else
        std::fprintf(stderr, "%s\n", line);
}

} // namespace Net
