#pragma once
#include <functional>

// The bot's one output call. Messages are formatted into a 1024-byte buffer (longer ones are
// cut) and handed to the sink; with no sink installed they are dropped, since the program
// writes nothing to the terminal or to a file.
void NPCLogPrint(const char* format, ...) __attribute__((format(printf, 1, 2)));

using NPCLogSink = std::function<void(const char* line)>;
// Installs a sink that sees every formatted message (tests, diagnostics); an empty one drops them.
void SetNPCLogSink(NPCLogSink sink);
