/*
 * Keeps the table of vehicles streamed in to the bot and mirrors each change into a shared
 * CStreamedIn, which must outlive this object because the destructor clears flags in it.
 */
#include "npc/net/VehicleSlots.h"

#include <cstring>

CVehicleSlots::CVehicleSlots(CStreamedIn& streamed) : streamed_(streamed)
{
    std::memset(present, 0, sizeof present);
    std::memset(slots, 0, sizeof slots);
}

CVehicleSlots::~CVehicleSlots() { RemoveAll(); }

int CVehicleSlots::Add(const VehicleStreamInRecord& record)
{
    const int id = record.vehicleId;
    if (id >= MAX_VEHICLES)
        return 0;
    VehicleSlot& slot = slots[id];
    // Clears what an earlier vehicle with this id left behind.
    std::memset(&slot, 0, sizeof slot);
    slot.firstValue = record.firstValue;
    std::memcpy(slot.position, record.position, sizeof slot.position);
    slot.fifthValue = record.fifthValue;
    slot.smallValue1 = record.smallValue1;
    slot.smallValue2 = record.smallValue2;
    present[id] = 1;
    streamed_.SetVehicle(id, true);
    return 1;
}

int CVehicleSlots::Remove(int id)
{
    // Only the flags are cleared, and the result is 1 even for an id out of range.
    if (id >= 0 && id < MAX_VEHICLES) {
        present[id] = 0;
        streamed_.SetVehicle(id, false);
    }
    return 1;
}

void CVehicleSlots::RemoveAll()
{
    for (int id = 0; id < MAX_VEHICLES; ++id)
        Remove(id);
}
