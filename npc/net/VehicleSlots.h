#pragma once
#include "npc/net/StreamedIn.h"

#include <cstdint>

// The argument of the vehicle stream-in call, read raw.
#pragma pack(push, 1)
struct VehicleStreamInRecord {
    std::uint16_t vehicleId;
    std::uint32_t firstValue;
    float position[3];
    std::uint32_t fifthValue;
    std::int8_t smallValue1;
    std::int8_t smallValue2;
    std::uint8_t unused[15];
};
#pragma pack(pop)
static_assert(sizeof(VehicleStreamInRecord) == 39);

struct VehicleSlot {
    std::uint32_t firstValue;
    float position[3];
    std::uint32_t fifthValue;
    std::int32_t smallValue1;
    std::int32_t smallValue2;
    std::int32_t reserved[2];
};

// The vehicles streamed in to the bot. A vehicle's present flag and its streamed-in flag are
// set and cleared together.
class CVehicleSlots {
public:
    explicit CVehicleSlots(CStreamedIn& streamed);
    ~CVehicleSlots();
    CVehicleSlots(const CVehicleSlots&) = delete;
    CVehicleSlots& operator=(const CVehicleSlots&) = delete;

    // 1 taken, 0 refused (an id of 2000 or more).
    int Add(const VehicleStreamInRecord& record);
    int Remove(int id);
    void RemoveAll();
    bool IsPresent(int id) const { return id >= 0 && id < MAX_VEHICLES && present[id]; }

    std::int32_t present[MAX_VEHICLES];
    VehicleSlot slots[MAX_VEHICLES];

private:
    CStreamedIn& streamed_;
};
