// The plugin that turns a peer's traffic into comma-separated lines.
#pragma once
#include "PluginInterface.h"

#include <atomic>
#include <cstddef>
#include <cstdint>

namespace Net {

// A plugin that turns a peer's traffic into comma-separated lines: one per raw datagram sent or
// received, one per message the reliability layer receives. This class formats the lines and
// writes them nowhere; the console and file loggers give WriteLine a destination. The peer
// calls the traffic operations from its update thread, so lines are made and written there.
class PacketLogger : public PluginInterface {
public:
    // A finished line never exceeds this, its NUL included; longer ones are cut.
    static constexpr std::size_t kLineBytes = 256;

    PacketLogger() = default;
    virtual ~PacketLogger() { DetachFromPeers(); }
    PacketLogger(const PacketLogger&) = delete;
    PacketLogger& operator=(const PacketLogger&) = delete;

    void OnAdded(NetPeerInterface* peer) override;
    void OnRawSend(const char* data, std::uint32_t bitCount, PlayerID remote) override;
    void OnRawReceive(const char* data, std::uint32_t bitCount, PlayerID remote) override;
    void OnLayerMessage(InternalPacket* message, std::uint32_t datagramNumber, PlayerID remote, std::uint32_t timeMs,
                        bool isSend) override;

    virtual void WriteHeader();
    virtual void WriteLine(const char* text);
    void SetLogIdNames(bool names) { logIdNames.store(names, std::memory_order_relaxed); }
    void SetLogAcknowledgements(bool acknowledgements)
    {
        logAcknowledgements.store(acknowledgements, std::memory_order_relaxed);
    }
    // Names of the game's own messages; "Unknown" for any other id.
    virtual const char* NameOfGameMessage(unsigned char id) const;
    // The transport's name of an id, else the game's.
    const char* MessageIdName(unsigned char id) const;

    static constexpr const char* kHeader =
        "S|R,Typ,Pckt#,Frm #,PktID,BitLn,Time     ,Local IP:Port   ,RemoteIP:Port\n";

protected:
    // Set by OnAdded in the user's thread, read by the update thread.
    std::atomic<NetPeerInterface*> peer{nullptr};
    std::atomic<bool> logIdNames{true};
    std::atomic<bool> logAcknowledgements{true};

private:
    void writeRawLine(const char* direction, const char* data, std::uint32_t bitCount, PlayerID remote);
    // The RPC's name and whether it blocks, read from the head of an RPC message.
    void describeRPC(const unsigned char* data, std::uint32_t byteCount, std::uint32_t bitCount, bool timestamped,
                     char* name, std::size_t nameBytes, bool& blocking) const;
    PlayerID localAddress() const;
};

} // namespace Net
