// What a telnet console holds while many users type single bytes without a line end and one
// user's lines wait (the console has not been told of that user yet): the heap in use beside
// what the transport counts as held and beside the bytes received. Then how long one console
// update takes while every user has a full input limit of lines waiting. A plain program:
//   bench_transport_telnet_input [users] [bytes per user] [users with lines]
#include "transport/console/ConsoleServer.h"
#include "transport/console/LogCommandParser.h"
#include "transport/tcp/TCPInterface.h"
#include "transport/tcp/TelnetTransport.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <malloc.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <string>
#include <thread>
#include <vector>

namespace {

// Binding to port 0 makes the kernel pick an unused loopback port, and getsockname reads back
// which one. The socket is closed before returning so that the caller's listener can bind the
// port; nothing reserves it after that, so callers start listening right away.
std::uint16_t freePort()
{
    const int s = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(s, reinterpret_cast<sockaddr*>(&address), sizeof address);
    socklen_t size = sizeof address;
    ::getsockname(s, reinterpret_cast<sockaddr*>(&address), &size);
    ::close(s);
    return ntohs(address.sin_port);
}

// The connect itself blocks, so a returned descriptor is already connected; only then is it made
// non-blocking, which lets the callers' recv loops end once nothing is left to read. Returns -1 on
// failure; otherwise the caller closes the descriptor.
int connectTo(std::uint16_t port)
{
    const int s = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(s, reinterpret_cast<sockaddr*>(&address), sizeof address) < 0) {
        ::close(s);
        return -1;
    }
    // Without TCP_NODELAY the kernel could merge the typists' single bytes into larger segments,
    // and the server would no longer see byte-by-byte input.
    const int one = 1;
    ::setsockopt(s, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    ::fcntl(s, F_SETFL, O_NONBLOCK);
    return s;
}

double mib(std::uint64_t bytes) { return static_cast<double>(bytes) / (1 << 20); }

// Counts only the calling thread's CPU time, so a reading has meaning only as a difference from
// another one taken on the same thread.
double threadCpuMs()
{
    timespec now{};
    ::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return static_cast<double>(now.tv_sec) * 1e3 + static_cast<double>(now.tv_nsec) / 1e6;
}

// Heap bytes in use.
std::uint64_t heapInUse() { return mallinfo2().uordblks; }

} // namespace

int main(int argc, char** argv)
{
    const int users = argc > 1 ? std::atoi(argv[1]) : 300;
    const int bytesEach = argc > 2 ? std::atoi(argv[2]) : 20000;
    rlimit files{};
    ::getrlimit(RLIMIT_NOFILE, &files);
    // Both ends of each connection live in this process, so every user costs at least two
    // descriptors. For 300 users this asks for 4 * 300 + 64 = 1264, capped at the hard limit and
    // never below the current soft limit.
    files.rlim_cur = std::max<rlim_t>(files.rlim_cur, std::min<rlim_t>(files.rlim_max, 4 * users + 64));
    ::setrlimit(RLIMIT_NOFILE, &files);

    Net::TelnetTransport telnet;
    // One place more than the typists, for the user whose lines wait.
    telnet.SetConnectionLimit(static_cast<std::uint32_t>(users + 1));
    const std::uint16_t port = freePort();
    if (!telnet.Start(port, true)) {
        std::fprintf(stderr, "cannot listen\n");
        return 1;
    }
    const auto update = [&] {
        while (Packet* packet = telnet.Receive())
            telnet.DeallocatePacket(packet);
    };
    std::vector<int> typists;
    for (int i = 0; i < users; ++i)
        typists.push_back(connectTo(port));
    // Each poll adds 1 when it reports a user and 0 otherwise. All typists are reported before the
    // waiting user connects, and polling stops here, so that user alone stays unannounced.
    for (int reported = 0; reported < users;) {
        reported += telnet.PollNewConnection() != UNASSIGNED_PLAYER_ID;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    const int waiting = connectTo(port);
    ::send(waiting, "one\r\ntwo\r\n", 10, MSG_NOSIGNAL);
    // The two lines are 10 bytes with their line ends. Waiting until they are held and all users
    // are counted puts their cost into the heap baseline below.
    while (telnet.UserCount() < static_cast<std::size_t>(users + 1) || telnet.HeldInputBytes() < 10) {
        update();
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }

    const std::uint64_t heapBefore = heapInUse();
    std::uint64_t heapPeak = 0, heldPeak = 0, received = 0;
    std::vector<int> sent(typists.size(), 0);
    auto nextUpdate = std::chrono::steady_clock::now();
    char echo[65536];
    // Each round sends at most one byte per unfinished user. A send that fails is not counted, so
    // that user tries again next round.
    for (bool more = true; more;) {
        more = false;
        for (std::size_t i = 0; i < typists.size(); ++i) {
            if (sent[i] >= bytesEach)
                continue;
            more = true;
            if (::send(typists[i], "x", 1, MSG_NOSIGNAL) == 1)
                ++sent[i];
            // Discards whatever the server sends back, so unread output does not pile up in the
            // socket buffers.
            while (::recv(typists[i], echo, sizeof echo, 0) > 0) {
            }
        }
        if (std::chrono::steady_clock::now() >= nextUpdate) {
            update(); // a console that updates every 30 ms
            // Advancing from the planned time, not from now, keeps the average rate: after a slow
            // round, the following rounds update at once until the schedule is caught up.
            nextUpdate += std::chrono::milliseconds(30);
        }
        heapPeak = std::max(heapPeak, heapInUse() - std::min(heapInUse(), heapBefore));
        // Sampled every round, not just after updates, because input also accumulates between
        // them.
        heldPeak = std::max(heldPeak, telnet.HeldInputBytes());
    }
    for (int s : sent)
        received += static_cast<std::uint64_t>(s);
    std::printf("%d users typing %d single bytes each, one user's lines waiting\n", users, bytesEach);
    std::printf("  bytes typed            %8.2f MiB\n", mib(received));
    std::printf("  counted as held (peak) %8.2f MiB\n", mib(heldPeak));
    std::printf("  heap grown by (peak)   %8.2f MiB\n", mib(heapPeak));
    std::printf("  heap / counted         %8.2f\n", heldPeak ? static_cast<double>(heapPeak) / heldPeak : 0.0);
    for (int s : typists)
        ::close(s);
    ::close(waiting);
    telnet.Stop();

    // Every user sends a full input limit of lines at once; the console updates as fast as it can.
    const int busyUsers = argc > 3 ? std::atoi(argv[3]) : 200;
    Net::TelnetTransport console;
    console.SetConnectionLimit(static_cast<std::uint32_t>(busyUsers));
    Net::ConsoleServer server;
    Net::LogCommandParser logger;
    server.AddCommandParser(&logger);
    const std::uint16_t busyPort = freePort();
    server.SetTransport(&console, busyPort);
    std::vector<int> busy;
    for (int i = 0; i < busyUsers; ++i)
        busy.push_back(connectTo(busyPort));
    std::string lines;
    // Each line is 6 bytes, so the text stays below the limit: with a limit of 20 it would stop at
    // 18.
    while (lines.size() + 6 < Net::TCPInterface::kDefaultInputLimit)
        lines += "help\r\n";
    std::vector<std::size_t> typed(busy.size(), 0);
    std::chrono::steady_clock::duration longest{};
    double longestCpuMs = 0;
    int updates = 0;
    // Runs until all text is sent and at least 100 updates are timed, so short inputs still give
    // the server repeated updates.
    for (bool more = true; more || updates < 100;) {
        more = false;
        for (std::size_t i = 0; i < busy.size(); ++i) {
            if (typed[i] < lines.size()) {
                // A non-blocking send may take only part of the text; the offset resumes there
                // next round, and a failed send advances it by nothing.
                const ssize_t n = ::send(busy[i], lines.data() + typed[i], lines.size() - typed[i], MSG_NOSIGNAL);
                typed[i] += n > 0 ? static_cast<std::size_t>(n) : 0;
                more = more || typed[i] < lines.size();
            }
            while (::recv(busy[i], echo, sizeof echo, 0) > 0) {
            }
        }
        // Only the server's update lies between the clock readings, leaving the clients' sends and
        // reads out of the figures.
        const auto start = std::chrono::steady_clock::now();
        const double cpuStart = threadCpuMs();
        server.Update();
        longest = std::max(longest, std::chrono::steady_clock::now() - start);
        longestCpuMs = std::max(longestCpuMs, threadCpuMs() - cpuStart);
        ++updates;
    }
    std::printf("%d users each sending %zu bytes of lines\n", busyUsers, lines.size());
    // Wall time includes what the shared machine's load takes; CPU time is the update's own.
    std::printf("  longest of %d updates  %8.2f ms (CPU %.2f ms)\n", updates,
                std::chrono::duration<double, std::milli>(longest).count(), longestCpuMs);
    for (int s : busy)
        ::close(s);
    console.Stop();
    return 0;
}
