// The message record a reliability layer sends and receives.
#pragma once
#include <cstdint>

namespace Net {
struct SplitMessageBytes;
}

// One message inside a reliability layer, the same record on the send and the receive side.
struct InternalPacket {
    std::uint16_t messageSerial;   // acknowledgements and duplicate detection; wraps
    std::uint32_t datagramNumber;  // datagram it was last sent in (for plugins)
    std::int32_t priority;         // PacketPriority
    std::int32_t deliveryMode;     // DeliveryMode
    std::uint8_t orderingChannel;  // 0..31; 255 marks a joined message of a non-ordered mode
    std::uint16_t orderingNumber;
    std::uint16_t splitId;
    std::uint32_t splitIndex;
    std::uint32_t splitCount;      // 0 when not split
    std::uint64_t createdUs;
    std::uint64_t resendAtUs;      // 0 once acknowledged
    std::uint32_t bitLength;
    unsigned char* payload;        // ceil(bitLength / 8) bytes, owned, freed with delete[]; or, see below
    std::uint32_t lossWindowMarker;
    // Where the datagram of its first copy stood among those one update sent together (0 = first).
    std::uint8_t burstPosition;
    std::uint64_t resendTimerUs;   // when the resend delay since its last timed copy runs out
    std::uint64_t serialAssignedUs; // when the sender gave it its current serial
    // A part of a message split for sending: payload lies inside the whole message's bytes, which
    // every part shares (not owned by the part). Null for any other record.
    Net::SplitMessageBytes* splitBytes;
};
