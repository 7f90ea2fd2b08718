// Fuzz target: any bytes as the seal cache file. Loading never fails, and what
// the cache writes back loads again.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <string>

#include "tidy/Seal.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    // run-fuzz.sh hands in a fresh folder and removes it afterwards.
    static const std::string folder = [] {
        const char* given = std::getenv("QB_FUZZ_FIXTURE");
        if (!given || !*given) std::abort();
        return std::string(given);
    }();
    const auto cacheFile = folder + "/seals.json";
    {
        std::ofstream out(cacheFile, std::ios::binary | std::ios::trunc);
        out.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
    }
    qb::SealCache cache(cacheFile);
    cache.load();
    // A bundle that is not there: answered, not read from whatever the file claimed.
    if (cache.sealInfo(folder + "/Gone.app").readable) std::abort();
    cache.save();
    qb::SealCache again(cacheFile);
    again.load();
    again.save();
    return 0;
}
