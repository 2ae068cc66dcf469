#pragma once
#include "tests/transport/StubPeer.h"

#include <cstdlib>
#include <cstring>

// A peer without sockets for the console fuzzer. It aborts on the real peer's preconditions and
// on any length that reaches past the text it came with (console words live inside one line
// buffer, where the sanitizer would not see such a read), so a console line that could do
// either is found.
class CheckingPeer : public StubPeer {
public:
    static constexpr int kSystems = 40;

    bool IsActive() const override { return true; }
    PlayerID GetInternalID() const override { return PlayerID{0x0100007Fu, 7777}; }
    void SetIncomingPassword(const char* data, int length) override
    {
        Require(length >= 0 && length <= 255);
        Copy(data, length);
        passwordLength = data ? length : 0;
        if (passwordLength > 0)
            std::memcpy(password, data, static_cast<std::size_t>(passwordLength));
    }
    void GetIncomingPassword(char* buffer, int* length) override
    {
        *length = *length < passwordLength ? *length : passwordLength;
        if (*length > 0)
            std::memcpy(buffer, password, static_cast<std::size_t>(*length));
    }
    bool Connect(const char* host, std::uint16_t, const char* data, int length) override
    {
        Require(host != nullptr && length >= 0 && length <= 256);
        Copy(data, length);
        return false;
    }
    void SetOfflinePingResponse(const char* data, std::uint32_t length) override
    {
        Require(length < 400);
        Copy(data, static_cast<int>(length));
    }
    void AdvertiseSystem(const char* host, std::uint16_t, const char* data, int length) override
    {
        Require(host != nullptr && length >= 0 && length <= 400);
        Copy(data, length);
    }
    bool GetConnectionList(PlayerID* systems, std::uint16_t* count) const override
    {
        const int n = *count < kSystems ? *count : kSystems;
        for (int i = 0; i < n; ++i)
            systems[i] = PlayerID{0x0100007Fu, static_cast<std::uint16_t>(5000 + i)};
        *count = kSystems;
        return true;
    }
    const char* PlayerIDToDottedIP(PlayerID id) const override { return id.FormatAddress(false); }
    const char* GetLocalIP(unsigned) override { return "127.0.0.1"; }
    void IPToPlayerID(const char* host, std::uint16_t port, PlayerID* id) override
    {
        id->SetBinaryAddress(host);
        id->Port = port;
    }

    // No packet reaches this peer, so none is freed.
    void DeallocatePacket(Packet*) override {}
    // The console prints these answers.
    int GetIndexFromPlayerID(PlayerID) override { return 0; }
    int GetAveragePing(PlayerID) override { return 0; }
    int GetLastPing(PlayerID) const override { return 0; }
    int GetLowestPing(PlayerID) const override { return 0; }

private:
    static void Require(bool condition)
    {
        if (!condition)
            std::abort();
    }
    void Copy(const char* data, int length)
    {
        if (!data || length <= 0)
            return;
        Require(static_cast<std::size_t>(length) <= std::strlen(data) + 1);
        std::memcpy(scratch, data, static_cast<std::size_t>(length));
    }

    char password[256] = {};
    int passwordLength = 0;
    char scratch[512] = {};
};
