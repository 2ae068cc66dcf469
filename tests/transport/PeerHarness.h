#pragma once
#include "transport/Clock.h"
#include "transport/TransportLimits.h"
#include "transport/NetPeer.h"

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <thread>
#include <chrono>
#include <string>
#include <vector>

#include <unistd.h>

// What a peer's Receive handed out, copied.
struct Received {
    std::uint8_t id;
    std::vector<unsigned char> bytes;
    PlayerID sender;
    std::uint16_t senderIndex;
};

// Polls a peer's Receive, keeping copies of everything it returns.
struct Inbox {
    explicit Inbox(Net::NetPeer& peer) : peer(peer) {}

    void drain()
    {
        while (Packet* packet = peer.Receive()) {
            Received copy{packet->length > 0 ? packet->data[0] : std::uint8_t{0},
                          std::vector<unsigned char>(packet->data, packet->data + packet->length), packet->playerId,
                          packet->senderIndex};
            got.push_back(std::move(copy));
            peer.DeallocatePacket(packet);
        }
    }
    int count(std::uint8_t id) const
    {
        int n = 0;
        for (const Received& r : got)
            n += r.id == id;
        return n;
    }
    const Received* first(std::uint8_t id) const
    {
        for (const Received& r : got)
            if (r.id == id)
                return &r;
        return nullptr;
    }

    Net::NetPeer& peer;
    std::vector<Received> got;
};

// Log lines, from whichever thread writes them.
struct LogLines {
    Net::LogFunction function()
    {
        return [this](const char* line) {
            std::lock_guard<std::mutex> lock(mutex);
            lines.emplace_back(line);
        };
    }
    int count(const std::string& part)
    {
        std::lock_guard<std::mutex> lock(mutex);
        int n = 0;
        for (const std::string& line : lines)
            n += line.find(part) != std::string::npos;
        return n;
    }
    std::mutex mutex;
    std::vector<std::string> lines;
};

// Drains the inboxes every 5 ms until the condition holds or the time runs out.
inline bool waitUntil(const std::function<bool()>& done, std::vector<Inbox*> inboxes, std::uint32_t timeoutMs)
{
    const NetTime start = GetUptimeMs();
    for (;;) {
        for (Inbox* inbox : inboxes)
            inbox->drain();
        if (done())
            return true;
        if (GetUptimeMs() - start > timeoutMs)
            return false;
        SleepMilliseconds(5);
    }
}

// This test process's own loopback address, for its peers to bind and connect to: all of
// 127.0.0.0/8 is loopback, and one address per process (from its id, so processes running side
// by side differ) keeps every other test's datagrams, strays to a reused port included, away
// from its peers.
inline const char* testHost()
{
    static const std::string host = [] {
        const auto pid = static_cast<std::uint32_t>(::getpid());
        const std::uint32_t rest = pid / 254;
        return "127." + std::to_string(64 + rest / 256 % 128) + "." + std::to_string(rest % 256) + "." +
               std::to_string(1 + pid % 254);
    }();
    return host.c_str();
}

// A port on this process's loopback address.
inline PlayerID loopback(std::uint16_t port)
{
    PlayerID id{};
    id.SetBinaryAddress(testHost());
    id.Port = port;
    return id;
}

// Holds the peer's own thread in the middle of sending, its connections locked, from the first
// message it puts in a datagram after engage() until release(): what the program's thread does
// meanwhile must not wait for that thread.
struct UpdateThreadHold : Net::PluginInterface {
    void OnLayerMessage(InternalPacket*, std::uint32_t, PlayerID, std::uint32_t, bool isSend) override
    {
        std::unique_lock<std::mutex> lock(mutex);
        if (!engaged || !isSend)
            return;
        holding = true;
        changed.notify_all();
        changed.wait(lock, [&] { return !engaged; });
        holding = false;
    }
    void engage()
    {
        std::lock_guard<std::mutex> lock(mutex);
        engaged = true;
    }
    void release()
    {
        std::lock_guard<std::mutex> lock(mutex);
        engaged = false;
        changed.notify_all();
    }
    // Waits until the peer's thread is held, for at most timeoutMs.
    bool waitHolding(std::uint32_t timeoutMs)
    {
        std::unique_lock<std::mutex> lock(mutex);
        return changed.wait_for(lock, std::chrono::milliseconds(timeoutMs), [&] { return holding; });
    }

    std::mutex mutex;
    std::condition_variable changed;
    bool engaged = false;
    bool holding = false;
};

// Runs work on a thread of its own; whether it ended within timeoutMs. The thread is joined
// either way, once unblock (which must let the work end) has run.
inline bool endsWithin(const std::function<void()>& work, std::uint32_t timeoutMs, const std::function<void()>& unblock)
{
    std::mutex mutex;
    std::condition_variable ended;
    bool done = false;
    std::thread worker([&] {
        work();
        std::lock_guard<std::mutex> lock(mutex);
        done = true;
        ended.notify_all();
    });
    bool inTime;
    {
        std::unique_lock<std::mutex> lock(mutex);
        inTime = ended.wait_for(lock, std::chrono::milliseconds(timeoutMs), [&] { return done; });
    }
    unblock();
    worker.join();
    return inTime;
}
