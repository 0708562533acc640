// Writes one fuzz target's seeds into a folder (one file each), at build time. The seed function is
// the target's own, named by the build (MORVO_FUZZ_SEEDS).
#include "Tools/FuzzSeeds/FuzzSeeds.h"

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>

FuzzSeedList MORVO_FUZZ_SEEDS();

int main(int argc, char** argv)
{
    if (argc != 2)
    {
        std::fprintf(stderr, "usage: %s <seed folder>\n", argv[0]);
        return 2;
    }
    const std::filesystem::path folder = argv[1];
    std::error_code error;
    // Seeds of an older build must not linger as inputs that no writer makes any more.
    std::filesystem::remove_all(folder, error);
    std::filesystem::create_directories(folder, error);
    if (error)
    {
        std::fprintf(stderr, "cannot create %s: %s\n", folder.c_str(), error.message().c_str());
        return 1;
    }
    const FuzzSeedList seeds = MORVO_FUZZ_SEEDS();
    for (std::size_t i = 0; i < seeds.size(); ++i)
    {
        char name[32];
        std::snprintf(name, sizeof(name), "seed-%03zu", i);
        std::ofstream file(folder / name, std::ios::binary);
        file.write(reinterpret_cast<const char*>(seeds[i].data()), std::streamsize(seeds[i].size()));
        if (!file)
        {
            std::fprintf(stderr, "cannot write %s\n", (folder / name).c_str());
            return 1;
        }
    }
    std::printf("%zu seeds in %s\n", seeds.size(), folder.c_str());
    return seeds.empty() ? 1 : 0;
}
