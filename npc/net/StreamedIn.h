#pragma once
#include <cstdint>

constexpr int MAX_PLAYERS = 500;
constexpr int MAX_VEHICLES = 2000;

// Which players and vehicles the server has streamed in to the bot: 1 = streamed in. Every
// operation ignores ids outside the tables.
class CStreamedIn {
public:
    CStreamedIn() { Clear(); }
    void Clear();

    void SetPlayer(int id, bool on);
    void SetVehicle(int id, bool on);
    bool IsPlayerStreamedIn(int id) const { return id >= 0 && id < MAX_PLAYERS && playerStreamedIn[id]; }
    bool IsVehicleStreamedIn(int id) const { return id >= 0 && id < MAX_VEHICLES && vehicleStreamedIn[id]; }

    std::int32_t playerStreamedIn[MAX_PLAYERS];
    std::int32_t vehicleStreamedIn[MAX_VEHICLES];
};
