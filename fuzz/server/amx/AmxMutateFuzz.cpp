#include "AmxFuzzPrograms.h"
#include "AmxFuzzRun.h"

#include <vector>

// Valid programs, plain and compact, with bytes changed as the input says: byte 0 picks the
// program, then each (position high, position low, value) triple overwrites one byte.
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
    runProgramBytes(image.data(), image.size());
    return 0;
}
