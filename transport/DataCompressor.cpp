// DataCompressor: writing and reading a Huffman-compressed block with its byte counts.
#include "DataCompressor.h"

#include "BitStream.h"
#include "HuffmanEncodingTree.h"
#include "NetAssert.h"

#include <memory>

namespace Net {

void DataCompressor::Compress(const std::uint8_t* input, unsigned sizeInBytes, BitStream* output)
{
    NET_ASSERT(sizeInBytes > 2048);
    std::uint32_t counts[256] = {};
    for (unsigned i = 0; i < sizeInBytes; ++i)
        ++counts[input[i]];
    HuffmanEncodingTree tree;
    tree.BuildFromFrequencies(counts);

    output->WritePacked(static_cast<std::uint32_t>(sizeInBytes));
    for (std::uint32_t count : counts)
        output->WritePacked(count);
    output->AlignWriteOffset();
    const int lengthPosition = output->GetWritePosition();
    output->Write(static_cast<std::uint32_t>(0));
    tree.Encode(input, sizeInBytes, output);
    const int end = output->GetWritePosition();
    output->SetWritePosition(lengthPosition);
    output->Write(static_cast<std::uint32_t>(end - lengthPosition - 32));
    output->SetWritePosition(end);
}

unsigned DataCompressor::DecompressAndAllocate(BitStream* input, std::uint8_t** output)
{
    *output = nullptr;
    std::uint32_t size = 0;
    if (!input->ReadPacked(size))
        return 0;
    std::uint32_t counts[256];
    std::uint64_t total = 0;
    for (std::uint32_t& count : counts) {
        if (!input->ReadPacked(count))
            return 0;
        total += count;
    }
    input->AlignReadOffset();
    std::uint32_t codeBits = 0;
    if (!input->Read(codeBits))
        codeBits = 0;

    // The counts describe the block, every byte takes at least one bit, and the code must be
    // present: anything else cannot be a block this compressor wrote.
    if (size == 0 || total != size || codeBits < size || codeBits > static_cast<unsigned>(input->GetBitsRemaining()))
        return 0;

    HuffmanEncodingTree tree;
    tree.BuildFromFrequencies(counts);
    std::unique_ptr<std::uint8_t[]> block(new std::uint8_t[size]);
    if (tree.Decode(input, codeBits, block.get(), size) != size)
        return 0;
    *output = block.release();
    return size;
}

} // namespace Net
