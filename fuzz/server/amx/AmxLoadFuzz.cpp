#include "AmxFuzzPrograms.h"
#include "AmxFuzzRun.h"

#include <cstdio>
#include <cstring>
#include <string>
#include <sys/stat.h>

// Arbitrary bytes as a program file. Random bytes almost never carry a valid header, so an
// empty corpus directory given on the command line first receives the seed programs.
extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv)
{
    for (int i = 1; i < *argc; ++i) {
        const char* arg = (*argv)[i];
        struct stat st;
        if (arg[0] == '-' || stat(arg, &st) != 0 || !S_ISDIR(st.st_mode))
            continue;
        const auto& seeds = seedPrograms();
        for (std::size_t k = 0; k < seeds.size(); ++k) {
            const std::string path = std::string(arg) + "/seed-" + std::to_string(k);
            if (std::FILE* f = std::fopen(path.c_str(), "wb")) {
                std::fwrite(seeds[k].data(), 1, seeds[k].size(), f);
                std::fclose(f);
            }
        }
        break;
    }
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    runProgramBytes(data, size);
    return 0;
}
