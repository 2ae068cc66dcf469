// The process-wide Mersenne Twister and the system-random draws for secrets.
#include "Random.h"

#include <cerrno>
#include <mutex>
#include <random>

#include <sys/random.h>

namespace {

// Produces general random numbers from one shared, locked generator, and secrets from the
// operating system without touching that generator. NextRandom hands out tempered state words and
// calls refillLocked when they run out, which rebuilds the whole state and seeds it first if
// nobody has. The functions ending in Locked expect the caller to hold the generator's lock.
constexpr int kWords = 624;
constexpr int kMiddle = 397;
constexpr std::uint32_t kMatrix = 0x9908B0DFu;

struct Generator {
    std::mutex lock; // the main thread and the update thread both draw numbers
    std::uint32_t state[kWords];
    std::uint32_t* next = state;
    int left = -1; // -1: never seeded
};

Generator& generator()
{
    static Generator g;
    return g;
}

void seedLocked(Generator& g, std::uint32_t seed)
{
    // Forcing the seed odd keeps every state word odd and so never zero. Seeds 4 and 5 therefore
    // give the same sequence.
    std::uint32_t x = seed | 1u;
    g.state[0] = x;
    for (int i = 1; i < kWords; ++i) {
        x *= 69069u;
        g.state[i] = x;
    }
    // Leaves no words to hand out, so the next draw refills.
    g.left = 0;
}

std::uint32_t temper(std::uint32_t y)
{
    y ^= y >> 11;
    y ^= (y << 7) & 0x9D2C5680u;
    y ^= (y << 15) & 0xEFC60000u;
    y ^= y >> 18;
    return y;
}

std::uint32_t refillLocked(Generator& g)
{
    // NextRandom has already decremented left: a never-seeded generator arrives here with -2, a
    // seeded or used-up one with -1.
    if (g.left < -1)
        seedLocked(g, std::random_device{}());
    // Word 0 is returned by this call, which leaves 623 for later ones.
    g.left = kWords - 1;
    g.next = g.state + 1;
    std::uint32_t* s = g.state;
    for (int i = 0; i < kWords; ++i) {
        const std::uint32_t following = s[(i + 1) % kWords];
        const std::uint32_t y = (s[i] & 0x80000000u) | (following & 0x7FFFFFFFu);
        s[i] = s[(i + kMiddle) % kWords] ^ (y >> 1) ^ ((following & 1u) ? kMatrix : 0u);
    }
    return temper(s[0]);
}

} // namespace

void SeedRandom(std::uint32_t seed)
{
    Generator& g = generator();
    std::lock_guard<std::mutex> guard(g.lock);
    seedLocked(g, seed);
}

std::uint32_t NextRandom()
{
    Generator& g = generator();
    std::lock_guard<std::mutex> guard(g.lock);
    if (--g.left >= 0)
        return temper(*g.next++);
    return refillLocked(g);
}

float NextRandomFloat()
{
    // The largest draws round up to exactly 1.0f, so the upper end is included.
    return static_cast<float>(static_cast<double>(NextRandom()) / 4294967296.0);
}

std::uint32_t NextSecretRandom()
{
    std::uint32_t value = 0;
    for (;;) {
        const ssize_t got = ::getrandom(&value, sizeof value, 0);
        if (got == static_cast<ssize_t>(sizeof value))
            return value;
        // An interrupted or short read is tried again; other errors fall through to the random
        // device.
        if (got < 0 && errno != EINTR)
            break;
    }
    static std::mutex lock;
    // Concurrent calls on one random_device object are not guaranteed to be free of races.
    std::lock_guard<std::mutex> guard(lock);
    static std::random_device device;
    return device();
}
