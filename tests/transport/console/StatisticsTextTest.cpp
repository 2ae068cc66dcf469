/*
 * Checks the text that statsToString makes from a record of transport counters. A record with
 * known values is rendered at the different levels of detail and compared as a whole, so labels,
 * tabs, rounding and derived sums are all fixed here. Rates and elapsed time depend on the clock,
 * so the record starts two seconds in the past and the text is taken again if the clock moved too
 * far meanwhile. Further tests cover a null record, a record of zeros and output cut to a small
 * buffer.
 */
#include "transport/Clock.h"
#include "transport/console/StatisticsText.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

namespace {

// A record whose every counter is distinct, two seconds into its connection.
TransportStatistics KnownRecord()
{
    TransportStatistics s{};
    // Steps of 8 bits make each priority one byte larger than the last: data is 100 to 103 bytes
    // and totals are 125 to 128, so headers come to 25 throughout. Over the four priorities, 1 to
    // 4 sum to 10 messages waiting, and 10 to 13 sum to 46 sent.
    for (int p = 0; p < NUMBER_OF_PRIORITIES; ++p) {
        s.messagesInSendBuffer[p] = 1 + p;
        s.messagesSent[p] = 10 + p;
        s.messageDataBitsSent[p] = 800 + 8 * p;
        s.messageTotalBitsSent[p] = 1000 + 8 * p;
    }
    s.packetsWithOnlyAcks = 21;
    s.acksSent = 22;
    s.acksPending = 23;
    s.ackBitsSent = 240;
    s.packetsWithOnlyAcksAndResends = 25;
    s.messagesResent = 26;
    // In bytes this is 200 of data out of 250 in total, which leaves 50 for headers.
    s.messageDataBitsResent = 1600;
    s.messageTotalBitsResent = 2000;
    s.messagesWaitingForAck = 27;
    s.unsplitMessages = 28;
    s.splitMessages = 29;
    s.totalSplits = 30;
    s.packetsSent = 31;
    s.encryptionBitsSent = 320;
    // Gives 10000 bytes, and 40.0 kilobits per second over the two seconds.
    s.totalBitsSent = 80000;
    s.sequencedOutOfOrder = 33;
    s.sequencedInOrder = 34;
    s.orderedOutOfOrder = 35;
    s.orderedInOrder = 36;
    s.packetsReceived = 37;
    // The totals printed include the bad ones: 37 + 3 = 40 packets, and 40000 + 9 bits.
    s.badPacketsReceived = 3;
    s.bitsReceived = 40000;
    s.badBitsReceived = 9;
    s.acksReceived = 41;
    s.duplicateAcksReceived = 2;
    s.messagesReceived = 43;
    s.invalidMessagesReceived = 4;
    s.duplicateMessagesReceived = 5;
    s.messagesWaitingForReassembly = 46;
    s.deliveryQueueSize = 47;
    s.bitsPerSecond = 12345.0;
    // Set last, so that little time passes between this reading of the clock and the rendering.
    s.connectionStartMs = GetUptimeMs() - 2000;
    return s;
}

// Renders through the form that takes no size, which needs a buffer of kStatisticsTextSize. It
// also checks that the result is the length of the text without its NUL.
std::string Text(const TransportStatistics* s, int level)
{
    char out[kStatisticsTextSize];
    const int n = statsToString(s, out, level);
    EXPECT_EQ(n, static_cast<int>(std::strlen(out)));
    return out;
}

// The known record's text, taken while the clock moves at most a millisecond, so the elapsed
// time and the rates print as two seconds on a loaded machine too.
std::string KnownText(int level)
{
    for (int attempt = 0; attempt < 100; ++attempt) {
        const TransportStatistics s = KnownRecord();
        const std::string text = Text(&s, level);
        // The record began 2000 ms before it was made, so at most 2001 here means the clock moved
        // by one millisecond or less while the text was written. Even at 2.001 s, 80000 bits give
        // 39.98, which still prints as 40.0.
        if (GetUptimeMs() - s.connectionStartMs <= 2001)
            return text;
    }
    // Reported as a failure in its own right; the empty text returned then fails the caller's
    // comparison as well.
    ADD_FAILURE() << "the clock never held still for a millisecond";
    return {};
}

TEST(StatisticsText, MissingRecord)
{
    EXPECT_EQ(Text(nullptr, 0), "stats is a NULL pointer in statsToString\n");
}

TEST(StatisticsText, SummaryLevel)
{
    // 40009 bits received round up to 5002 bytes; 2000 of 80000 bits resent is 2.5%.
    EXPECT_EQ(KnownText(0), "Total bytes sent: 10000\nTotal bytes received: 5002\nPacketloss: 2.5%\n");
}

TEST(StatisticsText, MainCountersLevel)
{
    // This level prints sums where the detailed one splits them: 52 messages received are 43
    // valid, 4 invalid and 5 duplicates. The instant rate of 12345 bits per second prints as 12.3.
    EXPECT_EQ(KnownText(1), "Messages in Send buffer: 10\nMessages sent: 46\nBytes sent: 10000\nAcks sent: 22\n"
                           "Acks in send buffer: 23\nMessages waiting for ack: 27\nMessages resent: 26\n"
                           "Bytes resent: 250\nPacketloss: 2.5%\nMessages received: 52\nBytes received: 5002\n"
                           "Acks received: 41\nDuplicate acks received: 2\nInst. KBits per second: 12.3\n"
                           "KBits per second sent:\t\t\t40.0\nKBits per second received:\t\t20.0\n");
}

TEST(StatisticsText, DetailedLevel)
{
    // Good and bad bytes are rounded up separately: 9 bad bits become 2 bytes, beside 5000 good
    // ones. Acks add up to 41 + 2 = 43. The labels and the number of tabs are compared exactly.
    const std::string expected = "Bytes sent:\t\t\t\t10000\n"
                                 "Messages in send buffer:\t\tSP:1 HP:2 MP:3 LP:4\n"
                                 "Messages sent:\t\t\t\tSP:10 HP:11 MP:12 LP:13\n"
                                 "Message data bytes sent:\t\tSP:100 HP:101 MP:102 LP:103\n"
                                 "Message header bytes sent:\t\tSP:25 HP:25 MP:25 LP:25\n"
                                 "Message total bytes sent:\t\tSP:125 HP:126 MP:127 LP:128\n"
                                 "Bytes received:\t\t\t\tTtl:5002 Good:5000 Bad:2\n"
                                 "Packets received:\t\t\tTtl:40 Good:37 Bad:3\n"
                                 "Acks received:\t\t\t\tTtl:43 Good:41 Dup:2\n"
                                 "Messages received:\t\t\tTotal:52 Valid:43 Invalid:4 Dup:5\n"
                                 "Packetloss:\t\t\t\t2.5%\n"
                                 "Packets sent:\t\t\t\t31\n"
                                 "Acks sent:\t\t\t\t22\n"
                                 "Acks in send buffer:\t\t\t23\n"
                                 "Messages waiting for ack:\t\t27\n"
                                 "Ack bytes sent:\t\t\t\t30\n"
                                 "Sent packets containing only acks:\t21\n"
                                 "Sent packets w/only acks and resends:\t25\n"
                                 "Reliable messages resent:\t\t26\n"
                                 "Reliable message data bytes resent:\t200\n"
                                 "Reliable message header bytes resent:\t50\n"
                                 "Reliable message total bytes resent:\t250\n"
                                 "Number of messages split:\t\t29\n"
                                 "Number of messages unsplit:\t\t28\n"
                                 "Message splits performed:\t\t30\n"
                                 "Additional encryption bytes:\t\t40\n"
                                 "Sequenced messages out of order:\t33\n"
                                 "Sequenced messages in order:\t\t34\n"
                                 "Ordered messages out of order:\t\t35\n"
                                 "Ordered messages in of order:\t\t36\n"
                                 "Split messages waiting for reassembly:\t46\n"
                                 "Messages in internal output queue:\t47\n"
                                 "Inst KBits per second:\t\t\t12.3\n"
                                 "Elapsed time (sec):\t\t\t2.0\n"
                                 "KBits per second sent:\t\t\t40.0\n"
                                 "KBits per second received:\t\t20.0\n";
    // A level other than 0 or 1 gives the detailed text, whether it lies above or below them.
    EXPECT_EQ(KnownText(7), expected);
    EXPECT_EQ(KnownText(-1), expected);
}

TEST(StatisticsText, NothingSentAndNoTimeElapsedPrintZeros)
{
    // With nothing sent, the loss percentage would be zero divided by zero; it has to print as
    // 0.0%.
    TransportStatistics s{};
    s.connectionStartMs = GetUptimeMs() + 1000000; // even a start "after" now is a plain difference
    EXPECT_EQ(Text(&s, 0), "Total bytes sent: 0\nTotal bytes received: 0\nPacketloss: 0.0%\n");
    // A connection that starts now may have no elapsed time at all, so the rates must come out as
    // 0.0 and not as the result of a division by zero.
    s.connectionStartMs = GetUptimeMs();
    const std::string detailed = Text(&s, 2);
    EXPECT_NE(detailed.find("KBits per second sent:\t\t\t0.0\n"), std::string::npos) << detailed;
    EXPECT_EQ(detailed.find("nan"), std::string::npos);
    EXPECT_EQ(detailed.find("inf"), std::string::npos);
}

// The sized form cuts the text to the buffer and never writes past it.
TEST(StatisticsText, SizedFormCutsAndStaysInsideTheBuffer)
{
    const TransportStatistics s = KnownRecord();
    // Size 1 has room for the NUL only, so the result is 0. Size 20 keeps 19 characters: "Bytes
    // sent:", four tabs and "1000", cutting the number before its last digit.
    for (std::size_t size : {std::size_t{1}, std::size_t{20}, std::size_t{100}}) {
        char buffer[128];
        // The filler makes a stray write visible: the byte just after the given size must still be
        // '#'.
        std::memset(buffer, '#', sizeof buffer);
        const int n = statsToString(&s, buffer, size, 7);
        EXPECT_EQ(n, static_cast<int>(size) - 1);
        EXPECT_EQ(buffer[size - 1], '\0');
        EXPECT_EQ(buffer[size], '#');
        // The literal is longer than the 99 characters that the largest size can hold, so substr
        // always has enough to cut from.
        EXPECT_EQ(std::string(buffer, size - 1), std::string("Bytes sent:\t\t\t\t10000\nMessages in send buffer:\t\tSP:1 HP:2 "
                                                            "MP:3 LP:4\nMessages sent:\t\t\t\tSP:10 HP:11 MP:12 LP:13\nMessage data")
                                                     .substr(0, size - 1));
    }
    char huge[kStatisticsTextSize];
    TransportStatistics big = KnownRecord();
    // Printed in full, even in kilobits, this takes close to 300 digits, far more than an ordinary
    // rate.
    big.bitsPerSecond = 1e300; // a record can hold a rate whose text is hundreds of characters
    const int n = statsToString(&big, huge, sizeof huge, 7);
    // The result must count what was really written, not the length the text would have had uncut,
    // so it stays below the buffer size and equals strlen.
    EXPECT_LT(n, static_cast<int>(sizeof huge));
    EXPECT_EQ(static_cast<int>(std::strlen(huge)), n);
}

} // namespace
