#pragma once
#include <cstdint>
#include <random>

namespace Net {

// Stand-in for the transport's shared generator until it exists; every codec draws through here.
inline std::uint32_t codecRandom()
{
    static std::mt19937 generator{std::random_device{}()};
    return generator();
}

} // namespace Net
