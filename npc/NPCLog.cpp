/*
 * Formats a message into a stack buffer and passes it to one replaceable sink, built on first use.
 */
#include "npc/NPCLog.h"

#include <cstdarg>
#include <cstdio>
#include <utility>

namespace {
NPCLogSink& sink()
{
    static NPCLogSink s;
    return s;
}
} // namespace

void NPCLogPrint(const char* format, ...)
{
    char buffer[1024];
    va_list args;
    va_start(args, format);
    std::vsnprintf(buffer, sizeof buffer, format, args);
    va_end(args);
    // Calling an empty std::function throws.
    if (sink())
        sink()(buffer);
}

void SetNPCLogSink(NPCLogSink s) { sink() = std::move(s); }
