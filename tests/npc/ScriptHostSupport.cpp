/*
 * Helpers for tests that run scripts in an NPC host: they collect log lines, put script bytes into
 * a file of their own, write the assembler text of a print call, and access cells of the script's
 * memory. Files and log sink live as long as their objects.
 */
#include "ScriptHostSupport.h"

#include "npc/NPCLog.h"
#include "server/amx/amxnative.h"
#include "tests/server/amx/AmxTestSupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <fstream>
#include <unistd.h>

LogCapture::LogCapture()
{
    SetNPCLogSink([this](const char* line) { lines.emplace_back(line); });
}

// The sink captures this object, so it must go before the lines do.
LogCapture::~LogCapture() { SetNPCLogSink({}); }

bool LogCapture::contains(const std::string& line) const
{
    return std::find(lines.begin(), lines.end(), line) != lines.end();
}

namespace {
std::string freshDir()
{
    // Gives each script its own directory, even within one process.
    static std::atomic<int> counter{0};
    const auto dir = std::filesystem::temp_directory_path() /
                     ("npc-host-" + std::to_string(::getpid()) + "-" + std::to_string(counter++));
    std::filesystem::create_directories(dir);
    return dir.string();
}
} // namespace

ScriptFile::ScriptFile(const std::vector<std::uint8_t>& bytes, const std::string& name)
    : dir_(freshDir()), path_(dir_ + "/" + name)
{
    std::ofstream out(path_, std::ios::binary);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

ScriptFile::ScriptFile(const std::string& programText) : ScriptFile(assembleOrFail(programText)) {}

ScriptFile::~ScriptFile()
{
    // The error code overload keeps a failed removal from throwing out of the destructor.
    std::error_code ec;
    std::filesystem::remove_all(dir_, ec);
}

std::string printCall(const std::string& label)
{
    // The 4 is the arguments' size in bytes; stack 8 then drops argument and size.
    return "    push.c " + label + "\n    push.c 4\n    sysreq.c print\n    stack 8\n";
}

std::int32_t dataCell(CNPCMode& host, std::int32_t address)
{
    cell* p = amxnative::address(host.GetAMX(), address);
    EXPECT_NE(p, nullptr);
    return p ? amxnative::load(p) : 0;
}

void setDataCell(CNPCMode& host, std::int32_t address, std::int32_t value)
{
    cell* p = amxnative::address(host.GetAMX(), address);
    ASSERT_NE(p, nullptr);
    amxnative::store(p, 0, value);
}
