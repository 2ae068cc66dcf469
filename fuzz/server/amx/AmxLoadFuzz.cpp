#include "AmxFuzzRun.h"

// Arbitrary bytes as a program file.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    runProgramBytes(data, size);
    return 0;
}
