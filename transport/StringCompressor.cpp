// StringCompressor: the English language tree and encoding and decoding strings with it.
#include "StringCompressor.h"

#include "BitStream.h"
#include "HuffmanEncodingTree.h"
#include "NetAssert.h"

#include <cstring>

namespace Net {

// Turns strings into Huffman codes and back, using a map of trees keyed by language number inside
// one reference-counted instance. The first AddReference creates it and builds tree 0 from fixed
// weights; the last RemoveReference deletes it, and outside that span Instance returns null. On
// the wire a string is a packed 16-bit count of code bits followed by the codes. Both ends
// therefore need identical trees, including those built by BuildLanguageFromText.
StringCompressor* StringCompressor::instance = nullptr;
int StringCompressor::referenceCount = 0;

namespace {

// Character weights of English text; language 0 on the wire.
std::uint32_t englishWeights[256];

void fillEnglishWeights()
{
    static const std::uint16_t pairs[][2] = {
        {10, 722},   {13, 2},     {32, 11084}, {33, 58},   {34, 63},    {35, 1},     {37, 31},    {39, 317},
        {40, 64},    {41, 64},    {42, 44},    {44, 695},  {45, 62},    {46, 980},   {47, 266},   {48, 69},
        {49, 67},    {50, 56},    {51, 7},     {52, 73},   {53, 3},     {54, 14},    {55, 2},     {56, 69},
        {57, 1},     {58, 167},   {59, 9},     {60, 1},    {61, 2},     {62, 25},    {63, 94},    {65, 195},
        {66, 139},   {67, 34},    {68, 96},    {69, 48},   {70, 103},   {71, 56},    {72, 125},   {73, 653},
        {74, 21},    {75, 5},     {76, 23},    {77, 64},   {78, 85},    {79, 44},    {80, 34},    {81, 7},
        {82, 92},    {83, 76},    {84, 147},   {85, 12},   {86, 14},    {87, 57},    {88, 15},    {89, 39},
        {90, 15},    {91, 1},     {92, 1},     {93, 1},    {94, 2},     {95, 3},     {97, 3611},  {98, 845},
        {99, 1077},  {100, 1884}, {101, 5870}, {102, 841}, {103, 1057}, {104, 2501}, {105, 3212}, {106, 164},
        {107, 531},  {108, 2019}, {109, 1330}, {110, 3056}, {111, 4037}, {112, 848}, {113, 47},   {114, 2586},
        {115, 2919}, {116, 4771}, {117, 1707}, {118, 535}, {119, 1106}, {120, 152},  {121, 1243}, {122, 100},
        {124, 2},    {126, 10},
    };
    // The weights shape the codes, so an entry lost or added by accident would break the exchange
    // with the other side.
    static_assert(sizeof(pairs) / sizeof(pairs[0]) == 90);
    std::memset(englishWeights, 0, sizeof(englishWeights));
    for (const auto& p : pairs)
        englishWeights[p[0]] = p[1];
}

// The wire carries the bit count in 16 bits; a longer code could not be described.
constexpr unsigned kMaxCodeBits = 65528;

} // namespace

StringCompressor::StringCompressor()
{
    fillEnglishWeights();
    auto tree = std::make_unique<HuffmanEncodingTree>();
    tree->BuildFromFrequencies(englishWeights);
    trees[0] = std::move(tree);
}

// Defined here because destroying the map needs the complete HuffmanEncodingTree, which the header
// only declares.
StringCompressor::~StringCompressor() = default;

void StringCompressor::AddReference()
{
    if (++referenceCount == 1)
        instance = new StringCompressor;
}

void StringCompressor::RemoveReference()
{
    NET_ASSERT(referenceCount > 0);
    if (--referenceCount == 0) {
        delete instance;
        // Clearing the pointer makes Instance return null again. A later AddReference starts
        // afresh with language 0 alone.
        instance = nullptr;
    }
}

HuffmanEncodingTree* StringCompressor::Tree(int languageID) const
{
    // find, unlike operator[], adds no empty entry for an unknown language.
    auto it = trees.find(languageID);
    return it == trees.end() ? nullptr : it->second.get();
}

void StringCompressor::EncodeString(const char* input, int maxCharsToWrite, BitStream* output, int languageID)
{
    const HuffmanEncodingTree* tree = Tree(languageID);
    if (!tree)
        return;
    // A null string is sent as a zero bit count, which decodes as an empty string.
    if (!input) {
        output->WritePacked(static_cast<std::uint16_t>(0));
        return;
    }
    std::size_t count = std::strlen(input);
    // One place is kept for the terminator: "hello" with a maximum of 5 has count 5 and is cut to
    // 4, giving "hell".
    if (maxCharsToWrite >= 1 && count >= static_cast<std::size_t>(maxCharsToWrite))
        count = static_cast<std::size_t>(maxCharsToWrite) - 1;

    // Only whole characters whose codes fit the 16-bit count are sent.
    const auto* bytes = reinterpret_cast<const std::uint8_t*>(input);
    unsigned bits = 0;
    for (std::size_t i = 0; i < count; ++i) {
        // With 65525 bits used, a 4-bit code would make 65529, over the limit of 65528, so the
        // string ends before that character.
        if (bits + tree->CodeLength(bytes[i]) > kMaxCodeBits) {
            count = i;
            break;
        }
        bits += tree->CodeLength(bytes[i]);
    }

    // The bit count goes ahead of the codes but is known only after encoding, hence the separate
    // stream.
    BitStream scratch;
    tree->Encode(bytes, static_cast<unsigned>(count), &scratch);
    output->WritePacked(static_cast<std::uint16_t>(scratch.GetUsedBitCount()));
    scratch.RewindRead();
    output->Write(&scratch);
}

bool StringCompressor::DecodeString(char* output, int maxCharsToWrite, BitStream* input, int languageID)
{
    const HuffmanEncodingTree* tree = Tree(languageID);
    if (!tree || maxCharsToWrite < 1)
        return false;
    // Set before anything is read, so a failed read or an excessive bit count leaves an empty
    // string.
    output[0] = 0;
    std::uint16_t bitCount = 0;
    if (!input->ReadPacked(bitCount))
        return false;
    // A count larger than what is left in the stream is refused before any code is decoded.
    if (input->GetBitsRemaining() < bitCount)
        return false;
    const unsigned decoded = tree->Decode(input, bitCount, reinterpret_cast<std::uint8_t*>(output),
                                          static_cast<unsigned>(maxCharsToWrite));
    // With a maximum of 5, 3 decoded characters put the terminator at index 3, while 5 or more put
    // it at index 4, over the character there.
    if (decoded < static_cast<unsigned>(maxCharsToWrite))
        output[decoded] = 0;
    else
        output[maxCharsToWrite - 1] = 0;
    return true;
}

void StringCompressor::BuildLanguageFromText(const std::uint8_t* input, unsigned length, int languageID)
{
    // Erasing first lets empty text remove the language. Language 0 gets no special treatment, and
    // StringTable compresses with it, so replacing it changes that fallback too.
    trees.erase(languageID);
    if (length == 0)
        return;
    std::uint32_t counts[256] = {};
    for (unsigned i = 0; i < length; ++i)
        ++counts[input[i]];
    auto tree = std::make_unique<HuffmanEncodingTree>();
    tree->BuildFromFrequencies(counts);
    trees[languageID] = std::move(tree);
}

} // namespace Net
