// Building a Huffman tree from byte weights, and encoding and decoding bytes with it.
#include "HuffmanEncodingTree.h"

#include "BitStream.h"

#include <list>

namespace Net {

// Builds prefix codes for the 256 byte values and codes data with them. BuildFromFrequencies
// starts from FreeTree, merges weighted nodes into a tree and stores each leaf's path as its code.
// The encoders append those stored codes, while the decoders walk the tree from the root one bit
// at a time and emit a byte at each leaf. Until a build has set the root, encoding and decoding do
// nothing.
void HuffmanEncodingTree::FreeTree()
{
    nodes.clear();
    root = -1;
    for (Code& c : codes) {
        c.bytes.clear();
        c.bitLength = 0;
    }
}

void HuffmanEncodingTree::BuildFromFrequencies(const std::uint32_t frequencyTable[256])
{
    FreeTree();
    // 256 leaves and the 255 inner nodes that join them.
    nodes.reserve(511);

    // Ascending by weight; a node goes ahead of the first node at least as heavy as itself.
    std::list<int> sorted;
    auto insert = [&](int index) {
        auto it = sorted.begin();
        // The strict comparison decides ties: equal weights for 0, 1 and 2 are listed as 2, 1, 0.
        // Using <= would change the codes.
        while (it != sorted.end() && nodes[*it].weight < nodes[index].weight)
            ++it;
        sorted.insert(it, index);
    };

    for (int v = 0; v < 256; ++v) {
        Node leaf;
        leaf.value = static_cast<std::uint8_t>(v);
        // With weight 0, merged nodes would also weigh 0 and return to the front, stringing the
        // unused values into one long chain of very long codes.
        leaf.weight = frequencyTable[v] == 0 ? 1 : frequencyTable[v];
        nodes.push_back(leaf);
        // Leaf v sits at index v, which the code loop below relies on.
        insert(v);
    }
    // Each round takes two nodes and returns one, so two are there to pop until the last pair
    // becomes the root.
    for (;;) {
        const int lesser = sorted.front();
        sorted.pop_front();
        const int greater = sorted.front();
        sorted.pop_front();
        Node inner;
        inner.left = lesser;
        inner.right = greater;
        inner.weight = nodes[lesser].weight + nodes[greater].weight;
        nodes.push_back(inner);
        const int index = static_cast<int>(nodes.size()) - 1;
        nodes[lesser].parent = index;
        nodes[greater].parent = index;
        if (sorted.empty()) {
            root = index;
            break;
        }
        insert(index);
    }

    for (int v = 0; v < 256; ++v) {
        std::vector<bool> upward;
        // Climbing gives the bits last first, true for a right child, so they are stored reversed.
        // The path right, right, left is collected as 0, 1, 1 and stored as 110, byte 0xC0.
        for (int n = v; nodes[n].parent >= 0; n = nodes[n].parent)
            upward.push_back(nodes[nodes[n].parent].left != n);
        Code& code = codes[v];
        code.bitLength = static_cast<std::uint16_t>(upward.size());
        code.bytes.assign((upward.size() + 7) / 8, 0);
        for (std::size_t i = 0; i < upward.size(); ++i)
            if (upward[upward.size() - 1 - i])
                code.bytes[i / 8] |= static_cast<std::uint8_t>(0x80 >> (i % 8));
    }
}

void HuffmanEncodingTree::Encode(const std::uint8_t* input, unsigned sizeInBytes, BitStream* output) const
{
    if (!IsBuilt())
        return;
    EncodePiece(input, sizeInBytes, output);
    // Counts the whole stream, not just these codes: 13 used bits leave a gap of 3.
    const int used = output->GetUsedBitCount() % 8;
    if (used != 0)
        Pad(8 - used, output);
}

void HuffmanEncodingTree::EncodePiece(const std::uint8_t* input, unsigned sizeInBytes, BitStream* output) const
{
    if (!IsBuilt())
        return;
    for (unsigned i = 0; i < sizeInBytes; ++i) {
        const Code& code = codes[input[i]];
        output->AppendBits(code.bytes.data(), code.bitLength, false);
    }
}

void HuffmanEncodingTree::Pad(int bits, BitStream* output) const
{
    // The start of a code longer than the gap: it leads into the tree without reaching a leaf, so
    // it decodes to nothing.
    if (bits <= 0)
        return;
    // A tree of 256 leaves has a code of at least 8 bits, so a gap of up to 7 finds one.
    for (const Code& code : codes)
        if (code.bitLength > bits) {
            const std::uint8_t head = static_cast<std::uint8_t>(code.bytes[0] & (0xFF << (8 - bits)));
            output->AppendBits(&head, bits, false);
            return;
        }
}

unsigned HuffmanEncodingTree::Decode(BitStream* input, unsigned sizeInBits, std::uint8_t* output,
                                     unsigned maxCharsToWrite) const
{
    if (!IsBuilt())
        return 0;
    // Never read past what the stream holds, whatever count the caller was given.
    const int remaining = input->GetBitsRemaining();
    const unsigned bits = remaining <= 0 ? 0 : (sizeInBits < unsigned(remaining) ? sizeInBits : unsigned(remaining));
    unsigned decoded = 0;
    int node = root;
    for (unsigned i = 0; i < bits; ++i) {
        node = Step(node, input->ReadOneBit());
        if (IsLeaf(node)) {
            // Counting goes on past the limit so that the caller can notice surplus codes.
            if (decoded < maxCharsToWrite)
                output[decoded] = nodes[node].value;
            ++decoded;
            node = root;
        }
    }
    return decoded;
}

void HuffmanEncodingTree::DecodeToStream(const std::uint8_t* input, unsigned sizeInBits, BitStream* output) const
{
    if (!IsBuilt() || sizeInBits == 0)
        return;
    int node = root;
    for (unsigned i = 0; i < sizeInBits; ++i) {
        // Bits are taken from the top of each byte: bit 10 is byte 1 shifted right by 5.
        node = Step(node, (input[i / 8] >> (7 - i % 8)) & 1);
        if (IsLeaf(node)) {
            output->Write(nodes[node].value);
            node = root;
        }
    }
}

} // namespace Net
