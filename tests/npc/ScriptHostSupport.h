#pragma once
// Mode scripts for the host's tests: assembled program text written to a file the host loads,
// and the bot's log captured line by line.

#include "npc/NPCMode.h"

#include <cstdint>
#include <string>
#include <vector>

class LogCapture {
public:
    LogCapture();
    ~LogCapture();
    std::vector<std::string> lines;
    bool contains(const std::string& line) const;
};

// A file in a fresh temporary folder, removed with the object.
class ScriptFile {
public:
    explicit ScriptFile(const std::vector<std::uint8_t>& bytes, const std::string& name = "mode.amx");
    explicit ScriptFile(const std::string& programText);
    ~ScriptFile();
    const char* path() const { return path_.c_str(); }

private:
    std::string dir_;
    std::string path_;
};

// Program text: `.native` lines for the bot's natives the script uses, then the body.
// print(label) as an instruction sequence.
std::string printCall(const std::string& label);

// The cell at a script data address of a loaded host.
std::int32_t dataCell(CNPCMode& host, std::int32_t address);
void setDataCell(CNPCMode& host, std::int32_t address, std::int32_t value);
