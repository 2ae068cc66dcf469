/*
 * Feeds the same input to each decoder in turn, every one starting at the first byte with its own
 * stream or copy, so no decoder depends on how far another got. The seeds come from the matching
 * encoders, under the same fixed cipher keys that the decoders use. Both paths need the shared
 * string compressor and string table, which setUp must create before either is used.
 */
#include "fuzz/FuzzSeeds.h"
#include "transport/BitStream.h"
#include "transport/DataBlockEncryptor.h"
#include "transport/DataCompressor.h"
#include "transport/HuffmanEncodingTree.h"
#include "transport/StringCompressor.h"
#include "transport/StringTable.h"
#include "transport/TEABlockEncryptor.h"

#include <cstdint>
#include <cstring>
#include <memory>
#include <vector>

namespace {

const std::uint8_t kTeaKey[16] = {7, 1, 8, 2, 8, 1, 8, 2, 8, 4, 5, 9, 0, 4, 5, 2};
const std::uint8_t kAesKey[16] = {3, 1, 4, 1, 5, 9, 2, 6, 5, 3, 5, 8, 9, 7, 9, 3};

// May run twice, once for the seeds and once for the first input. The references are never
// released, so the shared instances last until the process ends. It returns a value only so that
// it can initialize a static.
bool setUp()
{
    Net::StringCompressor::AddReference();
    Net::StringTable::AddReference();
    Net::StringTable::Instance()->AddString("known", false);
    return true;
}

std::vector<std::uint8_t> bytesOf(const Net::BitStream& stream)
{
    return std::vector<std::uint8_t>(stream.GetBuffer(), stream.GetBuffer() + stream.GetByteCount());
}

// A message encrypted by one of the block ciphers under its key.
template <class Cipher>
std::vector<std::uint8_t> sealed(const std::uint8_t* key)
{
    // The text fills 32 bytes and the other 8 are zero; all 40 are encrypted.
    const std::uint8_t plain[40] = "a message for both block ciphers";
    Cipher cipher;
    cipher.SetKey(key);
    std::vector<std::uint8_t> out(Cipher::EncryptedLength(sizeof plain));
    std::size_t n = 0;
    cipher.Encrypt(plain, sizeof plain, out.data(), &n);
    // The buffer starts at the size EncryptedLength gives and is then cut to the count Encrypt
    // reported.
    out.resize(n);
    return out;
}

// Valid input for each decoder: compressed strings, a compressed block and both ciphers' output.
FuzzSeeds makeSeeds()
{
    setUp();
    FuzzSeeds seeds;
    // Covers a string the table holds, strings it was not given, an empty one, and one of 43
    // characters, well over the table's limit of 16.
    for (const char* text : {"hello world", "known", "", "The quick brown fox jumps over the lazy dog"}) {
        Net::BitStream out;
        Net::StringCompressor::Instance()->EncodeString(text, 256, &out);
        seeds.push_back(bytesOf(out));
        Net::BitStream table;
        Net::StringTable::Instance()->EncodeString(text, 16, &table);
        seeds.push_back(bytesOf(table));
    }
    for (unsigned size : {2049u}) {
        std::vector<std::uint8_t> block(size);
        // The phrase has 28 characters, so the index wraps before the terminating zero: byte 28 is
        // 'a' again.
        for (unsigned i = 0; i < size; ++i)
            block[i] = static_cast<std::uint8_t>("a block of text to compress "[i % 28]);
        Net::BitStream out;
        Net::DataCompressor::Compress(block.data(), size, &out);
        seeds.push_back(bytesOf(out));
    }
    seeds.push_back(sealed<Net::TEABlockEncryptor>(kTeaKey));
    seeds.push_back(sealed<Net::DataBlockEncryptor>(kAesKey));
    return seeds;
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv)
{
    writeSeedsToCorpus(argc, argv, makeSeeds);
    return 0;
}

// Received bytes go to every decoder a peer may point them at: compressed strings (alone and
// through the string table), the block decompressor, a Huffman tree and both block ciphers.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    // Needed even when no seeds were made; being static, it runs on the first input only.
    static const bool ready = setUp();
    (void)ready;
    const auto length = static_cast<unsigned>(size);

    {
        Net::BitStream in(data, length, false);
        char out[256];
        // Decodes string after string until one fails or the stream is used up, so it counts on a
        // successful decode consuming bits.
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
        // Takes ownership of the block at once; if none was allocated the pointer is still null
        // and nothing is freed.
        std::unique_ptr<std::uint8_t[]> owned(block);
        if (n && block)
            (void)block[n - 1];
    }
    // An empty input would make the modulo below divide by zero. Shorter inputs repeat: with 3
    // bytes, weights 0 and 3 both come from byte 0.
    if (size > 0) {
        // The first bytes double as weights, the rest as code.
        std::uint32_t weights[256];
        for (int i = 0; i < 256; ++i)
            weights[i] = data[i % size];
        Net::HuffmanEncodingTree tree;
        tree.BuildFromFrequencies(weights);
        Net::BitStream in(data, length, false);
        std::uint8_t out[64];
        // Asks for 64 bits more than the input holds, so the decoder meets the end of the stream,
        // while the output stays limited to 64 bytes.
        tree.Decode(&in, length * 8 + 64, out, sizeof(out));
        Net::BitStream plain;
        tree.DecodeToStream(data, length * 8, &plain);
    }
    {
        // Decryption works in place, and the input itself must not be modified, so each cipher
        // gets a fresh copy of its exact size.
        std::vector<std::uint8_t> copy(data, data + size);
        Net::TEABlockEncryptor tea;
        tea.SetKey(kTeaKey);
        std::size_t outLength = 0;
        tea.Decrypt(copy.data(), copy.size(), copy.data(), &outLength);
    }
    {
        std::vector<std::uint8_t> copy(data, data + size);
        Net::DataBlockEncryptor aes;
        aes.SetKey(kAesKey);
        std::size_t outLength = 0;
        aes.Decrypt(copy.data(), copy.size(), copy.data(), &outLength);
    }
    return 0;
}
