// The libFuzzer entry of one target (MB_FUZZ_TARGET names it); built only by scripts/fuzz.

#include "targets/Targets.h"

#include <cstdio>
#include <cstdlib>

extern "C" int LLVMFuzzerInitialize (int*, char***)
{
    mbfuzz::setUpProcess();
    if (mbfuzz::findTarget (MB_FUZZ_TARGET) == nullptr)
    {
        std::fprintf (stderr, "no fuzz target %s\n", MB_FUZZ_TARGET);
        std::exit (2);
    }
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput (const std::uint8_t* data, std::size_t size)
{
    static const auto* target = mbfuzz::findTarget (MB_FUZZ_TARGET);
    return target->run (data, size);
}
