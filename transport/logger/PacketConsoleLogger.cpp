// PacketConsoleLogger: its log channel and writing lines into it.
#include "logger/PacketConsoleLogger.h"

#include "console/LogCommandParser.h"

namespace Net {

void PacketConsoleLogger::SetLogParser(LogCommandParser* parser)
{
    if (parser)
        parser->AddChannel(kChannel);
    logParser.store(parser);
}

void PacketConsoleLogger::WriteLine(const char* text)
{
    // The parser takes lines from any thread and sends them from the console's own.
    if (LogCommandParser* parser = logParser.load())
        parser->Log(kChannel, "%s", text);
}

} // namespace Net
