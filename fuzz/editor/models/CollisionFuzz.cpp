#include "editor/models/CCOL.h"

#include <cstdint>

// Arbitrary bytes as a collision file, then both look-ups over what was read.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    CCOL col(nullptr);
    col.read(data, size);
    for (const CCOLLModel& m : col.models1)
        col.findCOLL(m.name());
    for (const CCOL3Model& m : col.models3)
        col.findCOL3(m.name());
    return 0;
}
