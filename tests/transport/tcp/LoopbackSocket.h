#pragma once
// Plain blocking TCP sockets on 127.0.0.1 for talking to the interfaces under test, and a pump
// that waits for a condition with a deadline instead of sleeping.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <string>
#include <thread>

namespace tcptest {

// Repeats step until it returns true or the deadline passes; the result says which.
inline bool pumpUntil(const std::function<bool()>& step, std::chrono::milliseconds limit = std::chrono::seconds(5))
{
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < deadline) {
        if (step())
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return step();
}

class Socket {
public:
    Socket() = default;
    explicit Socket(int fd) : fd(fd) {}
    Socket(Socket&& other) noexcept : fd(other.fd) { other.fd = -1; }
    Socket& operator=(Socket&& other) noexcept
    {
        std::swap(fd, other.fd);
        return *this;
    }
    ~Socket() { close(); }

    // receiveBuffer, when not 0, fixes the socket's receive buffer (and so the window the peer
    // may fill) before connecting.
    static Socket connectTo(std::uint16_t port, int receiveBuffer = 0)
    {
        Socket s(::socket(AF_INET, SOCK_STREAM, 0));
        if (receiveBuffer > 0)
            ::setsockopt(s.fd, SOL_SOCKET, SO_RCVBUF, &receiveBuffer, sizeof receiveBuffer);
        return s.connect(port);
    }
    // Connects from a port bound for this socket alone (localPort 0: a free one), so that once the
    // connection is closed with reset() the next one may come from the same port at once.
    static Socket connectFrom(std::uint16_t localPort, std::uint16_t port)
    {
        Socket s(::socket(AF_INET, SOCK_STREAM, 0));
        int reuse = localPort != 0;
        ::setsockopt(s.fd, SOL_SOCKET, SO_REUSEADDR, &reuse, sizeof reuse);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_port = htons(localPort);
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        if (::bind(s.fd, reinterpret_cast<sockaddr*>(&address), sizeof address) < 0)
            s.close();
        return s.connect(port);
    }
    // A listening socket on a free loopback port.
    static Socket listenOnLoopback()
    {
        Socket s(::socket(AF_INET, SOCK_STREAM, 0));
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ::bind(s.fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
        ::listen(s.fd, 4);
        return s;
    }
    Socket accept(std::chrono::milliseconds limit = std::chrono::seconds(5)) const
    {
        pollfd p{fd, POLLIN, 0};
        if (::poll(&p, 1, static_cast<int>(limit.count())) <= 0)
            return Socket();
        return Socket(::accept(fd, nullptr, nullptr));
    }
    std::uint16_t localPort() const
    {
        sockaddr_in address{};
        socklen_t size = sizeof address;
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &size);
        return ntohs(address.sin_port);
    }
    bool valid() const { return fd >= 0; }
    int handle() const { return fd; }
    bool sendAll(const std::string& bytes) const
    {
        std::size_t done = 0;
        while (done < bytes.size()) {
            const ssize_t n = ::send(fd, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL);
            if (n <= 0)
                return false;
            done += static_cast<std::size_t>(n);
        }
        return true;
    }
    // Reads until want bytes arrived, the peer closed, or the deadline passed.
    std::string readAtLeast(std::size_t want, std::chrono::milliseconds limit = std::chrono::seconds(5)) const
    {
        std::string out;
        const auto deadline = std::chrono::steady_clock::now() + limit;
        while (out.size() < want) {
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
            if (left.count() <= 0)
                break;
            pollfd p{fd, POLLIN, 0};
            if (::poll(&p, 1, static_cast<int>(left.count())) <= 0)
                break;
            char buffer[4096];
            const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
            if (n <= 0)
                break;
            out.append(buffer, static_cast<std::size_t>(n));
        }
        return out;
    }
    // True when the peer closed the connection before the deadline (bytes before that are read and dropped).
    bool waitForClose(std::chrono::milliseconds limit = std::chrono::seconds(5)) const
    {
        const auto deadline = std::chrono::steady_clock::now() + limit;
        for (;;) {
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
            if (left.count() <= 0)
                return false;
            pollfd p{fd, POLLIN, 0};
            if (::poll(&p, 1, static_cast<int>(left.count())) <= 0)
                return false;
            char buffer[4096];
            if (::recv(fd, buffer, sizeof buffer, 0) <= 0)
                return true;
        }
    }
    // Closes with a reset instead of the orderly end.
    void reset()
    {
        linger hard{1, 0};
        ::setsockopt(fd, SOL_SOCKET, SO_LINGER, &hard, sizeof hard);
        close();
    }
    void close()
    {
        if (fd >= 0)
            ::close(fd);
        fd = -1;
    }

private:
    Socket connect(std::uint16_t port)
    {
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_port = htons(port);
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        if (fd >= 0 && ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) < 0)
            close();
        return std::move(*this);
    }

    int fd = -1;
};

} // namespace tcptest
