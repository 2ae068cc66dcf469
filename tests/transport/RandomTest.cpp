#include "transport/Random.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <sstream>
#include <thread>
#include <vector>

namespace {

// The textbook generator, written out separately: seeded by the same rule, it must give the
// same numbers.
class ReferenceTwister {
public:
    explicit ReferenceTwister(std::uint32_t seed)
    {
        std::uint32_t x = seed | 1u;
        for (int i = 0; i < 624; ++i) {
            mt[i] = x;
            x *= 69069u;
        }
    }
    std::uint32_t next()
    {
        if (index == 624) {
            for (int k = 0; k < 624; ++k) {
                std::uint32_t y = (mt[k] & 0x80000000u) | (mt[(k + 1) % 624] & 0x7FFFFFFFu);
                mt[k] = mt[(k + 397) % 624] ^ (y >> 1) ^ ((y & 1u) ? 0x9908B0DFu : 0u);
            }
            index = 0;
        }
        std::uint32_t y = mt[index++];
        y ^= y >> 11;
        y ^= (y << 7) & 0x9D2C5680u;
        y ^= (y << 15) & 0xEFC60000u;
        y ^= y >> 18;
        return y;
    }
    const std::uint32_t* words() const { return mt; }

private:
    std::uint32_t mt[624];
    int index = 624;
};

} // namespace

TEST(Random, FixedSeedMatchesTheReference)
{
    for (std::uint32_t seed : {0u, 1u, 5489u, 0xFFFFFFFFu}) {
        ReferenceTwister reference(seed);
        // The standard library's engine of the same algorithm, loaded with the same words.
        std::stringstream words;
        for (int i = 0; i < 624; ++i)
            words << reference.words()[i] << ' ';
        std::mt19937 standard;
        words >> standard;

        SeedRandom(seed);
        for (int i = 0; i < 2000; ++i) { // past the second refill
            const std::uint32_t ours = NextRandom();
            ASSERT_EQ(ours, reference.next()) << "seed " << seed << " draw " << i;
            ASSERT_EQ(ours, standard()) << "seed " << seed << " draw " << i;
        }
    }
}

TEST(Random, LowSeedBitIsForcedOn)
{
    SeedRandom(1000);
    std::vector<std::uint32_t> a;
    for (int i = 0; i < 700; ++i)
        a.push_back(NextRandom());
    SeedRandom(1001);
    for (int i = 0; i < 700; ++i)
        ASSERT_EQ(NextRandom(), a[i]);
}

TEST(Random, FloatsStayInTheUnitRange)
{
    SeedRandom(7);
    for (int i = 0; i < 5000; ++i) {
        const float f = NextRandomFloat();
        ASSERT_GE(f, 0.0f);
        ASSERT_LE(f, 1.0f);
    }
}

// Two threads drawing at once must share out one sequence: no number twice, none lost.
TEST(Random, ConcurrentDrawsShareOneSequence)
{
    constexpr int kPerThread = 20000;
    SeedRandom(99);
    std::vector<std::uint32_t> expected;
    for (int i = 0; i < 2 * kPerThread; ++i)
        expected.push_back(NextRandom());

    SeedRandom(99);
    std::vector<std::uint32_t> first, second;
    std::thread a([&] { for (int i = 0; i < kPerThread; ++i) first.push_back(NextRandom()); });
    std::thread b([&] { for (int i = 0; i < kPerThread; ++i) second.push_back(NextRandom()); });
    a.join();
    b.join();
    first.insert(first.end(), second.begin(), second.end());
    std::sort(first.begin(), first.end());
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(first, expected);
}

// Each case re-runs the test binary, so the generator starts unseeded in each child. A child
// prints its first draws; its standard error comes back to the matcher, so no file is shared
// with other runs of the suite.
TEST(RandomDeathTest, UnseededProcessesDrawDifferentSequences)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    const auto keepDraws = [](std::string& into) {
        return testing::Truly([&into](const std::string& text) {
            const std::size_t at = text.find("draws ");
            into = at == std::string::npos ? std::string() : text.substr(at, text.find('\n', at) - at);
            return !into.empty();
        });
    };
    std::string first, second;
    EXPECT_EXIT(
        {
            const std::uint32_t a = NextRandom();
            const std::uint32_t b = NextRandom();
            std::fprintf(stderr, "draws %u %u\n", a, b);
            std::exit(0);
        },
        testing::ExitedWithCode(0), keepDraws(first));
    EXPECT_EXIT(
        {
            const std::uint32_t a = NextRandom();
            const std::uint32_t b = NextRandom();
            std::fprintf(stderr, "draws %u %u\n", a, b);
            std::exit(0);
        },
        testing::ExitedWithCode(0), keepDraws(second));
    ASSERT_FALSE(first.empty());
    EXPECT_NE(first, second);
}
