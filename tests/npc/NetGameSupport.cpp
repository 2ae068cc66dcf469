/*
 * Puts a real CNetGame on a fake network client, so tests can run it without a server or sockets.
 * ModeFolder gives the process a temporary working folder holding the assembled script, because
 * the game loads npcmodes/<mode>.amx by relative path. GameOnFake then hands the fake to the
 * game's client factory and calls Init. Tests push packets with Queue and calls with Call, and
 * read the results from the fake, the log and exits. The working folder, pNetGame and the factory
 * are process-wide, so one GameOnFake may live at a time.
 */
#include "NetGameSupport.h"

#include "tests/server/amx/AmxTestSupport.h"

#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <unistd.h>

namespace {

// createFake takes no argument, so the client to hand out reaches it through this variable.
FakeNetClient* g_nextClient = nullptr;

Net::NetClientInterface* createFake() { return g_nextClient; }
// Does nothing because GameOnFake::fakeOwner owns the client; tests still read the fake after the
// game is gone.
void destroyFake(Net::NetClientInterface*) {}

} // namespace

ModeFolder::ModeFolder(const std::string& mode, const std::vector<std::uint8_t>& image)
{
    // Together with the process id this keeps folder names apart: the first two folders of process
    // 41 are npc-game-41-0 and npc-game-41-1.
    static std::atomic<int> counter{0};
    const auto dir = std::filesystem::temp_directory_path() /
                     ("npc-game-" + std::to_string(::getpid()) + "-" + std::to_string(counter++));
    std::filesystem::create_directories(dir / "npcmodes" / "recordings");
    dir_ = dir.string();
    // An empty image writes no .amx at all, which is how a test gets a script that fails to load.
    if (!image.empty()) {
        std::ofstream out(dir / "npcmodes" / (mode + ".amx"), std::ios::binary);
        out.write(reinterpret_cast<const char*>(image.data()), static_cast<std::streamsize>(image.size()));
    }
    oldCwd_ = std::filesystem::current_path().string();
    std::filesystem::current_path(dir);
}

ModeFolder::~ModeFolder()
{
    // The error_code overloads keep the destructor from throwing. The working folder is restored
    // first, so the process does not stand in the folder being removed.
    std::error_code ec;
    std::filesystem::current_path(oldCwd_, ec);
    std::filesystem::remove_all(dir_, ec);
}

std::string eventScript()
{
    const char* events[] = {"OnNPCModeInit", "OnNPCModeExit", "OnNPCConnect", "OnNPCSpawn", "OnNPCEnterVehicle",
                            "OnNPCExitVehicle", "OnPlayerDeath", "OnClientMessage", "OnPlayerStreamIn",
                            "OnPlayerStreamOut", "OnVehicleStreamIn", "OnVehicleStreamOut",
                            "OnRecordingPlaybackEnd"};
    std::string head = ".native print\n.native SendChat\n.main main\n.public OnPlayerText\n";
    // In OnPlayerText, push.s 16 pushes the second parameter, the text; push.c 4 is the argument
    // size in bytes, and stack 8 drops both cells after the call.
    std::string code = ".code\n    halt 0\nmain:\n    proc\n    zero.pri\n    retn\n"
                       "OnPlayerText:\n    proc\n    push.s 16\n    push.c 4\n    sysreq.c SendChat\n"
                       "    stack 8\n    const.pri 1\n    retn\n";
    std::string data = ".data\n";
    for (const char* e : events) {
        head += std::string(".public ") + e + "\n";
        // Each event needs three matching parts: the .public line, the code label and the s_
        // string. OnNPCSpawn prints s_OnNPCSpawn, which holds "event OnNPCSpawn".
        code += std::string(e) + ":\n    proc\n" + printCall(std::string("s_") + e) + "    const.pri 1\n    retn\n";
        data += std::string("s_") + e + ": .string \"event " + e + "\"\n";
    }
    return head + code + data;
}

GameOnFake::GameOnFake(const std::string& programText, bool connectResult, bool loadScript)
    : fakeOwner(std::make_unique<FakeNetClient>())
{
    fake = fakeOwner.get();
    fake->connectResult = connectResult;
    folder = std::make_unique<ModeFolder>("mode", loadScript ? assembleOrFail(programText)
                                                             : std::vector<std::uint8_t>{});
    // The factory must be in place before the game is constructed.
    g_nextClient = fake;
    CNetGame::SetClientFactory(createFake, destroyFake);
    game = std::make_unique<CNetGame>();
    pNetGame = game.get();
    // Set before Init, since Init itself can end the process when the script or the connection
    // fails.
    game->exitProcess = [this](int code) { exits.push_back(code); };
    game->Init("127.0.0.1", 7777, "Bot", "secret", "mode");
}

GameOnFake::~GameOnFake()
{
    // The game goes first, while pNetGame, the script folder and the fake are still there for its
    // teardown.
    game.reset();
    pNetGame = nullptr;
    CNetGame::SetClientFactory(nullptr, nullptr);
    g_nextClient = nullptr;
}

bool GameOnFake::Call(std::uint8_t id, Net::BitStream& args)
{
    return fake->Invoke(std::string(1, static_cast<char>(id)), args);
}

bool GameOnFake::Call(std::uint8_t id, const std::vector<unsigned char>& bytes, std::uint32_t bits)
{
    return fake->Invoke(std::string(1, static_cast<char>(id)), bytes, bits);
}

std::vector<int> GameOnFake::CallIds() const
{
    std::vector<int> ids;
    // The cast through unsigned char keeps ids from 0x80 up positive; a call without a name shows
    // as -1.
    for (const SentCall& c : fake->calls)
        ids.push_back(c.name.empty() ? -1 : static_cast<unsigned char>(c.name[0]));
    return ids;
}

std::vector<unsigned char> AcceptedMessage(std::uint32_t challenge)
{
    Net::BitStream bs;
    bs.Write(static_cast<std::uint8_t>(28));
    bs.Write(static_cast<std::uint32_t>(0x0100007f));
    bs.Write(static_cast<std::uint16_t>(7777));
    bs.Write(static_cast<std::uint16_t>(0));
    bs.Write(challenge);
    return {bs.GetBuffer(), bs.GetBuffer() + bs.GetByteCount()};
}

void WriteGameSetup(Net::BitStream& bs, std::uint16_t ownId, const std::string& hostName)
{
    bs.Write(true);  // 1
    bs.Write(true);  // 2
    bs.Write(false); // 3
    bs.Write(true);  // 4
    bs.Write(1.5f);  // 5
    bs.Write(true);  // 6
    bs.Write(2.5f);  // 7
    bs.Write(true);  // 8
    bs.Write(false); // 9
    bs.Write(false); // 10
    bs.Write(static_cast<std::int32_t>(11));
    bs.Write(ownId);
    bs.Write(static_cast<std::int32_t>(13));
    bs.Write(true);  // 14
    bs.Write(false); // 15
    bs.Write(static_cast<std::uint8_t>(16));
    bs.Write(static_cast<std::uint8_t>(17));
    bs.Write(0.25f);
    bs.Write(true); // 19
    bs.Write(static_cast<std::int32_t>(20));
    bs.Write(true); // 21
    // Writes 22, 23, 24 and 25, so each value again tells its own position in the call.
    for (std::int32_t w = 22; w <= 25; ++w)
        bs.Write(w);
    bs.Write(static_cast<std::uint8_t>(hostName.size()));
    bs.Write(hostName.data(), static_cast<unsigned>(hostName.size()));
}

void GameOnFake::Join(std::uint16_t ownId)
{
    // Leaves calls 0x5d and 0x7e in fake->calls, so tests that compare later calls clear the list
    // first. A failed ASSERT here leaves only Join, not the calling test.
    fake->Queue(AcceptedMessage(0x12345678));
    game->PumpPackets();
    Net::BitStream setup;
    WriteGameSetup(setup, ownId, "Test Host");
    ASSERT_TRUE(Call(0x64, setup));
    ASSERT_EQ(game->GetGameState(), GAMESTATE_JOINED);
}
