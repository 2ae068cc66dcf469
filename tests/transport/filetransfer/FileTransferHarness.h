#pragma once
// Temporary folder trees, a peer that records what plugins send, and a handler that records what
// a transfer delivers.
#include "transport/BitStream.h"
#include "transport/NetPeer.h"
#include "transport/Packet.h"
#include "transport/filetransfer/FileListTransferCBInterface.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <set>
#include <string>
#include <vector>

namespace fs = std::filesystem;

// A fresh folder below the system's temporary folder, removed with everything in it.
struct TempFolder {
    TempFolder()
    {
        std::string pattern = (fs::temp_directory_path() / "filetransfer-XXXXXX").string();
        path = mkdtemp(pattern.data()) ? fs::path(pattern) : fs::path();
    }
    ~TempFolder()
    {
        std::error_code ignored;
        fs::remove_all(path, ignored);
    }
    // Writes a file, making its folders; returns its path.
    fs::path write(const std::string& relative, const std::string& contents) const
    {
        const fs::path file = path / relative;
        fs::create_directories(file.parent_path());
        std::ofstream(file, std::ios::binary) << contents;
        return file;
    }
    std::string read(const std::string& relative) const
    {
        std::ifstream in(path / relative, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), {});
    }
    std::string str() const { return path.string(); }
    // Every path below the folder, relative to it.
    std::set<std::string> listing() const
    {
        std::set<std::string> names;
        for (const auto& entry : fs::recursive_directory_iterator(path))
            names.insert(fs::relative(entry.path(), path).generic_string());
        return names;
    }
    fs::path path;
};

// A peer that is never started: it counts chosen systems as connected and keeps a copy of every
// message a plugin sends through it.
struct RecordingPeer : Net::NetPeer {
    struct Sent {
        std::vector<unsigned char> bytes;
        PlayerID target;
        std::uint8_t orderingChannel;
    };
    int GetIndexFromPlayerID(PlayerID id) override { return connected.count(key(id)) ? 0 : -1; }
    bool Send(Net::BitStream* stream, PacketPriority, DeliveryMode, std::uint8_t channel, PlayerID target,
              bool) override
    {
        const auto* data = stream->GetBuffer();
        sent.push_back({std::vector<unsigned char>(data, data + stream->GetByteCount()), target, channel});
        return true;
    }
    bool SendTakingBuffer(char* data, int bitCount, PacketPriority priority, DeliveryMode reliability,
                          std::uint8_t channel, PlayerID target, bool broadcast) override
    {
        return NetPeerInterface::SendTakingBuffer(data, bitCount, priority, reliability, channel, target, broadcast);
    }
    void connect(PlayerID id) { connected.insert(key(id)); }
    static std::uint64_t key(PlayerID id) { return (std::uint64_t(id.BinaryAddress) << 16) | id.Port; }

    std::set<std::uint64_t> connected;
    std::vector<Sent> sent;
};

// Bytes of every value, so that a compressed file is about as long as the file.
inline std::string variedBytes(std::size_t length, std::uint32_t seed)
{
    std::string bytes(length, '\0');
    for (char& c : bytes)
        c = static_cast<char>((seed = seed * 1103515245u + 12345u) >> 24);
    return bytes;
}

inline PlayerID systemAt(std::uint16_t port)
{
    PlayerID id{};
    id.SetBinaryAddress("127.0.0.1");
    id.Port = port;
    return id;
}

// A received packet as the peer hands it to plugins.
struct PacketCopy {
    PacketCopy(const std::vector<unsigned char>& bytes, PlayerID sender)
        : packet(CreatePacket(static_cast<std::uint32_t>(bytes.size())))
    {
        if (!bytes.empty())
            std::memcpy(packet->data, bytes.data(), bytes.size());
        packet->playerId = sender;
        packet->bitCount = static_cast<std::uint32_t>(bytes.size() * 8);
    }
    ~PacketCopy() { DeallocatePacket(packet); }
    PacketCopy(const PacketCopy&) = delete;
    PacketCopy& operator=(const PacketCopy&) = delete;
    Packet* packet;
};

struct ReceivedFile {
    std::uint32_t index;
    std::string name; // "(none)" for a missing name
    bool hasData;
    std::string data;
    std::uint32_t compressedLength;
    std::uint32_t finalLength;
    std::uint16_t setId;
    std::uint32_t setCount;
    std::uint32_t setFinalBytes;
    std::uint8_t context;
};

struct Progress {
    std::uint32_t index;
    std::string name;
    std::uint32_t partsReceived;
    std::uint32_t partsTotal;
};

// Records every call; optionally notes its own destruction.
struct RecordingHandler : Net::FileListTransferCBInterface {
    explicit RecordingHandler(bool* destroyed = nullptr) : destroyed(destroyed) {}
    ~RecordingHandler() override
    {
        if (destroyed)
            *destroyed = true;
    }
    void OnFileReceived(std::uint32_t fileIndex, const char* filename, const char* data,
                        std::uint32_t compressedLength, std::uint32_t finalLength, std::uint16_t setId,
                        std::uint32_t setCount, std::uint32_t, std::uint32_t setFinalBytes,
                        std::uint8_t context) override
    {
        files.push_back({fileIndex, filename ? filename : "(none)", data != nullptr,
                         data ? std::string(data, finalLength) : std::string(), compressedLength, finalLength, setId,
                         setCount, setFinalBytes, context});
    }
    void OnDownloadProgress(std::uint32_t fileIndex, const char* filename, std::uint32_t, std::uint32_t,
                            std::uint16_t, std::uint32_t, std::uint32_t, std::uint32_t, std::uint8_t,
                            std::uint32_t partsReceived, std::uint32_t partsTotal, std::uint32_t) override
    {
        progress.push_back({fileIndex, filename ? filename : "(none)", partsReceived, partsTotal});
    }
    std::vector<ReceivedFile> files;
    std::vector<Progress> progress;
    bool* destroyed;
};
