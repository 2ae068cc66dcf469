// Starts N bots (10, 50 and 200, or the counts given as arguments) against one test server and
// prints joins per second, CPU time and resident memory per bot, and the largest gap between
// one bot's idle synchronisation messages; per-bot figures also as a ratio to the first run.
#include "tests/npc/server/NpcTestServer.h"
#include "tests/npc/server/SampleMode.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <signal.h>
#include <sstream>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace {

// Each bot is a separate child process, measured from outside through /proc, while the server in
// this process records what the bots send. For each count a run starts a fresh server, forks the
// bots, waits for their spawns, then samples CPU on both sides of a five-second idle window.
// Memory is read once, at the end of that window. The first run's row is kept as the base for the
// ratio columns.
struct Row {
    int bots = 0;
    int joined = 0;
    double joinsPerSecond = 0;
    double cpuMsPerBotSecond = 0; // CPU ms per bot per second of idle play
    double rssKiBPerBot = 0;
    std::uint32_t worstGapMs = 0;
};

// User plus system time the process has used since it started, or 0 if its stat line cannot be
// read. Callers subtract two readings to get an interval.
double cpuMs(pid_t pid)
{
    std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
    std::string line;
    std::getline(in, line);
    // The second field is the program name in parentheses and may itself hold spaces or brackets,
    // so counting starts after the last one. The next field is number 3.
    const auto close = line.rfind(')');
    if (close == std::string::npos)
        return 0;
    std::istringstream rest(line.substr(close + 2));
    std::string field;
    unsigned long utime = 0, stime = 0;
    for (int i = 3; i <= 15 && rest >> field; ++i) {
        if (i == 14)
            utime = std::stoul(field);
        if (i == 15)
            stime = std::stoul(field);
    }
    // Ticks to milliseconds: at 100 ticks a second, 25 user and 5 system ticks give 300 ms.
    return (utime + stime) * 1000.0 / static_cast<double>(sysconf(_SC_CLK_TCK));
}

// Resident memory now, or 0 when the status file is gone or has no VmRSS line, as for a process
// that has exited.
double rssKiB(pid_t pid)
{
    std::ifstream in("/proc/" + std::to_string(pid) + "/status");
    std::string key;
    while (in >> key) {
        if (key == "VmRSS:") {
            double v = 0;
            in >> v;
            return v;
        }
        in.ignore(1 << 12, '\n');
    }
    return 0;
}

Row run(int bots, const std::string& folder)
{
    Row row;
    row.bots = bots;
    NpcTestServer server;
    NpcTestServer::Options options;
    options.maxPlayers = static_cast<std::uint16_t>(bots + 4);
    if (!server.Start(options)) {
        std::fprintf(stderr, "cannot start the test server\n");
        return row;
    }
    const std::string port = std::to_string(server.Port());
    std::vector<pid_t> pids;
    // Taken before the first fork, so the join rate includes process start-up.
    const std::uint32_t start = server.NowMs();
    for (int i = 0; i < bots; ++i) {
        const std::string name = "Bot" + std::to_string(i);
        const pid_t pid = ::fork();
        // The child leaves by _exit on failure, so it does not flush stdio buffers or run
        // destructors copied from the parent.
        if (pid == 0) {
            if (::chdir(folder.c_str()) != 0)
                ::_exit(99);
            ::execl(VANTA_NPC_PATH, VANTA_NPC_PATH, "-h", "127.0.0.1", "-p", port.c_str(), "-n", name.c_str(), "-m",
                    "sample", static_cast<char*>(nullptr));
            ::_exit(98);
        }
        pids.push_back(pid);
    }
    // Gives up after 60 seconds; the run then goes on, and the joined column shows the shortfall.
    server.WaitFor([&] { return static_cast<int>(server.Count("spawn")) >= bots; }, 60000);
    const std::uint32_t joinedAt = server.NowMs();
    row.joined = static_cast<int>(server.Count("spawn"));
    row.joinsPerSecond = row.joined * 1000.0 / std::max<std::uint32_t>(1, joinedAt - start);

    // Baseline readings keep the cost of starting and joining out of the idle figure.
    std::vector<double> cpuBefore;
    for (pid_t p : pids)
        cpuBefore.push_back(cpuMs(p));
    const std::uint32_t idleMs = 5000;
    const std::uint32_t idleFrom = server.NowMs();
    // The condition is never true, so this waits out the whole window.
    server.WaitFor([] { return false; }, idleMs);
    double cpu = 0, rss = 0;
    for (std::size_t i = 0; i < pids.size(); ++i) {
        cpu += cpuMs(pids[i]) - cpuBefore[i];
        rss += rssKiB(pids[i]);
    }
    // For 10 bots using 500 ms together over 5 s: 500 / 10 / 5 = 10 ms. The divisor is the number
    // asked for, not the number joined.
    row.cpuMsPerBotSecond = cpu / bots / (idleMs / 1000.0);
    row.rssKiBPerBot = rss / bots;

    // Last message time for each sender, keyed by address and port. Messages at 100, 140 and 250
    // ms give gaps of 40 and 110, so 110 counts; a sender's first message only sets its starting
    // point.
    std::map<std::string, std::uint32_t> last;
    for (const ServerEvent& e : server.EventsOf("sync")) {
        if (e.atMs < idleFrom || e.bytes.empty() || e.bytes[0] != 97)
            continue;
        const std::string key = std::to_string(e.from.BinaryAddress) + ":" + std::to_string(e.from.Port);
        auto it = last.find(key);
        if (it != last.end())
            row.worstGapMs = std::max(row.worstGapMs, e.atMs - it->second);
        last[key] = e.atMs;
    }
    for (pid_t p : pids)
        ::kill(p, SIGKILL);
    // Reaps the killed children so no zombies remain during the next run.
    for (pid_t p : pids)
        ::waitpid(p, nullptr, 0);
    return row;
}

} // namespace

int main(int argc, char** argv)
{
    // Arguments that are not numbers from 1 to 1000 are skipped silently; if none remain, the
    // default counts apply.
    std::vector<int> counts;
    for (int i = 1; i < argc; ++i)
        if (const int n = std::atoi(argv[i]); n > 0 && n <= 1000)
            counts.push_back(n);
    if (counts.empty())
        counts = {10, 50, 200};
    // The process id keeps benches running at the same time out of each other's folder.
    const std::string folder =
        (std::filesystem::temp_directory_path() / ("npc-bench-" + std::to_string(::getpid()))).string();
    if (!WriteSampleFolder(folder)) {
        std::fprintf(stderr, "cannot write the sample mode\n");
        return 1;
    }
    std::printf("%6s %7s %10s %14s %8s %12s %8s %12s\n", "bots", "joined", "joins/s", "cpu ms/bot/s", "ratio",
                "rss KiB/bot", "ratio", "worst gap ms");
    Row first;
    for (int n : counts) {
        const Row r = run(n, folder);
        // A bot count of 0 marks that no base row has been stored yet.
        if (first.bots == 0)
            first = r;
        std::printf("%6d %7d %10.1f %14.3f %8.2f %12.0f %8.2f %12u\n", r.bots, r.joined, r.joinsPerSecond,
                    r.cpuMsPerBotSecond, first.cpuMsPerBotSecond > 0 ? r.cpuMsPerBotSecond / first.cpuMsPerBotSecond : 0,
                    r.rssKiBPerBot, first.rssKiBPerBot > 0 ? r.rssKiBPerBot / first.rssKiBPerBot : 0, r.worstGapMs);
        std::fflush(stdout);
    }
    // With an error code the removal does not throw, and a failed clean-up leaves the exit status
    // at 0.
    std::error_code ec;
    std::filesystem::remove_all(folder, ec);
    return 0;
}
