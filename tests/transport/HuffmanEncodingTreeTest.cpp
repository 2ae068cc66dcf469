/*
 * Checks Huffman coding against a second, deliberately simple tree build and against hand-set
 * streams. Weights go into BuildFromFrequencies, and the resulting codes are compared as strings
 * of 0 and 1 with those of the reference build. The other tests encode short texts and decode them
 * again, watching the padding bits, streams that don't start on a byte boundary, and limits on
 * input and output. Most use the same weight table, so the code lengths they rely on follow from
 * it.
 */
#include "transport/BitStream.h"
#include "transport/HuffmanEncodingTree.h"
#include "transport/StringCompressor.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

using namespace Net;

namespace {

// The weights of language 0, typed in apart from the code under test.
std::vector<std::uint32_t> languageZeroWeights()
{
    // Byte value and weight. Values not listed keep weight 0 in the full table.
    const std::pair<int, std::uint32_t> pairs[] = {
        {10, 722},   {13, 2},     {32, 11084}, {33, 58},    {34, 63},    {35, 1},     {37, 31},    {39, 317},
        {40, 64},    {41, 64},    {42, 44},    {44, 695},   {45, 62},    {46, 980},   {47, 266},   {48, 69},
        {49, 67},    {50, 56},    {51, 7},     {52, 73},    {53, 3},     {54, 14},    {55, 2},     {56, 69},
        {57, 1},     {58, 167},   {59, 9},     {60, 1},     {61, 2},     {62, 25},    {63, 94},    {65, 195},
        {66, 139},   {67, 34},    {68, 96},    {69, 48},    {70, 103},   {71, 56},    {72, 125},   {73, 653},
        {74, 21},    {75, 5},     {76, 23},    {77, 64},    {78, 85},    {79, 44},    {80, 34},    {81, 7},
        {82, 92},    {83, 76},    {84, 147},   {85, 12},    {86, 14},    {87, 57},    {88, 15},    {89, 39},
        {90, 15},    {91, 1},     {92, 1},     {93, 1},     {94, 2},     {95, 3},     {97, 3611},  {98, 845},
        {99, 1077},  {100, 1884}, {101, 5870}, {102, 841},  {103, 1057}, {104, 2501}, {105, 3212}, {106, 164},
        {107, 531},  {108, 2019}, {109, 1330}, {110, 3056}, {111, 4037}, {112, 848},  {113, 47},   {114, 2586},
        {115, 2919}, {116, 4771}, {117, 1707}, {118, 535},  {119, 1106}, {120, 152},  {121, 1243}, {122, 100},
        {124, 2},    {126, 10},
    };
    std::vector<std::uint32_t> w(256, 0);
    for (auto [value, weight] : pairs)
        w[value] = weight;
    return w;
}

// An independent build: a vector kept sorted with lower_bound (first element at least as heavy),
// codes assigned by walking down from the root.
std::vector<std::string> referenceCodes(const std::vector<std::uint32_t>& weights)
{
    // A leaf has its byte in value and -1 for both children; an inner node has value -1. Children
    // are indices into the node vector, which stay valid when it reallocates.
    struct N {
        std::uint64_t w;
        int left, right, value;
    };
    std::vector<N> all;
    // Indices of the nodes not merged yet, lightest first.
    std::vector<int> order;
    // Inserting in front of equal weights makes the newest of them the first to be merged. With
    // all weights equal, the leaves end up ordered 255 down to 0. Inserting behind equals would
    // give other codes of the same total cost, and the comparison would fail.
    auto place = [&](int i) {
        auto at = std::lower_bound(order.begin(), order.end(), all[i].w,
                                   [&](int j, std::uint64_t w) { return all[j].w < w; });
        order.insert(at, i);
    };
    for (int v = 0; v < 256; ++v) {
        // A weight of 0 counts as 1, so every byte value gets a code even if it never occurred.
        all.push_back({weights[v] ? weights[v] : 1u, -1, -1, v});
        place(v);
    }
    // Each round replaces two nodes with one, so 256 leaves take 255 merges. The lighter node,
    // taken first, becomes the left child.
    while (order.size() > 1) {
        const int a = order[0], b = order[1];
        order.erase(order.begin(), order.begin() + 2);
        all.push_back({all[a].w + all[b].w, a, b, -1});
        place(static_cast<int>(all.size()) - 1);
    }
    std::vector<std::string> codes(256);
    std::vector<std::pair<int, std::string>> stack = {{order[0], ""}};
    while (!stack.empty()) {
        // The binding holds a copy of the entry, so n and prefix outlive the pop.
        auto [n, prefix] = stack.back();
        stack.pop_back();
        if (all[n].value >= 0) {
            codes[all[n].value] = prefix;
            continue;
        }
        // Left adds a 0 and right a 1. The order of pushing doesn't affect the codes, since each
        // entry carries its own prefix.
        stack.push_back({all[n].left, prefix + "0"});
        stack.push_back({all[n].right, prefix + "1"});
    }
    return codes;
}

// Reads the code from the highest bit of each byte down: bit 10 is in byte 1, shifted right by 5.
std::string codeOf(const HuffmanEncodingTree& tree, int v)
{
    std::string s;
    for (unsigned i = 0; i < tree.CodeLength(static_cast<std::uint8_t>(v)); ++i)
        s += (tree.CodeBytes(static_cast<std::uint8_t>(v))[i / 8] >> (7 - i % 8)) & 1 ? '1' : '0';
    return s;
}

// Takes the bits from the start of the buffer, whatever the read position, and includes any
// padding.
std::string bitsOf(const BitStream& s)
{
    std::string bits;
    for (int i = 0; i < s.GetUsedBitCount(); ++i)
        bits += (s.GetBuffer()[i / 8] >> (7 - i % 8)) & 1 ? '1' : '0';
    return bits;
}

} // namespace

TEST(HuffmanEncodingTreeTest, CodesMatchAnIndependentBuild)
{
    struct Case {
        const char* what;
        std::vector<std::uint32_t> weights;
    };
    std::vector<std::uint32_t> ties(256, 0);
    for (int v = 0; v < 256; ++v)
        ties[v] = 1 + v % 5; // many equal weights, so the tie rule decides the shape
    // Doubling weights up to 1 << 23 pull the tree into a long chain, giving codes that run over
    // several bytes. The 216 values left at 0 add a large group of ties at the bottom.
    std::vector<std::uint32_t> skewed(256, 0);
    for (int v = 0; v < 40; ++v)
        skewed[v] = 1u << (v % 24);
    const Case cases[] = {{"language 0", languageZeroWeights()}, {"ties", ties}, {"skewed", skewed}};
    for (const Case& c : cases) {
        HuffmanEncodingTree tree;
        tree.BuildFromFrequencies(c.weights.data());
        const auto expected = referenceCodes(c.weights);
        for (int v = 0; v < 256; ++v)
            EXPECT_EQ(codeOf(tree, v), expected[v]) << c.what << " byte " << v;
    }
}

TEST(HuffmanEncodingTreeTest, EqualWeightsGiveEightBitCodes)
{
    // Equal weights must give a full tree: 256 leaves pair up into 128, then 64, down to one root
    // after 8 levels. Weight 0 behaves like weight 1 here.
    for (std::uint32_t weight : {0u, 1u, 1000u}) {
        std::vector<std::uint32_t> w(256, weight);
        HuffmanEncodingTree tree;
        tree.BuildFromFrequencies(w.data());
        for (int v = 0; v < 256; ++v)
            EXPECT_EQ(tree.CodeLength(static_cast<std::uint8_t>(v)), 8u) << v;
    }
}

TEST(HuffmanEncodingTreeTest, PaddingDecodesToNothing)
{
    const auto w = languageZeroWeights();
    HuffmanEncodingTree tree;
    tree.BuildFromFrequencies(w.data());

    // No input means no padding either, so the stream stays empty.
    BitStream empty;
    tree.Encode(nullptr, 0, &empty);
    EXPECT_EQ(empty.GetUsedBitCount(), 0);

    // Find two characters whose codes total 13 bits: they are written as 16.
    std::string text;
    // The pair is searched for rather than fixed, as the lengths depend on the weights.
    for (int a = 32; a < 127 && text.empty(); ++a)
        for (int b = 32; b < 127 && text.empty(); ++b)
            if (tree.CodeLength(std::uint8_t(a)) + tree.CodeLength(std::uint8_t(b)) == 13)
                text = {char(a), char(b)};
    ASSERT_FALSE(text.empty());
    BitStream out;
    tree.Encode(reinterpret_cast<const std::uint8_t*>(text.data()), 2, &out);
    EXPECT_EQ(out.GetUsedBitCount(), 16);
    std::uint8_t decoded[8] = {};
    // All 16 bits are offered, yet the 3 padding bits must not come out as a third character.
    EXPECT_EQ(tree.Decode(&out, 16, decoded, 8), 2u);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(decoded), 2), text);
}

TEST(HuffmanEncodingTreeTest, PadsToTheStreamsOwnByteBoundary)
{
    const auto w = languageZeroWeights();
    HuffmanEncodingTree tree;
    tree.BuildFromFrequencies(w.data());
    BitStream out;
    // Three bits in front leave the code starting off a byte boundary, so padding counted from the
    // code's own length would end in the wrong place.
    out.AppendBits(reinterpret_cast<const unsigned char*>("\xA0"), 3, false);
    const std::uint8_t e = 'e';
    tree.Encode(&e, 1, &out);
    EXPECT_EQ(out.GetUsedBitCount() % 8, 0);
    EXPECT_EQ(bitsOf(out).substr(3, tree.CodeLength('e')), codeOf(tree, 'e'));
    // Decoding starts at the read position, so the leading bits have to be passed first.
    out.SkipBits(3);
    std::uint8_t decoded[4] = {};
    EXPECT_EQ(tree.Decode(&out, static_cast<unsigned>(out.GetBitsRemaining()), decoded, 4), 1u);
    EXPECT_EQ(decoded[0], 'e');
}

TEST(HuffmanEncodingTreeTest, CodingInPiecesMatchesCodingWhole)
{
    // Pieces of a text coded one after another behind 3 other bits, then padded to whole bytes
    // from the first coded bit: the same bits as the whole text coded at once.
    const auto w = languageZeroWeights();
    HuffmanEncodingTree tree;
    tree.BuildFromFrequencies(w.data());
    const std::string text = "Pieces of a file are coded over several calls.";
    const auto* bytes = reinterpret_cast<const std::uint8_t*>(text.data());
    BitStream whole;
    tree.Encode(bytes, static_cast<unsigned>(text.size()), &whole);

    BitStream pieces;
    pieces.AppendBits(reinterpret_cast<const unsigned char*>("\xA0"), 3, false);
    // The text has 46 characters: six pieces of 7 and a last one of 4, which the min keeps inside
    // the text.
    for (std::size_t at = 0; at < text.size(); at += 7)
        tree.EncodePiece(bytes + at, static_cast<unsigned>(std::min<std::size_t>(7, text.size() - at)), &pieces);
    // The 3 leading bits are left out because the whole text was padded from bit 0 of its own
    // stream.
    const int coded = pieces.GetUsedBitCount() - 3;
    // The outer % 8 turns 8 into 0 when the code already fills its last byte: 45 coded bits need 3
    // more, 48 need none.
    tree.Pad((8 - coded % 8) % 8, &pieces);
    EXPECT_EQ(bitsOf(pieces).substr(3), bitsOf(whole));
}

TEST(HuffmanEncodingTreeTest, DecodeStopsAtTheEndOfTheStream)
{
    const auto w = languageZeroWeights();
    HuffmanEncodingTree tree;
    tree.BuildFromFrequencies(w.data());
    BitStream out;
    const std::string text = "eee";
    tree.Encode(reinterpret_cast<const std::uint8_t*>(text.data()), 3, &out);
    const int bits = out.GetUsedBitCount();
    std::uint8_t decoded[16] = {};
    // Asked for far more bits than the stream holds: decodes what is there and stops.
    EXPECT_EQ(tree.Decode(&out, 100000, decoded, 16), 3u);
    // The padding is consumed too, leaving the read position at the very end.
    EXPECT_EQ(out.GetReadPosition(), bits);
    // More codes than room: counts them all, stores only what fits.
    out.RewindRead();
    std::uint8_t small[2] = {};
    // A result above the capacity tells the caller that the output was cut.
    EXPECT_EQ(tree.Decode(&out, static_cast<unsigned>(bits), small, 2), 3u);
    EXPECT_EQ(small[1], 'e');
}

TEST(HuffmanEncodingTreeTest, DecodeToStream)
{
    const auto w = languageZeroWeights();
    HuffmanEncodingTree tree;
    tree.BuildFromFrequencies(w.data());
    const std::string text = "Huffman codes, all 8 bits of them!\n";
    BitStream coded;
    tree.Encode(reinterpret_cast<const std::uint8_t*>(text.data()), static_cast<unsigned>(text.size()), &coded);
    BitStream plain;
    // The bit count passed here includes the padding, which must not add a character to the
    // output.
    tree.DecodeToStream(coded.GetBuffer(), static_cast<unsigned>(coded.GetUsedBitCount()), &plain);
    // Stops the test on a wrong length, as the next check reads text.size() bytes from the buffer.
    ASSERT_EQ(plain.GetUsedBitCount(), static_cast<int>(text.size() * 8));
    EXPECT_EQ(std::string(reinterpret_cast<char*>(plain.GetBuffer()), text.size()), text);
    BitStream none;
    tree.DecodeToStream(coded.GetBuffer(), 0, &none);
    EXPECT_EQ(none.GetUsedBitCount(), 0);
}

TEST(HuffmanEncodingTreeTest, EmptyTreeDoesNothing)
{
    // Left without a BuildFromFrequencies call on purpose.
    HuffmanEncodingTree tree;
    BitStream s;
    const std::uint8_t b = 1;
    tree.Encode(&b, 1, &s);
    EXPECT_EQ(s.GetUsedBitCount(), 0);
    // Gives the decoder 8 real bits, so the 0 below comes from the unbuilt tree and not from an
    // exhausted stream.
    s.Write(std::uint8_t(0xFF));
    EXPECT_EQ(tree.Decode(&s, 8, nullptr, 0), 0u);
}
