// Built with ThreadSanitizer: any data race fails the run.
#include "transport/Clock.h"
#include "transport/PlayerID.h"
#include "transport/Random.h"
#include "transport/SingleProducerConsumer.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <cstring>
#include <random>
#include <string>
#include <thread>
#include <vector>

using DataStructures::SingleProducerConsumer;

namespace {

struct Message {
    std::uint32_t serial;
    std::uint32_t check[7]; // filled from the serial, to catch a half-written element
};

// The multiplication wraps modulo 2^32. Serial 0 gives 0 to 6 and serial 1 gives 2654435761 to
// 2654435767, so words from two different writes do not fit together.
void fill(Message& m, std::uint32_t serial)
{
    m.serial = serial;
    for (int i = 0; i < 7; ++i)
        m.check[i] = serial * 2654435761u + static_cast<std::uint32_t>(i);
}

bool intact(const Message& m)
{
    for (int i = 0; i < 7; ++i)
        if (m.check[i] != m.serial * 2654435761u + static_cast<std::uint32_t>(i))
            return false;
    return true;
}

} // namespace

TEST(ConcurrencyStress, QueueHandsOverInOrderWithLookAheadAndCancel)
{
    constexpr std::uint32_t kCount = 60000;
    SingleProducerConsumer<Message> queue;

    std::thread writer([&] {
        // Each thread has its own generator, as std::mt19937 must not be shared without a lock;
        // the fixed seeds repeat the same choices.
        std::mt19937 rng(1);
        std::uint32_t serial = 0;
        while (serial < kCount) {
            // Sometimes hold several elements before publishing them.
            const std::uint32_t batch = std::min<std::uint32_t>(1 + rng() % 3, kCount - serial);
            // Repeated WriteLock calls hand out successive elements, which the reader cannot see
            // until the matching WriteUnlock calls publish them, oldest first.
            for (std::uint32_t i = 0; i < batch; ++i)
                fill(*queue.WriteLock(), serial + i);
            for (std::uint32_t i = 0; i < batch; ++i)
                queue.WriteUnlock();
            serial += batch;
            if (rng() % 64 == 0)
                std::this_thread::yield();
        }
    });

    std::mt19937 rng(2);
    // Serial of the oldest element not yet released, and thus what the next ReadLock must return.
    std::uint32_t expected = 0;
    bool inOrder = true;
    bool whole = true;
    while (expected < kCount && inOrder && whole) {
        // Look ahead over a few elements, release some from the front, rewind over the rest:
        // the walk the peer makes over its queued connection requests.
        const unsigned want = 1 + rng() % 5;
        std::vector<Message*> locked;
        for (unsigned i = 0; i < want; ++i) {
            Message* m = queue.ReadLock();
            if (!m)
                break;
            locked.push_back(m);
        }
        if (locked.empty()) {
            std::this_thread::yield();
            continue;
        }
        // Checked before any release, because a released element may be written again by the other
        // thread.
        for (std::size_t i = 0; i < locked.size(); ++i) {
            whole = whole && intact(*locked[i]);
            inOrder = inOrder && locked[i]->serial == expected + i;
        }
        // From none to all of the locked elements. With 10 to 13 locked and one released, expected
        // becomes 11 and the cancel rewinds to the element holding 11.
        const unsigned release = rng() % (locked.size() + 1);
        for (unsigned i = 0; i < release; ++i)
            queue.ReadUnlock();
        expected += release;
        if (release < locked.size()) {
            queue.CancelReadLock(locked[release]);
            Message* again = queue.ReadLock();
            inOrder = inOrder && again == locked[release] && again->serial == expected;
            // Undoes the probing ReadLock, otherwise the next pass would start one element too
            // far.
            queue.CancelReadLock(again);
        }
    }
    // Clear below needs the writer to be finished, since it touches the whole queue.
    writer.join();
    EXPECT_TRUE(inOrder);
    EXPECT_TRUE(whole);
    EXPECT_EQ(expected, kCount);
    EXPECT_EQ(queue.ReadLock(), nullptr);
    queue.Clear();
    EXPECT_EQ(queue.NodeCount(), 8);
}

// The clock's first reading, the generator and address text are used from both the update
// thread and the user's thread.
TEST(ConcurrencyStress, ClockRandomAndAddressTextFromTwoThreads)
{
    std::atomic<int> ready{0};
    std::atomic<bool> ok{true};
    auto work = [&](std::uint32_t address) {
        // Both threads spin until the other has arrived, so that their first clock readings
        // overlap.
        ready.fetch_add(1);
        while (ready.load() < 2) {
        }
        const NetTime start = GetUptimeMs();
        (void)GetUptimeUs();
        PlayerID id{address, 7777};
        char expected[32];
        // A private copy, so that text from the other thread's address appearing in a later result
        // is noticed.
        std::strcpy(expected, id.FormatAddress(true));
        for (int i = 0; i < 2000; ++i) {
            NextRandom();
            (void)NextRandomFloat();
            if (std::strcmp(id.FormatAddress(true), expected) != 0)
                ok = false;
        }
        // A broken first reading shows up as more than ten minutes for this short loop; the wide
        // bound tolerates slow runs.
        if (GetUptimeMs() - start > 600000u)
            ok = false;
    };
    std::thread a(work, 0x0100007Fu);
    std::thread b(work, 0x0200000Au);
    a.join();
    b.join();
    EXPECT_TRUE(ok.load());
}
