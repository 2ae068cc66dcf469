#pragma once
// Valid programs, assembled at start-up, that the fuzz targets start from.

#include <cstdint>
#include <vector>

// Every seed program, plain then compact.
const std::vector<std::vector<std::uint8_t>>& seedPrograms();
