// The real vanta-npc program against the test server on this test's own loopback address.
#include "server/NpcTestServer.h"
#include "tests/transport/PeerHarness.h"
#include "server/SampleMode.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <signal.h>
#include <string>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

// A working folder with the sample mode, removed afterwards.
struct WorkFolder {
    WorkFolder()
    {
        static std::atomic<int> counter{0};
        // The process id keeps test programs that run side by side apart, and the counter does the
        // same for several folders within one process.
        path = (std::filesystem::temp_directory_path() /
                ("npc-e2e-" + std::to_string(::getpid()) + "-" + std::to_string(counter++)))
                   .string();
        EXPECT_TRUE(WriteSampleFolder(path));
    }
    ~WorkFolder()
    {
        // With an error code remove_all reports failure without throwing, which matters inside a
        // destructor.
        std::error_code ec;
        std::filesystem::remove_all(path, ec);
    }
    std::string path;
};

// The bot as a child process.
class Bot {
public:
    // Forks, and the child enters the working folder before it becomes the bot program. The child
    // must leave this branch through execv or _exit, or a second copy of the test run would carry
    // on. Codes 98 and 99 mark a failed start and cannot be mistaken for the code 1 that the tests
    // expect from the bot.
    Bot(const std::string& folder, const std::vector<std::string>& args)
    {
        pid_ = ::fork();
        if (pid_ == 0) {
            if (::chdir(folder.c_str()) != 0)
                ::_exit(99);
            // By convention the first entry is the program itself, and execv needs the closing
            // nullptr. The casts are there because execv takes non-const pointers.
            std::vector<char*> argv{const_cast<char*>(VANTA_NPC_PATH)};
            for (const std::string& a : args)
                argv.push_back(const_cast<char*>(a.c_str()));
            argv.push_back(nullptr);
            ::execv(VANTA_NPC_PATH, argv.data());
            ::_exit(98);
        }
    }
    // Kills a bot that is still running and waits for it, so that no zombie stays behind. A failed
    // fork leaves pid_ at -1, and kill with -1 would signal every process it may reach, hence the
    // check. After exited_ is set the id may already belong to another process.
    ~Bot()
    {
        if (pid_ > 0 && !exited_) {
            ::kill(pid_, SIGKILL);
            ::waitpid(pid_, nullptr, 0);
        }
    }
    // The exit code, or -1 when the bot still runs after timeoutMs. The server keeps being
    // pumped meanwhile.
    int WaitExit(NpcTestServer& server, std::uint32_t timeoutMs)
    {
        int code = -1;
        server.WaitFor(
            [&] {
                int status = 0;
                // With WNOHANG waitpid returns 0 while the bot runs, so the condition stays false
                // and the server gets its next turn.
                if (::waitpid(pid_, &status, WNOHANG) != pid_)
                    return false;
                exited_ = true;
                // A bot ended by a signal gives 128 plus the signal number, for example 137 for
                // SIGKILL, and so never looks like a normal code 1.
                code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
                return true;
            },
            timeoutMs);
        return code;
    }
    // Collects the exit status if the bot has ended, and that can happen only once. A later
    // WaitExit would then find nothing and return -1, so use WaitExit alone where the code
    // matters.
    bool Running()
    {
        if (exited_)
            return false;
        int status;
        if (::waitpid(pid_, &status, WNOHANG) == pid_)
            exited_ = true;
        return !exited_;
    }

private:
    pid_t pid_ = -1;
    bool exited_ = false;
};

std::vector<std::string> args(std::uint16_t port, const std::string& name = "Bot", const std::string& password = "",
                              const std::string& host = testHost())
{
    std::vector<std::string> a{"-h", host, "-p", std::to_string(port), "-n", name, "-m", "sample"};
    // The -z switch is left out for an empty password, so the bot is started without one.
    if (!password.empty()) {
        a.push_back("-z");
        a.push_back(password);
    }
    return a;
}

bool hasChat(const NpcTestServer& s, const std::string& text)
{
    for (const ServerEvent& e : s.EventsOf("chat"))
        if (e.text == text)
            return true;
    return false;
}

std::size_t chatCount(const NpcTestServer& s, const std::string& text)
{
    std::size_t n = 0;
    for (const ServerEvent& e : s.EventsOf("chat"))
        n += e.text == text;
    return n;
}

std::vector<ServerEvent> syncOf(const NpcTestServer& s, std::uint8_t id)
{
    std::vector<ServerEvent> out;
    // The first byte of a sync packet is its id, which is what picks the kind: the tests ask for
    // 97 on foot and 98 for driving.
    for (const ServerEvent& e : s.EventsOf("sync"))
        if (!e.bytes.empty() && e.bytes[0] == id)
            out.push_back(e);
    return out;
}

// Starts a server for each test and, on request, a bot that talks to it. Members are destroyed in
// reverse order, so the bot is killed first, then its folder is removed, and the server goes after
// both. Tests that need other options stop the server, change them and start it again.
struct Session : ::testing::Test {
    Session() { options.host = testHost(); }
    void SetUp() override { ASSERT_TRUE(server.Start(options)); }
    void StartBot(const std::vector<std::string>& a) { bot = std::make_unique<Bot>(folder.path, a); }
    // Waits until the bot has spawned and stores its player id in to, which the Send calls need. A
    // failed assertion here leaves just this helper, with to still unassigned.
    void Spawned()
    {
        StartBot(args(server.Port()));
        ASSERT_TRUE(server.WaitFor([&] { return server.Count("spawn") == 1; }, 10000));
        to = server.Bots().at(0);
    }
    NpcTestServer::Options options;
    NpcTestServer server;
    WorkFolder folder;
    std::unique_ptr<Bot> bot;
    PlayerID to = UNASSIGNED_PLAYER_ID;
};

} // namespace

TEST_F(Session, JoinsSpawnsAndSendsIdleSyncEveryHalfSecond)
{
    Spawned();
    ASSERT_TRUE(server.WaitFor([&] { return syncOf(server, 97).size() >= 5; }, 10000));
    std::vector<std::string> road;
    // Other events may come in between, so the order is checked on these four kinds alone.
    for (const ServerEvent& e : server.Events())
        if (e.what == "join" || e.what == "class" || e.what == "spawn request" || e.what == "spawn")
            road.push_back(e.what);
    EXPECT_EQ(road, (std::vector<std::string>{"join", "class", "spawn request", "spawn"}));
    EXPECT_EQ(server.EventsOf("join")[0].text, "Bot");
    const auto sync = syncOf(server, 97);
    EXPECT_EQ(sync[0].bytes.size(), 69u);
    for (std::size_t i = 1; i < sync.size(); ++i) {
        const std::uint32_t gap = sync[i].atMs - sync[i - 1].atMs;
        EXPECT_GE(gap, 450u) << i;
        EXPECT_LE(gap, 1200u) << i; // a loaded machine may be late, never early
    }
    float pos[3];
    // The position starts after the id byte and six more bytes, at offset 7, and takes three
    // floats. Copying avoids reading floats from an unaligned address.
    std::memcpy(pos, sync.back().bytes.data() + 1 + 6, 12);
    EXPECT_FLOAT_EQ(pos[0], 1.0f) << "the class answer's spawn position";
    EXPECT_TRUE(bot->Running());
}

TEST_F(Session, ChatEchoAndPlayerStreamingReachTheScript)
{
    Spawned();
    server.SendChat(1, "hi there", to);
    EXPECT_TRUE(server.WaitFor([&] { return hasChat(server, "hi there"); }, 5000));
    // Sent before the player is announced, so the script must not hear of it. The second
    // stream-in, after the join, is the one that counts.
    server.SendPlayerStreamIn(1, to);
    server.SendPlayerJoin(1, "Alice", to);
    server.SendPlayerStreamIn(1, to);
    EXPECT_TRUE(server.WaitFor([&] { return hasChat(server, "streamed in"); }, 5000));
    EXPECT_EQ(chatCount(server, "streamed in"), 1u) << "a player not yet announced is not streamed in";
    server.SendPlayerStreamOut(1, to);
    EXPECT_TRUE(server.WaitFor([&] { return hasChat(server, "streamed out"); }, 5000));
}

TEST_F(Session, PutInAVehicleThenDriverPlaybackInOrder)
{
    Spawned();
    server.SendVehicleStreamIn(12, to);
    server.SendPutInVehicle(12, 0, to);
    // The script says this when its recording is over, so the frames can be counted without a
    // further wait.
    ASSERT_TRUE(server.WaitFor([&] { return hasChat(server, "playback done"); }, 10000));
    const auto frames = syncOf(server, 98);
    ASSERT_EQ(frames.size(), 5u);
    for (std::size_t i = 0; i < frames.size(); ++i) {
        ASSERT_EQ(frames[i].bytes.size(), 64u);
        std::uint16_t vehicle;
        // Offset 1 holds the vehicle id and offset 25 the x position. The recording moves x by one
        // per frame, from 0 to 4, so a lost or swapped frame shows up as a wrong number.
        std::memcpy(&vehicle, frames[i].bytes.data() + 1, 2);
        EXPECT_EQ(vehicle, 12);
        float x;
        std::memcpy(&x, frames[i].bytes.data() + 1 + 24, 4);
        EXPECT_FLOAT_EQ(x, static_cast<float>(i));
        if (i > 0) {
            const std::uint32_t gap = frames[i].atMs - frames[i - 1].atMs;
            EXPECT_GE(gap, 50u);
            EXPECT_LE(gap, 400u);
        }
    }
}

TEST_F(Session, GameResetThenASecondConnectEvent)
{
    Spawned();
    // The first connect has to be seen before the reset, so that the count of two below can only
    // be reached by a second one.
    ASSERT_TRUE(server.WaitFor([&] { return hasChat(server, "connected"); }, 5000));
    server.SendGameReset(to);
    server.SendGameSetup(5, to);
    EXPECT_TRUE(server.WaitFor([&] { return chatCount(server, "connected") == 2; }, 5000));
    EXPECT_TRUE(server.WaitFor([&] { return server.Count("class") == 2; }, 5000)) << "a new class request";
}

TEST_F(Session, WrongPasswordEndsWithCodeOne)
{
    // SetUp has already started a server without a password, so it is stopped and started again
    // with the new options. The port is read after that, since the restart may change it.
    server.Stop();
    options.password = "right";
    ASSERT_TRUE(server.Start(options));
    StartBot(args(server.Port(), "Bot", "wrong"));
    EXPECT_EQ(bot->WaitExit(server, 15000), 1);
    EXPECT_EQ(server.Count("join"), 0u);
}

TEST_F(Session, RejectionEndsWithCodeOne)
{
    server.Stop();
    options.rejectReason = 2;
    ASSERT_TRUE(server.Start(options));
    StartBot(args(server.Port()));
    EXPECT_EQ(bot->WaitExit(server, 15000), 1);
    // Exactly one rejection: the bot gives up and does not try again.
    EXPECT_EQ(server.Count("rejected"), 1u);
}

TEST_F(Session, UnresolvableHostEndsWithCodeOne)
{
    // Names under .invalid are reserved and never resolve, so the bot fails before it reaches a
    // server.
    StartBot(args(server.Port(), "Bot", "", "nohost.invalid"));
    EXPECT_EQ(bot->WaitExit(server, 15000), 1);
}

TEST_F(Session, ServerGoneEndsWithCodeOne)
{
    Spawned();
    server.Stop();
    NpcTestServer idle; // keeps the wait loop's clock
    NpcTestServer::Options idleOptions;
    idleOptions.host = testHost();
    ASSERT_TRUE(idle.Start(idleOptions));
    // The bot has to notice the silence by itself, hence the longer wait.
    EXPECT_EQ(bot->WaitExit(idle, 30000), 1);
}

// Supervisors restart a bot that ends with 1: a kick must give 1 every time, not only when the
// loop happens to read the notice before the link is gone.
TEST_F(Session, ServerClosingTheConnectionEndsWithCodeOne)
{
    for (int run = 0; run < 4; ++run) {
        SCOPED_TRACE(run);
        // Each run has its own server and bot. The bot is declared second and so destroyed first,
        // while its server still exists.
        NpcTestServer kicking;
        ASSERT_TRUE(kicking.Start(options));
        Bot kicked(folder.path, args(kicking.Port()));
        ASSERT_TRUE(kicking.WaitFor([&] { return kicking.Count("spawn") == 1; }, 10000));
        kicking.KickAll();
        EXPECT_EQ(kicked.WaitExit(kicking, 30000), 1);
    }
}
