// How long one Receive of a directory offerer's peer holds up the program's loop, with real peers
// on loopback: requesters connect and ask for a folder, and the offerer's program calls Receive
// every millisecond or so while its answers are read, coded and handed to its peer, and for a
// while after, as the peer's own thread takes them in. Every Receive call is timed; the longest
// is what a program's loop would feel. Deliveries are not waited for (the largest take minutes).
//
// Each line is one run: the longest call (wall time), when the answers were queued, the calls
// made, and of the longest call its CPU time, the times it waited (gave up the CPU itself) and was
// preempted; last, the longest call that waited at all. bench/transport/directory_offer_before_after.sh builds this program
// against another revision too and prints both runs side by side.
#include "tests/transport/PeerHarness.h"
#include "tests/transport/filetransfer/FileTransferHarness.h"
#include "transport/MessageIdentifiers.h"
#include "transport/filetransfer/DirectoryDeltaTransfer.h"
#include "transport/filetransfer/FileListTransfer.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include <sys/resource.h>
#include <time.h>

using namespace Net;

namespace {

// Counts the files that arrive, keeping nothing.
struct CountingHandler : FileListTransferCBInterface {
    void OnFileReceived(std::uint32_t, const char*, const char*, std::uint32_t, std::uint32_t, std::uint16_t,
                        std::uint32_t, std::uint32_t, std::uint32_t, std::uint8_t) override
    {
        ++files;
    }
    int files = 0;
};

struct Requester {
    NetPeer peer;
    FileListTransfer transfer;
    DirectoryDeltaTransfer delta;
    TempFolder folder;
    CountingHandler handler;
};

struct Result {
    double longestMs = 0;
    // Of the longest call: its thread's CPU time, and the times it gave up the CPU itself (to
    // wait on a lock or a page) and was made to by the scheduler.
    double longestCpuMs = 0;
    long longestWaits = 0;
    long longestPreemptions = 0;
    // The longest call that gave up the CPU itself at least once: one that waited.
    double longestWaitingMs = 0;
    double handOffMs = 0; // from the requests until the awaited answers were queued
    std::size_t calls = 0;
};

// How long one run lasts at most, in ms.
double runLimitMs = 600000;

double msSince(std::chrono::steady_clock::time_point start)
{
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
}

// This thread's CPU time and context switches so far.
struct ThreadUsage {
    double cpuMs = 0;
    long waits = 0;
    long preemptions = 0;

    static ThreadUsage now()
    {
        ThreadUsage u;
        timespec cpu{};
        clock_gettime(CLOCK_THREAD_CPUTIME_ID, &cpu);
        u.cpuMs = static_cast<double>(cpu.tv_sec) * 1000.0 + static_cast<double>(cpu.tv_nsec) / 1e6;
        rusage usage{};
        getrusage(RUSAGE_THREAD, &usage);
        u.waits = usage.ru_nvcsw;
        u.preemptions = usage.ru_nivcsw;
        return u;
    }
};

// Serves requesters that each ask for the whole folder sub; answerBytes is what an answer
// carries. Receive is timed until answersAwaited answers are queued in the offerer's reliability
// layers, and afterMs more.
Result serve(const TempFolder& offered, int requesterCount, std::uint64_t answerBytes, int answersAwaited,
             int afterMs)
{
    NetPeer offerer;
    FileListTransfer offerTransfer;
    DirectoryDeltaTransfer offer;
    offerer.AddPlugin(&offerTransfer);
    offerer.AddPlugin(&offer);
    offer.SetFileListTransfer(&offerTransfer);
    offer.SetApplicationDirectory(offered.str().c_str());
    offer.AddUploads("sub");
    offerer.SetMaximumIncomingConnections(static_cast<std::uint16_t>(requesterCount));
    offerer.Initialize(static_cast<std::uint16_t>(requesterCount), 0, 10, testHost());
    const PlayerID offererAddress = loopback(offerer.GetInternalID().Port);

    std::vector<std::unique_ptr<Requester>> requesters;
    for (int i = 0; i < requesterCount; ++i) {
        auto r = std::make_unique<Requester>();
        r->peer.AddPlugin(&r->transfer);
        r->peer.AddPlugin(&r->delta);
        r->delta.SetFileListTransfer(&r->transfer);
        r->delta.SetApplicationDirectory(r->folder.str().c_str());
        r->peer.Initialize(1, 0, 10, testHost());
        r->peer.Connect(testHost(), offererAddress.Port, nullptr, 0);
        requesters.push_back(std::move(r));
    }
    std::vector<PlayerID> requesterAddresses;
    for (const auto& r : requesters)
        requesterAddresses.push_back(loopback(r->peer.GetInternalID().Port));

    Result result;
    auto drainRequesters = [&] {
        for (const auto& r : requesters)
            while (Packet* packet = r->peer.Receive())
                r->peer.DeallocatePacket(packet);
    };
    auto offererReceive = [&] {
        for (;;) {
            const ThreadUsage before = ThreadUsage::now();
            const auto start = std::chrono::steady_clock::now();
            Packet* packet = offerer.Receive();
            const double ms = msSince(start);
            const ThreadUsage after = ThreadUsage::now();
            if (after.waits > before.waits)
                result.longestWaitingMs = std::max(result.longestWaitingMs, ms);
            if (ms > result.longestMs) {
                result.longestMs = ms;
                result.longestCpuMs = after.cpuMs - before.cpuMs;
                result.longestWaits = after.waits - before.waits;
                result.longestPreemptions = after.preemptions - before.preemptions;
            }
            ++result.calls;
            if (!packet)
                return;
            offerer.DeallocatePacket(packet);
        }
    };
    auto connected = [&] {
        for (PlayerID a : requesterAddresses)
            if (offerer.GetIndexFromPlayerID(a) == -1)
                return false;
        return true;
    };
    // No part carries more than a datagram, and coding shrinks these files by less than a tenth, so
    // an answer has been split into at least this many parts once it is all queued.
    const auto partsEach = static_cast<std::uint32_t>(answerBytes * 9 / 10 / kMaxDatagramBytes);
    std::vector<std::uint32_t> queuedBefore(requesterAddresses.size(), 0);
    auto answersQueued = [&] {
        int answers = 0;
        for (std::size_t i = 0; i < requesterAddresses.size(); ++i) {
            const TransportStatistics* s = offerer.GetTrafficStatistics(requesterAddresses[i]);
            answers += s && s->totalSplits - queuedBefore[i] >= partsEach;
        }
        return answers;
    };
    const auto connectStart = std::chrono::steady_clock::now();
    while (!connected() && msSince(connectStart) < 20000) {
        while (Packet* packet = offerer.Receive())
            offerer.DeallocatePacket(packet);
        drainRequesters();
        SleepMilliseconds(1);
    }
    SleepMilliseconds(100);
    for (std::size_t i = 0; i < requesters.size(); ++i)
        requesters[i]->delta.RequestDownload("sub", "out", true, offererAddress, &requesters[i]->handler,
                                             PRIORITY_HIGH, 0);
    // The parts the peer's own messages were split into before the answers.
    for (std::size_t i = 0; i < requesterAddresses.size(); ++i)
        if (const TransportStatistics* s = offerer.GetTrafficStatistics(requesterAddresses[i]))
            queuedBefore[i] = s->totalSplits;

    const auto start = std::chrono::steady_clock::now();
    double queuedAt = -1;
    while (msSince(start) < runLimitMs) {
        offererReceive();
        drainRequesters();
        if (queuedAt < 0 && answersQueued() >= answersAwaited)
            queuedAt = msSince(start);
        if (queuedAt >= 0 && msSince(start) > queuedAt + afterMs)
            break;
        SleepMilliseconds(1);
    }
    result.handOffMs = queuedAt;
    for (const auto& r : requesters) {
        r->peer.RemovePlugin(&r->delta);
        r->peer.RemovePlugin(&r->transfer);
    }
    offerer.RemovePlugin(&offer);
    offerer.RemovePlugin(&offerTransfer);
    return result;
}

void runCase(const char* label, const TempFolder& folder, int requesters, std::uint64_t answerBytes,
             int answersAwaited, int runs)
{
    for (int run = 0; run < runs; ++run) {
        const Result r = serve(folder, requesters, answerBytes, answersAwaited, 2000);
        std::printf("%-30s %14.1f %14.0f %9zu %10.1f %6ld %9ld %12.1f\n", label, r.longestMs, r.handOffMs, r.calls,
                    r.longestCpuMs, r.longestWaits, r.longestPreemptions, r.longestWaitingMs);
        std::fflush(stdout);
    }
}

} // namespace

int main(int argc, char** argv)
{
    // Arguments: runs of each case (2), the one case to run (1 to 3; 0 or left out: all), and the
    // seconds a run lasts at most (600).
    const int runs = argc > 1 ? std::max(1, std::atoi(argv[1])) : 2;
    const int only = argc > 2 ? std::atoi(argv[2]) : 0;
    if (argc > 3)
        runLimitMs = 1000.0 * std::max(1, std::atoi(argv[3]));
    std::printf("%-30s %14s %14s %9s %10s %6s %9s %12s\n", "case", "longest ms", "queued at ms", "calls",
                "its CPU ms", "waits", "preempted", "waiting ms");
    if (only == 0 || only == 1) {
        TempFolder folder;
        for (int i = 0; i < 20; ++i)
            folder.write("sub/f" + std::to_string(i) + ".bin", variedBytes(100u << 10, static_cast<std::uint32_t>(i)));
        runCase("16 requesters, 20 x 100 KiB", folder, 16, 20 * (100u << 10), 16, runs);
    }
    if (only == 0 || only == 2) {
        TempFolder folder;
        folder.write("sub/big.bin", variedBytes(50u << 20, 1));
        runCase("1 requester, 50 MiB file", folder, 1, 50u << 20, 1, runs);
    }
    if (only == 0 || only == 3) {
        // Answers go one after another, each once the one before has left, so only the first is
        // queued within the run; the others wait their turn.
        TempFolder folder;
        folder.write("sub/big.bin", variedBytes(200u << 20, 2));
        runCase("16 requesters, 200 MiB file", folder, 16, 200u << 20, 1, runs);
    }
    return 0;
}
