#include "AmxFuzzPrograms.h"
#include "AmxFuzzRun.h"
#include "fuzz/FuzzSeeds.h"

// Arbitrary bytes as a program file, starting from the seed programs.
extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv)
{
    writeSeedsToCorpus(argc, argv, [] {
        const auto& seeds = seedPrograms();
        return FuzzSeeds(seeds.begin(), seeds.end());
    });
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    runProgramBytes(data, size);
    return 0;
}
