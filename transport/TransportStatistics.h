// The traffic record of one connection.
#pragma once
#include "PacketPriority.h"

#include <cstdint>

// Traffic record of one connection. Bit counters count bits.
struct TransportStatistics {
    // This array and the next three hold one element per priority, so a connection's total is a
    // sum over NUMBER_OF_PRIORITIES elements. No member has an initializer: a local record
    // declared without braces starts with indeterminate values, while TransportStatistics{} starts
    // at zero.
    std::uint32_t messagesInSendBuffer[NUMBER_OF_PRIORITIES];
    std::uint32_t messagesSent[NUMBER_OF_PRIORITIES];
    std::uint32_t messageDataBitsSent[NUMBER_OF_PRIORITIES];
    std::uint32_t messageTotalBitsSent[NUMBER_OF_PRIORITIES];
    std::uint32_t packetsWithOnlyAcks;
    std::uint32_t acksSent;
    std::uint32_t acksPending;
    std::uint32_t ackBitsSent;
    std::uint32_t packetsWithOnlyAcksAndResends;
    std::uint32_t messagesResent;
    std::uint32_t messageDataBitsResent;
    std::uint32_t messageTotalBitsResent;
    std::uint32_t messagesWaitingForAck;
    std::uint32_t unsplitMessages;
    std::uint32_t splitMessages;
    std::uint32_t totalSplits;
    std::uint32_t packetsSent;
    std::uint32_t encryptionBitsSent;
    // An unsigned 32-bit count wraps to 0 after 4,294,967,295 bits, which is 512 MiB of traffic.
    // The unsigned difference of two readings stays right as long as less than that passed between
    // them.
    std::uint32_t totalBitsSent;
    std::uint32_t sequencedOutOfOrder;
    std::uint32_t sequencedInOrder;
    std::uint32_t orderedOutOfOrder;
    std::uint32_t orderedInOrder;
    std::uint32_t packetsReceived;
    std::uint32_t badPacketsReceived;
    std::uint32_t bitsReceived;
    std::uint32_t badBitsReceived;
    std::uint32_t acksReceived;
    std::uint32_t duplicateAcksReceived;
    std::uint32_t messagesReceived;
    std::uint32_t invalidMessagesReceived;
    std::uint32_t duplicateMessagesReceived;
    std::uint32_t messagesWaitingForReassembly;
    std::uint32_t deliveryQueueSize;
    double bitsPerSecond;
    std::uint32_t connectionStartMs;
};
