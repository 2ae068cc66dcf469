#include "transport/Random.h"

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

// Each case re-runs the test binary, so the generator starts unseeded in each child.
TEST(RandomDeathTest, UnseededProcessesDrawDifferentSequences)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    const std::string path = testing::TempDir() + "unseeded_first_draws";
    EXPECT_EXIT(
        {
            FILE* out = std::fopen(path.c_str(), "w");
            const std::uint32_t first = NextRandom();
            const std::uint32_t second = NextRandom();
            std::fprintf(out, "%u %u", first, second);
            std::fclose(out);
            std::exit(0);
        },
        testing::ExitedWithCode(0), "");
    unsigned first = 0, second = 0;
    if (FILE* in = std::fopen(path.c_str(), "r")) {
        if (std::fscanf(in, "%u %u", &first, &second) != 2)
            first = second = 0;
        std::fclose(in);
    }
    EXPECT_EXIT(
        {
            const std::uint32_t a = NextRandom();
            const std::uint32_t b = NextRandom();
            std::exit(a == first && b == second ? 1 : 0);
        },
        testing::ExitedWithCode(0), "");
}
