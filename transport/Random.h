// Random numbers: the seeded process-wide generator, and secrets from the operating system.
#pragma once
#include <cstdint>

// The process-wide Mersenne Twister. Safe to call from several threads. Used before any seed,
// it seeds itself from the operating system's random device.
void SeedRandom(std::uint32_t seed);
std::uint32_t NextRandom();
// NextRandom() / 2^32 as a float in 0..1.
float NextRandomFloat();

// A number for secrets (cookie secrets, session keys, key pairs), straight from the operating
// system's generator: nothing a process seeds, so no clock reading predicts it.
std::uint32_t NextSecretRandom();
