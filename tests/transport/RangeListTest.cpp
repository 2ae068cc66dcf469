/*
 * Tests RangeList as a set of 16-bit numbers kept as sorted, inclusive ranges, and as the
 * acknowledgement list that travels in a datagram. Insert is checked against fixed tables and a
 * std::set model, Serialize against exact bits and a bit budget, and Deserialize both by reading
 * those bits back and by refusing malformed streams. Serialize can also remove what it wrote, so
 * the list left behind is checked along with the stream.
 */
#include "transport/BitStream.h"
#include "transport/DS_RangeList.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <set>
#include <utility>
#include <vector>

using DataStructures::RangeList;
using Ranges = std::vector<std::pair<unsigned, unsigned>>;

namespace {

// Copies the inclusive bounds into plain pairs, in list order, so a comparison also checks the
// sorting.
Ranges rangesOf(const RangeList<std::uint16_t>& list)
{
    Ranges out;
    for (unsigned i = 0; i < list.Size(); ++i)
        out.emplace_back(list[i].minIndex, list[i].maxIndex);
    return out;
}

} // namespace

TEST(RangeList, InsertMergesNeighbours)
{
    struct Case {
        std::vector<unsigned> inserts;
        Ranges expected;
    };
    // The order of inserts must not matter: in {5, 7, 6} the 6 closes the gap and two ranges
    // become one, and a repeated 6 changes nothing. The ends of the number space do not join, so
    // 65535 and 0 stay in separate ranges.
    const std::vector<Case> cases = {
        {{5, 7, 6}, {{5, 7}}},
        {{0, 1}, {{0, 1}}},
        {{5, 6, 7, 6}, {{5, 7}}},
        {{10, 8, 9}, {{8, 10}}},
        {{9, 5, 1}, {{1, 1}, {5, 5}, {9, 9}}},
        {{65535, 65534, 0}, {{0, 0}, {65534, 65535}}},
        {{3, 1, 5, 2, 4}, {{1, 5}}},
    };
    for (const Case& c : cases) {
        RangeList<std::uint16_t> list;
        for (unsigned v : c.inserts)
            list.Insert(static_cast<std::uint16_t>(v));
        EXPECT_EQ(rangesOf(list), c.expected);
    }
}

TEST(RangeList, RandomInsertsCoverExactlyTheValues)
{
    std::mt19937 rng(5);
    RangeList<std::uint16_t> list;
    std::set<unsigned> model;
    for (int i = 0; i < 5000; ++i) {
        // Drawing 5000 times from 2000 values gives many duplicates and merges while leaving some
        // gaps.
        const unsigned v = rng() % 2000;
        list.Insert(static_cast<std::uint16_t>(v));
        model.insert(v);
    }
    std::set<unsigned> covered;
    for (unsigned i = 0; i < list.Size(); ++i) {
        if (i > 0) {
            ASSERT_GT(list[i].minIndex, list[i - 1].maxIndex + 1u); // disjoint and not touching
        }
        // The counter is wider than 16 bits, so the loop would end even for a range that reaches
        // 65535.
        for (unsigned v = list[i].minIndex; v <= list[i].maxIndex; ++v)
            covered.insert(v);
    }
    EXPECT_EQ(covered, model);
}

TEST(RangeList, SerialisesToTheAcknowledgementWireForm)
{
    RangeList<std::uint16_t> list;
    for (std::uint16_t v : {5, 6, 7, 9})
        list.Insert(v);
    Net::BitStream out;
    out.Write(true); // the acknowledgement flag in front
    // The third argument true removes the written ranges from the list, which is why its size
    // drops to 0 below.
    const int bits = list.Serialize(&out, 1000, true);
    // 6 bits hold the packed count, 33 the range 5..7 (a flag and two 16-bit bounds) and 17 the
    // single 9 (a flag and one number). The flag written before the call is not in this sum, hence
    // 57 bits in the stream.
    EXPECT_EQ(bits, 6 + 33 + 17);
    EXPECT_EQ(list.Size(), 0u);
    // 1 | 11 0010 | 0 00000101 00000000 00000111 00000000 | 1 00001001 00000000
    const std::vector<unsigned char> expected = {0xE4, 0x05, 0x00, 0x07, 0x00, 0x84, 0x80, 0x00};
    EXPECT_EQ(out.GetUsedBitCount(), 57);
    EXPECT_EQ(std::vector<unsigned char>(out.GetBuffer(), out.GetBuffer() + out.GetByteCount()), expected);

    bool flag;
    RangeList<std::uint16_t> back;
    // The flag must be read first, or the list would start one bit early.
    ASSERT_TRUE(out.Read(flag) && back.Deserialize(&out));
    EXPECT_EQ(rangesOf(back), (Ranges{{5, 7}, {9, 9}}));
    EXPECT_EQ(out.GetBitsRemaining(), 0);
}

TEST(RangeList, SerialiseStopsAtTheBudgetAndKeepsTheRest)
{
    struct Case {
        int budget;
        unsigned taken;
    };
    // A range is taken while the bits counted so far plus 49 stay within the budget.
    for (const Case& c : {Case{48, 0}, Case{49, 1}, Case{99, 3}, Case{100, 4}}) {
        // Ten ranges of 17 bits each are offered. With budget 99 the checks are 49, 66 and 83,
        // which fit, then 100, which does not, so three are taken; budget 100 admits the fourth.
        RangeList<std::uint16_t> list;
        for (std::uint16_t v = 0; v < 20; v += 2)
            list.Insert(v); // ten single ranges
        Net::BitStream out;
        const int bits = list.Serialize(&out, c.budget, true);
        EXPECT_EQ(bits, out.GetUsedBitCount()) << c.budget;
        EXPECT_EQ(list.Size(), 10u - c.taken) << c.budget;
        RangeList<std::uint16_t> back;
        // Even with nothing taken a count of 0 is written, so the stream still reads back as a
        // valid empty list.
        ASSERT_TRUE(back.Deserialize(&out));
        ASSERT_EQ(back.Size(), c.taken);
        if (c.taken > 0) {
            // Ranges leave lowest first: with four taken the last one read is 6, and the higher
            // ones wait for a later call.
            EXPECT_EQ(back[c.taken - 1].minIndex, 2 * (c.taken - 1));
        }
    }
    RangeList<std::uint16_t> list;
    list.Insert(1);
    Net::BitStream kept;
    list.Serialize(&kept, 100, false);
    EXPECT_EQ(list.Size(), 1u);
}

TEST(RangeList, DeserialiseRefusesBadInput)
{
    using Writer = void (*)(Net::BitStream&);
    // Each writer produces one malformed stream. The lambdas capture nothing, which lets them
    // convert to the plain function pointer.
    const std::vector<std::pair<const char*, Writer>> cases = {
        {"empty", [](Net::BitStream&) {}},
        {"inverted range 7..5",
         [](Net::BitStream& s) {
             s.WritePacked(std::uint16_t{1});
             // A false flag announces two bounds, a true flag a single number.
             s.Write(false);
             s.Write(std::uint16_t{7});
             s.Write(std::uint16_t{5});
         }},
        {"count 2, one range",
         [](Net::BitStream& s) {
             s.WritePacked(std::uint16_t{2});
             s.Write(true);
             s.Write(std::uint16_t{7});
         }},
        {"min cut short",
         [](Net::BitStream& s) {
             s.WritePacked(std::uint16_t{1});
             s.Write(true);
             // Only 8 of the 16 bits of the number are there, so the read runs out in the middle
             // of a field.
             s.Write(std::uint8_t{7});
         }},
        {"max cut short",
         [](Net::BitStream& s) {
             s.WritePacked(std::uint16_t{1});
             s.Write(false);
             s.Write(std::uint16_t{7});
             s.Write(std::uint8_t{9});
         }},
        {"count of 65535, nothing after", [](Net::BitStream& s) { s.WritePacked(std::uint16_t{65535}); }},
    };
    for (const auto& [name, write] : cases) {
        Net::BitStream in;
        write(in);
        RangeList<std::uint16_t> list;
        EXPECT_FALSE(list.Deserialize(&in)) << name;
    }
}
