#pragma once
// Message records and a peer with a fixed own address for checking packet logger lines.
#include "transport/BitStream.h"
#include "transport/InternalPacket.h"
#include "transport/MessageIdentifiers.h"
#include "transport/NetPeer.h"
#include "transport/StringCompressor.h"
#include "transport/logger/PacketLogger.h"

#include <cstring>
#include <string>
#include <vector>

namespace loggertest {

// A peer that is never started and reports 127.0.0.1:7777 as its own address.
class FixedAddressPeer : public Net::NetPeer {
public:
    PlayerID GetInternalID() const override
    {
        PlayerID own{};
        own.SetBinaryAddress("127.0.0.1");
        own.Port = 7777;
        return own;
    }
};

inline PlayerID remoteAddress()
{
    PlayerID remote{};
    remote.SetBinaryAddress("127.0.0.1");
    remote.Port = 5555;
    return remote;
}

// Keeps every line instead of writing it anywhere.
class CapturingLogger : public Net::PacketLogger {
public:
    void WriteLine(const char* text) override { lines.emplace_back(text); }
    std::vector<std::string> lines;
};

// A received message record over a copy of the bytes.
struct Record {
    explicit Record(const std::vector<unsigned char>& bytes, std::uint32_t bits = 0, std::uint16_t serial = 42)
        : payload(bytes)
    {
        std::memset(&record, 0, sizeof record);
        record.messageSerial = serial;
        record.bitLength = bits ? bits : static_cast<std::uint32_t>(bytes.size() * 8);
        record.payload = payload.data();
    }
    InternalPacket* get() { return &record; }

    std::vector<unsigned char> payload;
    InternalPacket record;
};

// The head of an RPC message, by index or by encoded name, optionally time-stamped.
inline std::vector<unsigned char> rpcMessage(const char* encodedName, std::uint8_t index, bool blocking,
                                             bool timestamped = false)
{
    Net::BitStream out;
    if (timestamped) {
        out.Write(static_cast<std::uint8_t>(ID_TIMESTAMP));
        out.Write(std::uint32_t{1234});
    }
    out.Write(static_cast<std::uint8_t>(ID_RPC));
    if (encodedName) {
        out.WriteOneBit();
        Net::StringCompressor::Instance()->EncodeString(encodedName, 256, &out);
    } else {
        out.WriteZeroBit();
        out.WritePacked(index);
    }
    out.Write(blocking);
    out.WritePacked(std::uint32_t{0});
    out.WriteZeroBit();
    return std::vector<unsigned char>(out.GetBuffer(), out.GetBuffer() + out.GetByteCount());
}

// The line with its time field (the seventh) replaced by T, for lines timed by the clock.
inline std::string withoutTime(const std::string& line)
{
    std::string out;
    int field = 0;
    for (char c : line) {
        if (c == ',') {
            ++field;
            out.push_back(c);
            if (field == 6)
                out.push_back('T');
            continue;
        }
        if (field != 6)
            out.push_back(c);
    }
    return out;
}

} // namespace loggertest
