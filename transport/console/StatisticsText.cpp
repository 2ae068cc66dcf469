// Formatting a connection's traffic record as text at three levels of detail.
#include "StatisticsText.h"

#include "Clock.h"

#include <cstdio>
#include <cstring>

namespace {

// Rounds up to whole bytes, so 8 bits give 1, 9 bits give (9 + 7) / 8 = 2, and 0 stays 0. Because
// each figure is rounded by itself, printed parts can add up to more than their printed total: 4
// good and 4 bad bits print as 1 and 1 beside a total of 1.
std::uint32_t Bytes(std::uint32_t bits)
{
    return (bits + 7) / 8;
}

// Nothing sent or no time elapsed prints as 0.0 rather than nan or inf.
double Ratio(double numerator, double denominator)
{
    // The exact comparison with 0.0 is enough because only a true zero divides to nan or inf; a
    // tiny denominator still gives a finite ratio for these counters.
    return denominator == 0.0 ? 0.0 : numerator / denominator;
}

// Characters actually in out after an snprintf that may have cut.
int Written(int result, std::size_t outSize)
{
    // A negative result is an encoding error, and a zero size means nothing was stored, not even a
    // terminator.
    if (result < 0 || outSize == 0)
        return 0;
    // snprintf returns the length the full text would have had. With outSize 10, a result of 9
    // just fits and is returned as it is, while 10 or 25 means the text was cut and 9 characters
    // precede the NUL.
    return static_cast<std::size_t>(result) >= outSize ? static_cast<int>(outSize - 1) : result;
}

// Taking the array by reference keeps its length in the type, which lets the range loop cover
// exactly one counter per priority.
std::uint32_t Sum(const std::uint32_t (&values)[NUMBER_OF_PRIORITIES])
{
    std::uint32_t sum = 0;
    for (std::uint32_t v : values)
        sum += v;
    return sum;
}

} // namespace

// Derived figures are worked out once up front so that the levels which print them agree, then a
// single snprintf per level writes the text and Written turns its result into the stored length.
int statsToString(const TransportStatistics* s, char* out, std::size_t outSize, int level)
{
    // This comes before the check of s because the message for a null record is itself written to
    // out.
    if (!out || outSize == 0)
        return 0;
    if (!s)
        return Written(std::snprintf(out, outSize, "%s", "stats is a NULL pointer in statsToString\n"), outSize);

    // The clock and the start time are both in milliseconds; the difference is taken first and
    // only then turned into fractional seconds.
    const double elapsedSeconds = static_cast<double>(GetUptimeMs() - s->connectionStartMs) / 1000.0;
    // A percentage of bits, not of messages: 500 bits resent out of 10000 sent give 5.0.
    // Multiplying by 100.0 makes the product a double, so a large counter cannot wrap.
    const double packetLoss = Ratio(s->messageTotalBitsResent * 100.0, static_cast<double>(s->totalBitsSent));
    // The inner Ratio gives bits per second, the outer one thousands of bits: 80000 bits over 4
    // seconds are 20000, then 20.0. A record read in the millisecond it was started has no elapsed
    // time and yields 0.0.
    const double sentKbps = Ratio(Ratio(s->totalBitsSent, elapsedSeconds), 1000.0);
    // Only good bits count towards this rate, although the byte totals printed near it include the
    // bad ones.
    const double receivedKbps = Ratio(Ratio(s->bitsReceived, elapsedSeconds), 1000.0);
    const std::uint32_t bitsReceivedAll = s->bitsReceived + s->badBitsReceived;
    // Invalid and duplicate messages are counted apart from messagesReceived, so the total has to
    // add all three.
    const std::uint32_t messagesReceivedAll =
        s->messagesReceived + s->invalidMessagesReceived + s->duplicateMessagesReceived;

    int result = 0;
    if (level == 0) {
        result = std::snprintf(out, outSize, "Total bytes sent: %u\nTotal bytes received: %u\nPacketloss: %.1f%%\n",
                               Bytes(s->totalBitsSent), Bytes(bitsReceivedAll), packetLoss);
    } else if (level == 1) {
        // The per-priority counters are summed here, while the most detailed level lists them one
        // by one. Arguments are matched to the format by position alone, so a line added to the
        // text needs its value at the same place in the list.
        result = std::snprintf(
            out, outSize,
            "Messages in Send buffer: %u\nMessages sent: %u\nBytes sent: %u\nAcks sent: %u\nAcks in send buffer: %u\n"
            "Messages waiting for ack: %u\nMessages resent: %u\nBytes resent: %u\nPacketloss: %.1f%%\n"
            "Messages received: %u\nBytes received: %u\nAcks received: %u\nDuplicate acks received: %u\n"
            "Inst. KBits per second: %.1f\nKBits per second sent:\t\t\t%.1f\nKBits per second received:\t\t%.1f\n",
            Sum(s->messagesInSendBuffer), Sum(s->messagesSent), Bytes(s->totalBitsSent), s->acksSent, s->acksPending,
            s->messagesWaitingForAck, s->messagesResent, Bytes(s->messageTotalBitsResent), packetLoss,
            messagesReceivedAll, Bytes(bitsReceivedAll), s->acksReceived, s->duplicateAcksReceived,
            s->bitsPerSecond / 1000.0, sentKbps, receivedKbps);
    } else {
        // Headers have no counter of their own, so they are what remains of the total after the
        // data. Subtracting in bits before rounding matters: 16 total and 9 data bits leave 7,
        // printed as 1 byte, whereas the rounded figures would give 2 - 2 = 0.
        std::uint32_t headerBits[NUMBER_OF_PRIORITIES];
        for (int i = 0; i < NUMBER_OF_PRIORITIES; ++i)
            headerBits[i] = s->messageTotalBitsSent[i] - s->messageDataBitsSent[i];
        // Each group of four is passed as system, high, medium, low by named index, matching the
        // SP, HP, MP, LP labels whatever order the priorities are numbered in.
        result = std::snprintf(
            out, outSize,
            "Bytes sent:\t\t\t\t%u\n"
            "Messages in send buffer:\t\tSP:%u HP:%u MP:%u LP:%u\n"
            "Messages sent:\t\t\t\tSP:%u HP:%u MP:%u LP:%u\n"
            "Message data bytes sent:\t\tSP:%u HP:%u MP:%u LP:%u\n"
            "Message header bytes sent:\t\tSP:%u HP:%u MP:%u LP:%u\n"
            "Message total bytes sent:\t\tSP:%u HP:%u MP:%u LP:%u\n"
            "Bytes received:\t\t\t\tTtl:%u Good:%u Bad:%u\n"
            "Packets received:\t\t\tTtl:%u Good:%u Bad:%u\n"
            "Acks received:\t\t\t\tTtl:%u Good:%u Dup:%u\n"
            "Messages received:\t\t\tTotal:%u Valid:%u Invalid:%u Dup:%u\n"
            "Packetloss:\t\t\t\t%.1f%%\n"
            "Packets sent:\t\t\t\t%u\n"
            "Acks sent:\t\t\t\t%u\n"
            "Acks in send buffer:\t\t\t%u\n"
            "Messages waiting for ack:\t\t%u\n"
            "Ack bytes sent:\t\t\t\t%u\n"
            "Sent packets containing only acks:\t%u\n"
            "Sent packets w/only acks and resends:\t%u\n"
            "Reliable messages resent:\t\t%u\n"
            "Reliable message data bytes resent:\t%u\n"
            "Reliable message header bytes resent:\t%u\n"
            "Reliable message total bytes resent:\t%u\n"
            "Number of messages split:\t\t%u\n"
            "Number of messages unsplit:\t\t%u\n"
            "Message splits performed:\t\t%u\n"
            "Additional encryption bytes:\t\t%u\n"
            "Sequenced messages out of order:\t%u\n"
            "Sequenced messages in order:\t\t%u\n"
            "Ordered messages out of order:\t\t%u\n"
            "Ordered messages in of order:\t\t%u\n"
            "Split messages waiting for reassembly:\t%u\n"
            "Messages in internal output queue:\t%u\n"
            "Inst KBits per second:\t\t\t%.1f\n"
            "Elapsed time (sec):\t\t\t%.1f\n"
            "KBits per second sent:\t\t\t%.1f\n"
            "KBits per second received:\t\t%.1f\n",
            Bytes(s->totalBitsSent), s->messagesInSendBuffer[PRIORITY_SYSTEM], s->messagesInSendBuffer[PRIORITY_HIGH],
            s->messagesInSendBuffer[PRIORITY_MEDIUM], s->messagesInSendBuffer[PRIORITY_LOW],
            s->messagesSent[PRIORITY_SYSTEM], s->messagesSent[PRIORITY_HIGH], s->messagesSent[PRIORITY_MEDIUM],
            s->messagesSent[PRIORITY_LOW], Bytes(s->messageDataBitsSent[PRIORITY_SYSTEM]),
            Bytes(s->messageDataBitsSent[PRIORITY_HIGH]), Bytes(s->messageDataBitsSent[PRIORITY_MEDIUM]),
            Bytes(s->messageDataBitsSent[PRIORITY_LOW]), Bytes(headerBits[PRIORITY_SYSTEM]),
            Bytes(headerBits[PRIORITY_HIGH]), Bytes(headerBits[PRIORITY_MEDIUM]), Bytes(headerBits[PRIORITY_LOW]),
            Bytes(s->messageTotalBitsSent[PRIORITY_SYSTEM]), Bytes(s->messageTotalBitsSent[PRIORITY_HIGH]),
            Bytes(s->messageTotalBitsSent[PRIORITY_MEDIUM]), Bytes(s->messageTotalBitsSent[PRIORITY_LOW]),
            Bytes(bitsReceivedAll), Bytes(s->bitsReceived), Bytes(s->badBitsReceived),
            s->packetsReceived + s->badPacketsReceived, s->packetsReceived, s->badPacketsReceived,
            s->acksReceived + s->duplicateAcksReceived, s->acksReceived, s->duplicateAcksReceived,
            messagesReceivedAll, s->messagesReceived, s->invalidMessagesReceived, s->duplicateMessagesReceived,
            packetLoss, s->packetsSent, s->acksSent, s->acksPending, s->messagesWaitingForAck, Bytes(s->ackBitsSent),
            s->packetsWithOnlyAcks, s->packetsWithOnlyAcksAndResends, s->messagesResent,
            Bytes(s->messageDataBitsResent), Bytes(s->messageTotalBitsResent - s->messageDataBitsResent),
            Bytes(s->messageTotalBitsResent), s->splitMessages, s->unsplitMessages, s->totalSplits,
            Bytes(s->encryptionBitsSent), s->sequencedOutOfOrder, s->sequencedInOrder, s->orderedOutOfOrder,
            s->orderedInOrder, s->messagesWaitingForReassembly, s->deliveryQueueSize, s->bitsPerSecond / 1000.0,
            elapsedSeconds, sentKbps, receivedKbps);
    }
    return Written(result, outSize);
}

int statsToString(const TransportStatistics* statistics, char* out, int level)
{
    return statsToString(statistics, out, kStatisticsTextSize, level);
}
