// The closed links a plugin hears of on the peer's thread, kept for the receiving thread.
#pragma once
#include "PlayerID.h"

#include <mutex>
#include <vector>

namespace Net {

// Links a plugin hears of on the peer's update thread (OnLinkClosed), kept until the thread that
// calls Receive, where the plugin's state lives, takes them.
class ClosedLinkQueue {
public:
    void Push(PlayerID system)
    {
        std::lock_guard<std::mutex> lock(mutex);
        closed.push_back(system);
    }
    // Everything reported so far, oldest first; the queue is left empty.
    std::vector<PlayerID> Take()
    {
        std::vector<PlayerID> taken;
        std::lock_guard<std::mutex> lock(mutex);
        taken.swap(closed);
        return taken;
    }
    void Clear()
    {
        std::lock_guard<std::mutex> lock(mutex);
        closed.clear();
    }

private:
    std::mutex mutex;
    std::vector<PlayerID> closed;
};

} // namespace Net
