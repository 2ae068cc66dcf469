// The console log viewer: named log channels that console users subscribe to.
#pragma once
#include "CommandParserInterface.h"
#include "DS_List.h"
#include "PlayerID.h"

#include <cstdint>
#include <deque>
#include <mutex>
#include <string>
#include <thread>

namespace Net {

// Turns the console into a log viewer: the program writes lines into named channels with Log,
// and console users subscribe to the channels they want.
class LogCommandParser : public CommandParserInterface {
public:
    static constexpr int kMaxChannels = 32;
    // Lines logged from other threads wait for the console's thread; past this many the newest
    // are dropped, so a console that never updates cannot eat the memory.
    static constexpr std::size_t kMaxPendingLines = 1024;

    struct ChannelSubscription {
        PlayerID user;
        std::uint32_t channelMask;
    };

    LogCommandParser();
    ~LogCommandParser() override;

    const char* ParserName() const override;
    void OnConsoleConnected(PlayerID user, TransportInterface* transport) override;
    void OnConsoleDisconnected(PlayerID user, TransportInterface* transport) override;
    void SendParserHelp(TransportInterface* transport, PlayerID user) override;
    bool ExecuteCommand(const char* command, unsigned numParameters, char** parameters, TransportInterface* transport,
                        PlayerID user, const char* line) override;
    void OnTransportChanged(TransportInterface* transport) override;
    void OnConsoleUpdate(TransportInterface* transport) override;

    // The name is not copied and must outlive the parser. A name already present (in any case)
    // or a 33rd channel is a programming error.
    void AddChannel(const char* name);
    // Formats a line and sends it to the channel's subscribers; a channel not yet known is added.
    // Safe from any thread: lines from a thread other than the console's are handed over and
    // sent by the console's next update.
    void Log(const char* channel, const char* format, ...) __attribute__((format(printf, 3, 4)));
    // Slot of the channel, -1 when absent.
    int FindChannel(const char* name) const;
    // Without a name: every channel. The channel's slot, or -1.
    int Subscribe(PlayerID user, const char* channel);
    // Without a name the user's record goes; 0. With one, that channel's slot or -1.
    int Unsubscribe(PlayerID user, const char* channel);
    void SendChannelList(TransportInterface* transport, PlayerID user);

private:
    struct PendingLine {
        int channel;
        std::string text;
    };

    int FindChannelLocked(const char* name) const;
    unsigned FindSubscription(PlayerID user) const;
    void SendToSubscribers(int channel, const char* text);
    void FlushPendingLocked();

    DataStructures::List<ChannelSubscription> subscriptions;
    const char* channelNames[kMaxChannels] = {};
    TransportInterface* transport = nullptr;

    mutable std::recursive_mutex lock;
    std::thread::id consoleThread;
    bool consoleThreadKnown = false;
    std::deque<PendingLine> pendingLines;
};

} // namespace Net
