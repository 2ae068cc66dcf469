// RunningChecksum: adding values and bytes to the sum.
#include "RunningChecksum.h"

namespace Net {

void RunningChecksum::Add(std::uint16_t value)
{
    Add(static_cast<std::uint8_t>(value));
    Add(static_cast<std::uint8_t>(value >> 8));
}

void RunningChecksum::Add(std::uint32_t value)
{
    for (int i = 0; i < 4; ++i)
        Add(static_cast<std::uint8_t>(value >> (i * 8)));
}

void RunningChecksum::Add(const std::uint8_t* data, std::size_t length)
{
    for (std::size_t i = 0; i < length; ++i)
        Add(data[i]);
}

} // namespace Net
