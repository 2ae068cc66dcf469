#include "AmxFuzzPrograms.h"
#include "AmxFuzzRun.h"

#include <cstdlib>
#include <vector>

// Valid programs, plain and compact, with bytes changed as the input says: byte 0 picks the
// program, then each (position high, position low, value) triple overwrites one byte. Each runs
// twice, with fused runs of instructions and one instruction per dispatch: where neither ends
// on the instruction budget, both must end alike, to the last byte of memory.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const auto& seeds = seedPrograms();
    if (size < 1)
        return 0;
    std::vector<std::uint8_t> image = seeds[data[0] % seeds.size()];
    for (std::size_t i = 1; i + 2 < size; i += 3) {
        const std::size_t pos = (static_cast<std::size_t>(data[i]) << 8 | data[i + 1]) % image.size();
        image[pos] = data[i + 2];
    }
    const RunDigest fused = runProgramBytes(image.data(), image.size(), true);
    const RunDigest stepwise = runProgramBytes(image.data(), image.size(), false);
    if (fused.complete && stepwise.complete &&
        (fused.outcomes != stepwise.outcomes || fused.memory != stepwise.memory))
        std::abort();
    return 0;
}
