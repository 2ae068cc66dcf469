// npc-test-server: a small game server for trying the bot.
//   npc-test-server make-sample <folder>    writes the sample mode script and its recording
//   npc-test-server run [port] [seconds]    serves bots on 127.0.0.1 and prints what they do;
//                                           the first line names the port
#include "NpcTestServer.h"
#include "SampleMode.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>

namespace {

void print(const ServerEvent& e)
{
    if (e.what == "sync" || e.what == "message")
        return; // synchronisation is counted at the end; transport messages are not the bot's doing
    std::printf("[%6u ms] %-13s %s\n", e.atMs, e.what.c_str(), e.text.c_str());
    std::fflush(stdout);
}

// Plays a short scene in which each step waits for the bot's last answer: spawning brings player 1
// and a greeting, the echoed greeting brings a seat in vehicle 12, the end of playback streams the
// player out, and the bot's line about that ends the run. Returns 0 only when that last line came
// in time.
int run(std::uint16_t port, unsigned seconds)
{
    NpcTestServer server;
    NpcTestServer::Options options;
    options.port = port;
    if (!server.Start(options)) {
        std::fprintf(stderr, "npc-test-server: cannot listen on 127.0.0.1:%u\n", port);
        return 1;
    }
    std::printf("listening on 127.0.0.1:%u\n", server.Port());
    std::fflush(stdout);

    // Kept across rounds because the event list is read from its start each time; without it, old
    // events would be printed and answered again.
    std::size_t shown = 0;
    bool done = false;
    const std::uint32_t until = seconds * 1000;
    while (!done && server.NowMs() < until) {
        server.Pump();
        const auto events = server.Events();
        for (; shown < events.size(); ++shown) {
            const ServerEvent& e = events[shown];
            print(e);
            if (e.what == "spawn") {
                // Id 1 lies below 5, the default first bot id, so it does not clash with a bot's
                // own id.
                server.SendPlayerJoin(1, "Alice", e.from);
                server.SendPlayerStreamIn(1, e.from);
                server.SendChat(1, "hello bot", e.from);
            } else if (e.what == "chat" && e.text == "hello bot") {
                server.SendVehicleStreamIn(12, e.from);
                server.SendPutInVehicle(12, 0, e.from);
            } else if (e.what == "chat" && e.text == "playback done") {
                server.SendPlayerStreamOut(1, e.from);
            } else if (e.what == "chat" && e.text == "streamed out") {
                done = true;
            }
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    std::size_t foot = 0, driver = 0;
    for (const ServerEvent& e : server.EventsOf("sync"))
        (e.bytes.empty() ? foot : e.bytes[0] == 97 ? foot : driver)++;
    std::printf("synchronisation received: %zu on foot, %zu driving\n", foot, driver);
    std::printf("%s\n", done ? "sample finished" : "time is up");
    server.KickAll();
    // The condition never holds, so this pumps for the full 200 ms and gives the closing notices
    // time to go out before the server is destroyed.
    server.WaitFor([] { return false; }, 200);
    return done ? 0 : 1;
}

} // namespace

int main(int argc, char** argv)
{
    if (argc == 3 && std::strcmp(argv[1], "make-sample") == 0)
        return WriteSampleFolder(argv[2]) ? 0 : 1;
    if (argc >= 2 && std::strcmp(argv[1], "run") == 0) {
        const int port = argc > 2 ? std::atoi(argv[2]) : 0;
        const int seconds = argc > 3 ? std::atoi(argv[3]) : 20;
        // The range is checked before the cast, which would turn 65536 into port 0. atoi gives 0
        // for text without a number, so such a duration is refused here.
        if (port < 0 || port > 65535 || seconds <= 0) {
            std::fprintf(stderr, "npc-test-server: bad port or duration\n");
            return 2;
        }
        return run(static_cast<std::uint16_t>(port), static_cast<unsigned>(seconds));
    }
    std::fprintf(stderr, "usage: npc-test-server make-sample <folder> | run [port] [seconds]\n");
    return 2;
}
