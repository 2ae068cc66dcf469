/*
 * Measures three operations of the transport layer in memory, with no socket involved: encoding a
 * string, decoding it, and a cipher round trip. Both string benchmarks share kText and hold a
 * StringCompressor reference for as long as they use its instance. Each benchmark reports
 * throughput in plaintext bytes, so the figures do not depend on how small or padded the coded
 * form is.
 */
#include "transport/BitStream.h"
#include "transport/StringCompressor.h"
#include "transport/TEABlockEncryptor.h"

#include <benchmark/benchmark.h>

#include <string>
#include <vector>

namespace {

const std::string kText = "The bot joins the server, answers its calls and plays back a recorded path.";

void StringCompressorEncode(benchmark::State& state)
{
    Net::StringCompressor::AddReference();
    for (auto _ : state) {
        // A fresh stream for each pass keeps the output from growing with the iteration count; its
        // construction is part of the measured time.
        Net::BitStream out;
        Net::StringCompressor::Instance()->EncodeString(kText.c_str(), 256, &out);
        benchmark::DoNotOptimize(out.GetBuffer());
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kText.size()));
    Net::StringCompressor::RemoveReference();
}
BENCHMARK(StringCompressorEncode);

void StringCompressorDecode(benchmark::State& state)
{
    Net::StringCompressor::AddReference();
    Net::BitStream encoded;
    Net::StringCompressor::Instance()->EncodeString(kText.c_str(), 256, &encoded);
    char out[256];
    for (auto _ : state) {
        // Decoding moves the read position, so without the rewind the second pass would start past
        // the encoded string.
        encoded.RewindRead();
        Net::StringCompressor::Instance()->DecodeString(out, 256, &encoded);
        benchmark::DoNotOptimize(out);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kText.size()));
    Net::StringCompressor::RemoveReference();
}
BENCHMARK(StringCompressorDecode);

// A datagram-sized payload encrypted and decrypted in place, as the reliability layer does.
void BlockCipherRoundTrip(benchmark::State& state)
{
    const auto size = static_cast<std::size_t>(state.range(0));
    Net::TEABlockEncryptor tea;
    // Encryption writes back into this buffer, so it needs the encrypted length, not just size.
    std::vector<std::uint8_t> buffer(Net::TEABlockEncryptor::EncryptedLength(size), 0x5A);
    for (auto _ : state) {
        std::size_t encrypted = 0, decrypted = 0;
        tea.Encrypt(buffer.data(), size, buffer.data(), &encrypted);
        tea.Decrypt(buffer.data(), encrypted, buffer.data(), &decrypted);
        benchmark::DoNotOptimize(buffer.data());
    }
    // Counts size once per pass, although each pass both encrypts and decrypts it.
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * size));
}
BENCHMARK(BlockCipherRoundTrip)->Arg(64)->Arg(576)->Arg(1400);

} // namespace

BENCHMARK_MAIN();
