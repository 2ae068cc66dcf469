// Send priorities and delivery modes of messages.
#pragma once
#include <cstdint>

// The queue a message waits in; lower values leave first.
enum PacketPriority : std::int32_t {
    PRIORITY_SYSTEM = 0,
    PRIORITY_HIGH = 1,
    PRIORITY_MEDIUM = 2,
    PRIORITY_LOW = 3,
    NUMBER_OF_PRIORITIES = 4,
};

// The guarantee a message gets; travels in 3 bits.
enum DeliveryMode : std::int32_t {
    DELIVERY_UNRELIABLE = 0,
    DELIVERY_UNRELIABLE_SEQUENCED = 1,
    DELIVERY_RELIABLE = 2,
    DELIVERY_RELIABLE_ORDERED = 3,
    DELIVERY_RELIABLE_SEQUENCED = 4,
};
