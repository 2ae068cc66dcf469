#include "transport/BitStream.h"
#include "transport/DataCompressor.h"
#include "transport/HuffmanEncodingTree.h"
#include "transport/StringCompressor.h"
#include "transport/StringTable.h"
#include "transport/TEABlockEncryptor.h"

#include <cstdint>
#include <cstring>
#include <memory>
#include <vector>

// Received bytes go to every decoder a peer may point them at: compressed strings (alone and
// through the string table), the block decompressor, a Huffman tree and the datagram cipher.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    static const bool ready = [] {
        Net::StringCompressor::AddReference();
        Net::StringTable::AddReference();
        Net::StringTable::Instance()->AddString("known", false);
        return true;
    }();
    (void)ready;
    const auto length = static_cast<unsigned>(size);

    {
        Net::BitStream in(data, length, false);
        char out[256];
        while (Net::StringCompressor::Instance()->DecodeString(out, static_cast<int>(sizeof(out)), &in, 0)
               && in.GetBitsRemaining() > 0) {
        }
    }
    {
        Net::BitStream in(data, length, false);
        char out[16];
        Net::StringTable::Instance()->DecodeString(out, static_cast<int>(sizeof(out)), &in);
    }
    {
        Net::BitStream in(data, length, false);
        std::uint8_t* block = nullptr;
        const unsigned n = Net::DataCompressor::DecompressAndAllocate(&in, &block);
        std::unique_ptr<std::uint8_t[]> owned(block);
        if (n && block)
            (void)block[n - 1];
    }
    if (size > 0) {
        // The first bytes double as weights, the rest as code.
        std::uint32_t weights[256];
        for (int i = 0; i < 256; ++i)
            weights[i] = data[i % size];
        Net::HuffmanEncodingTree tree;
        tree.BuildFromFrequencies(weights);
        Net::BitStream in(data, length, false);
        std::uint8_t out[64];
        tree.Decode(&in, length * 8 + 64, out, sizeof(out));
        Net::BitStream plain;
        tree.DecodeToStream(data, length * 8, &plain);
    }
    {
        std::vector<std::uint8_t> copy(data, data + size);
        Net::TEABlockEncryptor tea;
        std::size_t outLength = 0;
        tea.Decrypt(copy.data(), copy.size(), copy.data(), &outLength);
    }
    return 0;
}
