/*
 * Writes the two streamed-in tables, storing 1 or 0 per id and testing the range before the id is
 * used as an index.
 */
#include "npc/net/StreamedIn.h"

#include <cstring>

void CStreamedIn::Clear()
{
    std::memset(playerStreamedIn, 0, sizeof playerStreamedIn);
    std::memset(vehicleStreamedIn, 0, sizeof vehicleStreamedIn);
}

void CStreamedIn::SetPlayer(int id, bool on)
{
    if (id >= 0 && id < MAX_PLAYERS)
        playerStreamedIn[id] = on ? 1 : 0;
}

void CStreamedIn::SetVehicle(int id, bool on)
{
    if (id >= 0 && id < MAX_VEHICLES)
        vehicleStreamedIn[id] = on ? 1 : 0;
}
