#pragma once
// A console server on a telnet transport bound to 127.0.0.1, and a telnet-speaking client that
// collects everything the console sends. The console runs in the test's thread: every wait
// pumps its Update.
#include "LoopbackSocket.h"
#include "transport/console/ConsoleServer.h"
#include "transport/console/LogCommandParser.h"
#include "transport/tcp/TelnetTransport.h"

#include <gtest/gtest.h>

#include <poll.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <string>
#include <vector>

namespace telnet {

struct Client {
    tcptest::Socket socket;
    std::string got;
    bool closed = false;

    void drain()
    {
        for (;;) {
            pollfd p{socket.handle(), POLLIN, 0};
            if (closed || ::poll(&p, 1, 0) <= 0)
                return;
            char buffer[4096];
            const ssize_t n = ::recv(socket.handle(), buffer, sizeof buffer, 0);
            if (n <= 0) {
                closed = true;
                return;
            }
            got.append(buffer, static_cast<std::size_t>(n));
        }
    }
    bool has(const std::string& text) const { return got.find(text) != std::string::npos; }
    void type(const std::string& text) { EXPECT_TRUE(socket.sendAll(text)); }
};

struct Console {
    Net::ConsoleServer server;
    Net::TelnetTransport telnet;
    Net::LogCommandParser logParser;
    std::uint16_t port = 0;
    // The longest single Update so far: one user must never hold the console up.
    std::chrono::steady_clock::duration longestUpdate{};

    // configure sets the transport up before it starts.
    explicit Console(const char* password = nullptr,
                     const std::function<void(Net::TelnetTransport&)>& configure = nullptr)
    {
        telnet.SetPassword(password);
        if (configure)
            configure(telnet);
        server.AddCommandParser(&logParser);
        // A free port can be taken by someone else before we bind it: try a few.
        for (int attempt = 0; attempt < 10 && port == 0; ++attempt) {
            const std::uint16_t candidate = tcptest::Socket::listenOnLoopback().localPort();
            if (telnet.Start(candidate, true))
                port = candidate;
            else
                telnet.Stop();
        }
        EXPECT_NE(port, 0);
        server.SetTransport(&telnet, port);
    }

    Client connect() { return Client{tcptest::Socket::connectTo(port)}; }

    // Connects count clients and polls the transport directly (no console server) until it has
    // reported each of them.
    std::vector<Client> connectReported(int count)
    {
        std::vector<Client> clients;
        for (int i = 0; i < count; ++i)
            clients.push_back(connect());
        int reported = 0;
        EXPECT_TRUE(tcptest::pumpUntil([&] {
            reported += telnet.PollNewConnection() != UNASSIGNED_PLAYER_ID;
            return reported == count;
        }));
        return clients;
    }

    // One console update's worth of lines, taken from the transport directly (no console server).
    std::vector<std::string> takeLines()
    {
        std::vector<std::string> lines;
        while (Packet* packet = telnet.Receive()) {
            lines.emplace_back(reinterpret_cast<const char*>(packet->data), packet->length);
            telnet.DeallocatePacket(packet);
        }
        return lines;
    }

    // Runs the console until the condition holds for the client.
    bool until(Client& client, const std::function<bool()>& condition,
               std::chrono::milliseconds limit = std::chrono::seconds(5))
    {
        return tcptest::pumpUntil(
            [&] {
                const auto start = std::chrono::steady_clock::now();
                server.Update();
                longestUpdate = std::max(longestUpdate, std::chrono::steady_clock::now() - start);
                client.drain();
                return condition();
            },
            limit);
    }
};

inline const std::string kWillEcho = "\xff\xfb\x01";
inline const std::string kGreeting = "Connected to remote command console.";

} // namespace telnet
