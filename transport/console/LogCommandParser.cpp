// LogCommandParser: channels, subscriptions, and lines logged from any thread sent from the console's.
#include "LogCommandParser.h"

#include "NetAssert.h"
#include "TransportInterface.h"

#include <strings.h>

#include <cstdarg>
#include <cstdio>
#include <cstring>

namespace Net {

namespace {

// Keeps named log channels and their subscribers, and sends each logged line to the users
// subscribed to its channel. A channel is a slot number, and a subscription is a mask with one bit
// per slot. Once the console thread is known, Log on another thread only queues its line; the
// console thread sends the queue in OnConsoleUpdate or ahead of a line it logs itself. One lock
// guards channels, subscriptions and queue, and since methods holding it call others that take it,
// it must be recursive.
constexpr std::uint32_t kAllChannels = 0xFFFFFFFFu;
constexpr int kLineBufferSize = 512;

} // namespace

LogCommandParser::LogCommandParser()
{
    // Registered for any number of parameters, so the console server passes every count on and
    // ExecuteCommand words its own reply to a wrong one.
    AddCommand(ANY_PARAMETER_COUNT, "Subscribe", "[<ChannelName>] - Subscribes to a named channel, or all channels");
    AddCommand(ANY_PARAMETER_COUNT, "Unsubscribe",
               "[<ChannelName>] - Unsubscribes from a named channel, or all channels");
}

LogCommandParser::~LogCommandParser() = default;

const char* LogCommandParser::ParserName() const
{
    return "Logger";
}

void LogCommandParser::OnConsoleConnected(PlayerID, TransportInterface*) {}

void LogCommandParser::OnConsoleDisconnected(PlayerID user, TransportInterface*)
{
    // A null channel removes the user's whole record, so no further lines are addressed to the
    // departed user.
    Unsubscribe(user, nullptr);
}

void LogCommandParser::OnTransportChanged(TransportInterface* newTransport)
{
    std::lock_guard guard(lock);
    transport = newTransport;
    // The calling thread is taken for the console's. OnConsoleUpdate records it again each time,
    // so sending follows if the updates move to another thread.
    consoleThread = std::this_thread::get_id();
    consoleThreadKnown = true;
}

void LogCommandParser::OnConsoleUpdate(TransportInterface*)
{
    std::lock_guard guard(lock);
    consoleThread = std::this_thread::get_id();
    consoleThreadKnown = true;
    FlushPendingLocked();
}

void LogCommandParser::SendParserHelp(TransportInterface* to, PlayerID user)
{
    to->Send(user, "The logger will accept user log data via the Log(...) function.\r\n");
    to->Send(user, "Each log is associated with a named channel.\r\n");
    to->Send(user, "You can subscribe to or unsubscribe from named channels.\r\n");
    SendChannelList(to, user);
}

void LogCommandParser::SendChannelList(TransportInterface* to, PlayerID user)
{
    std::lock_guard guard(lock);
    to->Send(user, "CHANNELS:\r\n");
    int slot = 0;
    // Slots are filled from the front and no method here clears one, so the first null ends the
    // list.
    for (; slot < kMaxChannels && channelNames[slot]; ++slot)
        to->Send(user, "%i. %s\r\n", slot + 1, channelNames[slot]);
    if (slot == 0)
        to->Send(user, "None.\r\n");
}

bool LogCommandParser::ExecuteCommand(const char* command, unsigned numParameters, char** parameters,
                                      TransportInterface* to, PlayerID user, const char*)
{
    // Held through the whole command, and taken a second time by Subscribe, Unsubscribe and
    // SendChannelList.
    std::lock_guard guard(lock);
    // An exact comparison is enough, because the command arrives in its registered spelling
    // whatever case the user typed.
    const bool subscribe = std::strcmp(command, "Subscribe") == 0;
    if (!subscribe && std::strcmp(command, "Unsubscribe") != 0)
        return true;

    if (numParameters == 0) {
        if (subscribe) {
            Subscribe(user, nullptr);
            to->Send(user, "Subscribed to all channels.\r\n");
        } else {
            Unsubscribe(user, nullptr);
            to->Send(user, "Unsubscribed from all channels.\r\n");
        }
    } else if (numParameters == 1) {
        const int slot = subscribe ? Subscribe(user, parameters[0]) : Unsubscribe(user, parameters[0]);
        if (slot == -1) {
            to->Send(user, "Cannot find channel %s.\r\n", parameters[0]);
            SendChannelList(to, user);
        } else if (subscribe) {
            to->Send(user, "You are now subscribed to channel %s.\r\n", channelNames[slot]);
        } else {
            to->Send(user, "You are now unsubscribed from channel %s.\r\n", channelNames[slot]);
        }
    } else if (subscribe) {
        to->Send(user, "Subscribe takes either 0 or 1 parameters.\r\n");
    } else {
        to->Send(user, "Unsubscribe takes either 0 or 1 parameters.\r\n");
    }
    return true;
}

void LogCommandParser::AddChannel(const char* name)
{
    std::lock_guard guard(lock);
    NET_ASSERT(name != nullptr);
    // Names that differ only in case count as the same channel.
    NET_ASSERT(FindChannelLocked(name) == -1);
    int slot = 0;
    while (slot < kMaxChannels && channelNames[slot])
        ++slot;
    NET_ASSERT(slot < kMaxChannels);
    // Only the pointer is kept, so the name must stay valid as long as the parser uses it.
    channelNames[slot] = name;
}

int LogCommandParser::FindChannel(const char* name) const
{
    std::lock_guard guard(lock);
    return FindChannelLocked(name);
}

int LogCommandParser::FindChannelLocked(const char* name) const
{
    if (!name)
        return -1;
    for (int slot = 0; slot < kMaxChannels && channelNames[slot]; ++slot) {
        if (strcasecmp(channelNames[slot], name) == 0)
            return slot;
    }
    return -1;
}

unsigned LogCommandParser::FindSubscription(PlayerID user) const
{
    for (unsigned i = 0; i < subscriptions.Size(); ++i) {
        if (subscriptions[i].user == user)
            return i;
    }
    // The size, one past the last index, stands for a user without a record.
    return subscriptions.Size();
}

int LogCommandParser::Subscribe(PlayerID user, const char* channel)
{
    std::lock_guard guard(lock);
    int slot = -1;
    if (channel) {
        slot = FindChannelLocked(channel);
        if (slot == -1)
            return -1;
    }
    // Slot 3 gives the mask 8. The shift needs slots below 32, one for each mask bit. The mask for
    // all channels also covers those created later.
    const std::uint32_t bits = channel ? (1u << slot) : kAllChannels;
    const unsigned index = FindSubscription(user);
    if (index < subscriptions.Size())
        subscriptions[index].channelMask |= bits;
    else
        subscriptions.Insert(ChannelSubscription{user, bits});
    return slot;
}

// Gives the channel's slot, or 0 when the whole record went. The result is -1 when the user has no
// record or the channel is unknown.
int LogCommandParser::Unsubscribe(PlayerID user, const char* channel)
{
    std::lock_guard guard(lock);
    const unsigned index = FindSubscription(user);
    if (index >= subscriptions.Size())
        return -1;
    if (!channel) {
        // The last record takes the removed one's place.
        subscriptions[index] = subscriptions[subscriptions.Size() - 1];
        subscriptions.RemoveAtIndex(subscriptions.Size() - 1);
        return 0;
    }
    const int slot = FindChannelLocked(channel);
    // The record stays even when its mask reaches 0. A user subscribed to everything keeps all
    // other bits, including those of channels yet to come.
    if (slot != -1)
        subscriptions[index].channelMask &= ~(1u << slot);
    return slot;
}

void LogCommandParser::Log(const char* channel, const char* format, ...)
{
    if (!channel || !format)
        return;

    char text[kLineBufferSize];
    va_list arguments;
    va_start(arguments, format);
    // Formatted before the lock is taken, so other threads do not wait for it. Longer text is cut
    // to 511 characters and still terminated.
    const int written = std::vsnprintf(text, sizeof text, format, arguments);
    va_end(arguments);
    if (written < 0)
        return;

    std::lock_guard guard(lock);
    int slot = FindChannelLocked(channel);
    if (slot == -1) {
        slot = 0;
        while (slot < kMaxChannels && channelNames[slot])
            ++slot;
        // Every channel slot taken: a log call must not bring the program down, so the line goes.
        if (slot == kMaxChannels)
            return;
        // An unknown channel is created by its first line, even an empty one. The caller's pointer
        // is stored, so the name must outlive the call.
        channelNames[slot] = channel;
    }

    const std::size_t length = std::strlen(text);
    if (length == 0)
        return;
    if (text[length - 1] == '\n')
        text[length - 1] = '\0';
    // At most 507 characters plus CR LF and the terminator take 510 bytes of the 512. Length still
    // counts a removed newline, which only makes the test stricter.
    if (length <= kLineBufferSize - 5) {
        std::strcat(text, "\r\n");
    } else {
        // No room to append, so the line end replaces the tail: a text of 511 characters keeps its
        // first 508, followed by CR LF.
        text[length - 3] = '\r';
        text[length - 2] = '\n';
        text[length - 1] = '\0';
    }

    if (consoleThreadKnown && std::this_thread::get_id() != consoleThread) {
        // When the queue is full the new line is dropped and the older ones stay.
        if (pendingLines.size() < kMaxPendingLines)
            pendingLines.push_back(PendingLine{slot, text});
        return;
    }
    // Lines queued earlier by other threads go out first, which keeps the order of logging.
    FlushPendingLocked();
    SendToSubscribers(slot, text);
}

void LogCommandParser::FlushPendingLocked()
{
    while (!pendingLines.empty()) {
        const PendingLine line = std::move(pendingLines.front());
        // Removed before it is sent, so a Log call made from within Send on this thread would not
        // send it again.
        pendingLines.pop_front();
        SendToSubscribers(line.channel, line.text.c_str());
    }
}

void LogCommandParser::SendToSubscribers(int channel, const char* text)
{
    // Without a transport the line is discarded, and FlushPendingLocked still empties the queue.
    if (!transport)
        return;
    for (unsigned i = 0; i < subscriptions.Size(); ++i) {
        // The text travels as an argument to %s, so percent signs in a logged line are not taken
        // for format directives.
        if (subscriptions[i].channelMask & (1u << channel))
            transport->Send(subscriptions[i].user, "%s", text);
    }
}

} // namespace Net
