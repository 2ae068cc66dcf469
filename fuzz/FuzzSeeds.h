#pragma once
// Seeds made in code for a libFuzzer target: random bytes rarely pass a format's first checks,
// so the first corpus directory on the command line receives valid inputs before the run.

#include <sys/stat.h>

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

using FuzzSeeds = std::vector<std::vector<std::uint8_t>>;

// Call from LLVMFuzzerInitialize; makeSeeds runs only when a corpus directory was given.
template <class MakeSeeds>
void writeSeedsToCorpus(int* argc, char*** argv, MakeSeeds makeSeeds)
{
    for (int i = 1; i < *argc; ++i) {
        const char* arg = (*argv)[i];
        struct stat st;
        if (arg[0] == '-' || stat(arg, &st) != 0 || !S_ISDIR(st.st_mode))
            continue;
        const FuzzSeeds seeds = makeSeeds();
        for (std::size_t k = 0; k < seeds.size(); ++k) {
            const std::string path = std::string(arg) + "/seed-" + std::to_string(k);
            if (std::FILE* f = std::fopen(path.c_str(), "wb")) {
                std::fwrite(seeds[k].data(), 1, seeds[k].size(), f);
                std::fclose(f);
            }
        }
        return;
    }
}
