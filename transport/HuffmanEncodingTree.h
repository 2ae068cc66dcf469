// Huffman codes for byte values, shared by the string and block compressors.
#pragma once
#include <cstdint>
#include <vector>

namespace Net {

class BitStream;

// A Huffman code for byte values built from 256 weights. The build order and its tie-breaks are
// wire format: both ends must derive identical codes from identical weights.
class HuffmanEncodingTree {
public:
    HuffmanEncodingTree() = default;
    ~HuffmanEncodingTree() { FreeTree(); }
    HuffmanEncodingTree(const HuffmanEncodingTree&) = delete;
    HuffmanEncodingTree& operator=(const HuffmanEncodingTree&) = delete;

    void BuildFromFrequencies(const std::uint32_t frequencyTable[256]);
    // Appends the codes of the bytes, then pads the stream to its next byte boundary.
    void Encode(const std::uint8_t* input, unsigned sizeInBytes, BitStream* output) const;
    // Appends the codes of the bytes without padding, for a caller coding in pieces.
    void EncodePiece(const std::uint8_t* input, unsigned sizeInBytes, BitStream* output) const;
    // Appends bits (fewer than 8) that decode to nothing.
    void Pad(int bits, BitStream* output) const;
    // Decodes sizeInBits bits, or fewer when the stream holds fewer. Stores at most maxCharsToWrite
    // bytes; returns how many codes were decoded, which may be more than were stored.
    unsigned Decode(BitStream* input, unsigned sizeInBits, std::uint8_t* output, unsigned maxCharsToWrite) const;
    // Decodes sizeInBits bits of a buffer of (sizeInBits + 7) / 8 bytes, appending each byte to output.
    void DecodeToStream(const std::uint8_t* input, unsigned sizeInBits, BitStream* output) const;
    void FreeTree();

    bool IsBuilt() const { return root >= 0; }
    // The code of a byte value, most significant bit first, and its length in bits.
    const std::uint8_t* CodeBytes(std::uint8_t value) const { return codes[value].bytes.data(); }
    unsigned CodeLength(std::uint8_t value) const { return codes[value].bitLength; }

private:
    struct Node {
        std::uint32_t weight = 0;
        int left = -1;
        int right = -1;
        int parent = -1;
        std::uint8_t value = 0;
    };
    struct Code {
        std::vector<std::uint8_t> bytes;
        std::uint16_t bitLength = 0;
    };

    int Step(int node, bool bit) const { return bit ? nodes[node].right : nodes[node].left; }
    bool IsLeaf(int node) const { return nodes[node].left < 0; }

    std::vector<Node> nodes;
    int root = -1;
    Code codes[256];
};

} // namespace Net
