/*
 * Pins down the bit layout of ReliabilityLayer datagrams, what the reading side accepts, and how
 * the sending side splits and numbers messages. Send only queues; Update, once the fake clock has
 * moved on, writes datagrams to a CapturingSocket, and HandleDatagram takes bytes in, after which
 * drain collects the delivered messages. Expected datagrams are spelled out as bit strings, while
 * input comes from the layer's own record writer or, where that cannot produce the bad form, from
 * hand-written bits.
 */
#include "LayerHarness.h"

#include <gtest/gtest.h>

using namespace Net;

namespace {

constexpr PlayerID kPeer{0x0100007F, 3000};

// Time stands still unless a test adds to now, so what is due at an Update depends on the test
// alone.
struct FakeClock {
    std::uint64_t now = 5'000'000;
};

// The layer keeps a reference to the clock, so the clock must outlive it; the tests declare the
// clock first for that reason. Reset comes after SetClock so that any time it reads is already the
// fake one.
void useClock(ReliabilityLayer& layer, FakeClock& clock)
{
    layer.SetClock([&clock] { return clock.now; });
    layer.Reset(true);
}

// A datagram of records written by the layer's own writer, behind an acknowledgement flag of 0.
std::vector<unsigned char> datagramOf(const std::vector<InternalPacket>& records)
{
    // Records follow one another without alignment between them, and the last byte is filled up to
    // a whole byte.
    BitStream s;
    s.WriteZeroBit();
    for (const InternalPacket& r : records)
        ReliabilityLayer::WriteMessageRecord(s, r);
    return std::vector<unsigned char>(s.GetBuffer(), s.GetBuffer() + s.GetByteCount());
}

// Fields not set here stay zero, and a splitCount of 0 marks the message as unsplit. The payload
// pointer is stored as given, so the buffer must live until the record has been written.
InternalPacket record(std::uint16_t serial, DeliveryMode mode, unsigned char* payload, std::uint32_t bits)
{
    InternalPacket r{};
    r.messageSerial = serial;
    r.deliveryMode = mode;
    r.payload = payload;
    r.bitLength = bits;
    return r;
}

std::vector<Message> drain(ReliabilityLayer& layer)
{
    std::vector<Message> out;
    LayerPair::collect(layer, out);
    return out;
}

} // namespace

TEST(DatagramFormat, WorkedExampleIsProducedAndReadBack)
{
    FakeClock clock;
    ReliabilityLayer sender;
    useClock(sender, clock);
    CapturingSocket socket;
    unsigned char two[2] = {0xAB, 0xCD};

    // Serials 0..2 leave first, so the next message carries serial 3.
    for (int i = 0; i < 3; ++i)
        sender.Send(reinterpret_cast<const char*>(two), 16, PRIORITY_HIGH, DELIVERY_UNRELIABLE, 0, true, 576);
    // The three messages are unreliable and are not repeated after this Update, so the second
    // datagram holds only the acknowledgements and serial 3.
    clock.now += 200'000;
    sender.Update(&socket, kPeer, 576);
    ASSERT_EQ(socket.datagrams.size(), 1u);

    // Reliable messages 5, 6, 7 and 9 arrive, to be acknowledged.
    unsigned char one[1] = {1};
    std::vector<InternalPacket> incoming;
    for (std::uint16_t s : {5, 6, 7, 9})
        incoming.push_back(record(s, DELIVERY_RELIABLE, one, 8));
    auto in = datagramOf(incoming);
    // Handling these records leaves their serials waiting to be acknowledged; they go out in front
    // of the next message.
    ASSERT_TRUE(sender.HandleDatagram(in.data(), static_cast<int>(in.size()), kPeer));

    sender.Send(reinterpret_cast<const char*>(two), 16, PRIORITY_HIGH, DELIVERY_RELIABLE, 0, true, 576);
    clock.now += 200'000;
    sender.Update(&socket, kPeer, 576);
    ASSERT_EQ(socket.datagrams.size(), 2u);
    // After the acknowledgement list come the serial, low byte first, the mode 010, a split flag
    // of 0, and the length 16 in packed form: 1 for a zero high byte, 0 for a high nibble in use,
    // then 8 bits. One padding bit aligns the payload to a byte.
    const auto expected = bitsToBytes("1 110010 0 00000101 00000000 00000111 00000000 1 00001001 00000000"
                                      " 00000011 00000000 010 0 1 0 00010000 0 10101011 11001101");
    // 57 bits of acknowledgements and 30 of record header make 87; one padding bit and 16 payload
    // bits bring the total to 104 bits, or 13 bytes.
    ASSERT_EQ(expected.size(), 13u);
    EXPECT_EQ(socket.datagrams[1], expected);

    // Read back: the acknowledgements and the message come out again.
    ReliabilityLayer reader;
    useClock(reader, clock);
    auto bytes = expected;
    ASSERT_TRUE(reader.HandleDatagram(bytes.data(), static_cast<int>(bytes.size()), kPeer));
    auto got = drain(reader);
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].bits, 16u);
    EXPECT_EQ(got[0].bytes, std::vector<unsigned char>({0xAB, 0xCD}));
    EXPECT_EQ(reader.GetStatistics().duplicateAcksReceived, 4u); // it had sent none of them
}

TEST(DatagramFormat, FieldLayouts)
{
    unsigned char payload[1] = {0xFF};
    struct Case {
        const char* name;
        InternalPacket r;
        const char* bits;
    };
    InternalPacket ordered = record(0, DELIVERY_RELIABLE_ORDERED, payload, 8);
    ordered.orderingChannel = 31;
    // 258 is 0x0102, so its two bytes differ and the low-byte-first order shows in the expected
    // bits.
    ordered.orderingNumber = 258;
    InternalPacket split = record(0, DELIVERY_RELIABLE, payload, 8);
    split.splitId = 0x0102;
    split.splitIndex = 0;
    // Index and count are 32-bit values in packed form: three 1 bits for zero upper bytes, one for
    // a zero high nibble, then the low nibble. So 3 becomes 1111 0011, 8 bits instead of 32.
    split.splitCount = 3;
    const Case cases[] = {
        {"ordered channel 31 number 258", ordered,
         "00000000 00000000 011 11111 00000010 00000001 0 1 1 1000 0 11111111"},
        {"split part 0 of 3", split,
         "00000000 00000000 010 1 00000010 00000001 1111 0000 1111 0011 1 1 1000 000000 11111111"},
    };
    for (const Case& c : cases) {
        BitStream s;
        ReliabilityLayer::WriteMessageRecord(s, c.r);
        EXPECT_EQ(std::vector<unsigned char>(s.GetBuffer(), s.GetBuffer() + s.GetByteCount()), bitsToBytes(c.bits))
            << c.name;
    }
    // The estimate counts packed split fields at full width. Channel and number add 5 + 16 = 21
    // bits, from 52 to 73; split id, index and count add 16 + 32 + 32 = 80, from 52 to 132; a
    // split sequenced record has both and reaches 153.
    EXPECT_EQ(ReliabilityLayer::HeaderBitsEstimate(record(0, DELIVERY_RELIABLE, payload, 8)), 52);
    EXPECT_EQ(ReliabilityLayer::HeaderBitsEstimate(ordered), 73);
    EXPECT_EQ(ReliabilityLayer::HeaderBitsEstimate(split), 132);
    split.deliveryMode = DELIVERY_UNRELIABLE_SEQUENCED;
    EXPECT_EQ(ReliabilityLayer::HeaderBitsEstimate(split), 153);
}

TEST(DatagramFormat, AcknowledgementOnlyDatagramHasNoZeroBit)
{
    FakeClock clock;
    ReliabilityLayer layer;
    useClock(layer, clock);
    unsigned char one[1] = {1};
    auto in = datagramOf({record(4, DELIVERY_RELIABLE, one, 8)});
    ASSERT_TRUE(layer.HandleDatagram(in.data(), static_cast<int>(in.size()), kPeer));
    CapturingSocket socket;
    clock.now += 200'000;
    layer.Update(&socket, kPeer, 576);
    ASSERT_EQ(socket.datagrams.size(), 1u);
    // Flag, packed count 1, single-number flag and serial 4 take 1 + 6 + 1 + 16 = 24 bits, exactly
    // three bytes, and nothing follows the list.
    EXPECT_EQ(socket.datagrams[0], bitsToBytes("1 1 1 0001 1 00000100 00000000"));
    // Sending the acknowledgements also takes them off the waiting list.
    EXPECT_FALSE(layer.AreAcksWaiting());
}

TEST(DatagramFormat, ReadSideValidation)
{
    std::vector<unsigned char> big(576, 0x5A);
    unsigned char one[1] = {7};
    auto withRecords = [&](std::vector<InternalPacket> rs) { return datagramOf(rs); };
    // With a count of 3 the valid indexes are 0 to 2, so 3 is the first one out of range.
    InternalPacket badIndex = record(1, DELIVERY_RELIABLE, one, 8);
    badIndex.splitIndex = 3;
    badIndex.splitCount = 3;
    // A split flag with a count of 0, written by hand (the writer takes count 0 for unsplit).
    BitStream zeroCountStream;
    zeroCountStream.WriteZeroBit();
    zeroCountStream.Write(std::uint16_t{1});
    const unsigned char reliableMode = 2;
    zeroCountStream.AppendBits(&reliableMode, 3, true);
    zeroCountStream.WriteOneBit();
    // In order: split id 0, index 0, count 0, then a payload length of 8 bits, so the zero count
    // is the only thing wrong with the record.
    zeroCountStream.Write(std::uint16_t{0});
    zeroCountStream.WritePacked(std::uint32_t{0});
    zeroCountStream.WritePacked(std::uint32_t{0});
    zeroCountStream.WritePacked(std::uint16_t{8});
    zeroCountStream.AlignWriteOffset();
    zeroCountStream.Write(std::uint8_t{1});

    // valid is the expected return value of HandleDatagram, delivered the number of messages that
    // then come out.
    struct Case {
        const char* name;
        std::vector<unsigned char> bytes;
        bool valid;
        std::size_t delivered;
    };
    // Reading stops at the first bad record. If nothing good came before it the datagram is
    // refused, even when a sound record follows; if a record was already read, that one is
    // delivered and the call succeeds. The size limit lies between 4600 bits, which fill 575
    // bytes, and 4601 bits, which need 576. Datagrams of zero or one byte are accepted and deliver
    // nothing.
    const Case cases[] = {
        {"empty", {}, true, 0},
        {"one byte", {0x80}, true, 0},
        {"only a zero flag", {0x00, 0x00}, false, 0},
        {"inverted range", bitsToBytes("1 1 1 0001 0 00001001 00000000 00000101 00000000"), false, 0},
        {"inverted range before a message",
         bitsToBytes("1 1 1 0001 0 00001001 00000000 00000101 00000000 00000001 00000000 010 0 1 1 1000 000 00000001"),
         false, 0},
        {"range count past the end", bitsToBytes("1 1 1 0011 1 00000001 00000000"), false, 0},
        {"575 bytes", withRecords({record(1, DELIVERY_RELIABLE, big.data(), 4600)}), true, 1},
        {"576 bytes with the rest",
         withRecords({record(1, DELIVERY_RELIABLE, big.data(), 4601), record(2, DELIVERY_RELIABLE, one, 8)}), false, 0},
        {"good then oversized", withRecords({record(1, DELIVERY_RELIABLE, one, 8), record(2, DELIVERY_RELIABLE, big.data(), 4601)}),
         true, 1},
        {"zero bits", withRecords({record(1, DELIVERY_RELIABLE, one, 0)}), false, 0},
        {"split index not below count", withRecords({badIndex}), false, 0},
        {"split count zero",
         std::vector<unsigned char>(zeroCountStream.GetBuffer(),
                                    zeroCountStream.GetBuffer() + zeroCountStream.GetByteCount()),
         false, 0},
        {"payload cut short",
         [&] {
             // 80 bits are 10 payload bytes; cutting three leaves a length field that promises
             // more than is there.
             auto b = withRecords({record(1, DELIVERY_RELIABLE, big.data(), 80)});
             b.resize(b.size() - 3);
             return b;
         }(),
         false, 0},
        {"modes 5 to 7 delivered as unreliable",
         withRecords({record(1, static_cast<DeliveryMode>(5), one, 8), record(2, static_cast<DeliveryMode>(7), one, 8)}),
         true, 2},
    };
    for (const Case& c : cases) {
        FakeClock clock;
        // Several cases reuse serial 1, so each gets a fresh layer in which it cannot count as a
        // repeat.
        ReliabilityLayer layer;
        useClock(layer, clock);
        auto bytes = c.bytes;
        EXPECT_EQ(layer.HandleDatagram(bytes.data(), static_cast<int>(bytes.size()), kPeer), c.valid) << c.name;
        EXPECT_EQ(drain(layer).size(), c.delivered) << c.name;
    }
}

TEST(DatagramFormat, AckRangeEndingAtTheTopEnds)
{
    FakeClock clock;
    ReliabilityLayer layer;
    useClock(layer, clock);
    // The bounds are 0xFFFA and 0xFFFF, six serials. A 16-bit counter running up to and including
    // 65535 would wrap to 0 and never finish, so returning at all is part of the test.
    auto bytes = bitsToBytes("1 1 1 0001 0 11111010 11111111 11111111 11111111");
    ASSERT_TRUE(layer.HandleDatagram(bytes.data(), static_cast<int>(bytes.size()), kPeer));
    EXPECT_EQ(layer.GetStatistics().duplicateAcksReceived, 6u);
    // A range over the whole serial space is not walked serial by serial, yet counted the same.
    bytes = bitsToBytes("1 1 1 0001 0 00000000 00000000 11111111 11111111");
    ASSERT_TRUE(layer.HandleDatagram(bytes.data(), static_cast<int>(bytes.size()), kPeer));
    EXPECT_EQ(layer.GetStatistics().duplicateAcksReceived, 6u + 65536u);
}

// Send side: what is split, numbered and clamped.
TEST(ReliabilitySend, SplittingLimitsAndClamping)
{
    struct Case {
        const char* name;
        std::size_t bytes;
        bool encrypted;
        std::size_t datagrams;
    };
    // Each pair sits on both sides of the limit for an unsplit message with a 576-byte datagram:
    // 541 bytes in the clear, and 8 fewer once a cipher key is set.
    const Case cases[] = {
        {"541 bytes whole", 541, false, 1},
        {"542 bytes in 2 parts", 542, false, 2},
        {"533 encrypted whole", 533, true, 1},
        {"534 encrypted in 2 parts", 534, true, 2},
    };
    const std::uint8_t key[16] = {1, 2, 3};
    for (const Case& c : cases) {
        FakeClock clock;
        ReliabilityLayer layer;
        useClock(layer, clock);
        // The key must be set before Send, because the choice to split is made there.
        if (c.encrypted)
            layer.SetCipherKey(key);
        std::vector<char> data(c.bytes, 'q');
        ASSERT_TRUE(layer.Send(data.data(), static_cast<std::uint32_t>(c.bytes * 8), PRIORITY_HIGH, DELIVERY_RELIABLE,
                               0, true, 576));
        // Read without any Update in between: the parts are already cut and queued when Send
        // returns. The buffer count is in parts, so it equals the expected number of datagrams.
        const TransportStatistics stats = layer.GetStatistics();
        EXPECT_EQ(stats.splitMessages, c.datagrams > 1 ? 1u : 0u) << c.name;
        EXPECT_EQ(stats.totalSplits, c.datagrams > 1 ? c.datagrams : 0u) << c.name;
        EXPECT_EQ(stats.messagesInSendBuffer[PRIORITY_HIGH], c.datagrams) << c.name;
    }

    // 542 bytes: parts of 531 and 11 bytes, arriving whole at the other end.
    LayerPair pair;
    std::vector<unsigned char> data(542);
    // Byte values repeat every 256, and the second part starts at offset 531, which holds 19, so
    // swapped or misplaced parts would change the result.
    for (std::size_t i = 0; i < data.size(); ++i)
        data[i] = static_cast<unsigned char>(i);
    // A part carries 531 bytes rather than 541; the 10 bytes given up equal the 80 bits the split
    // fields add to the header estimate.
    ASSERT_TRUE(pair.send(pair.a, data, DELIVERY_RELIABLE));
    // The bound turns a message that never arrives into a failed check instead of an endless loop.
    for (int i = 0; i < 100 && pair.atB.empty(); ++i)
        pair.cycle();
    ASSERT_EQ(pair.atB.size(), 1u);
    EXPECT_EQ(pair.atB[0].bytes, data);

    FakeClock clock;
    ReliabilityLayer layer;
    useClock(layer, clock);
    EXPECT_FALSE(layer.Send("x", 0, PRIORITY_HIGH, DELIVERY_RELIABLE, 0, true, 576));
    // Priority 7 and mode 9 are out of range, yet the message is accepted; the check below finds
    // it in the high-priority queue.
    EXPECT_TRUE(layer.Send("x", 8, static_cast<PacketPriority>(7), static_cast<DeliveryMode>(9), 0, true, 576));
    EXPECT_EQ(layer.GetStatistics().messagesInSendBuffer[PRIORITY_HIGH], 1u);
}

TEST(ReliabilitySend, NumberingOfSerialsSplitsAndChannels)
{
    FakeClock clock;
    ReliabilityLayer layer;
    useClock(layer, clock);
    CapturingSocket socket;
    // 1500 bytes need three parts of 531, 531 and 438. Every part takes a serial of its own, while
    // the split id advances once per message.
    std::vector<char> big(1500, 'b');
    layer.Send(big.data(), 1500 * 8, PRIORITY_HIGH, DELIVERY_RELIABLE, 0, true, 576);   // serials 0..2
    layer.Send(big.data(), 1500 * 8, PRIORITY_HIGH, DELIVERY_RELIABLE, 0, true, 576);   // serials 3..5
    layer.Send("a", 8, PRIORITY_HIGH, DELIVERY_RELIABLE_ORDERED, 2, true, 576);          // 6, ordered 0
    layer.Send("b", 8, PRIORITY_HIGH, DELIVERY_RELIABLE_ORDERED, 2, true, 576);          // 7, ordered 1
    layer.Send("c", 8, PRIORITY_HIGH, DELIVERY_RELIABLE_SEQUENCED, 2, true, 576);        // 8, sequenced 0
    layer.Send("d", 8, PRIORITY_HIGH, DELIVERY_UNRELIABLE_SEQUENCED, 40, true, 576);     // 9, channel 0
    for (int i = 0; i < 5; ++i) { // before any copy: within a tenth of the time-out
        clock.now += 200'000;
        layer.Update(&socket, kPeer, 576);
    }
    // This layer only decodes records. Calling ReadMessageRecord directly shows the raw fields,
    // before parts are joined or messages put in order.
    ReliabilityLayer reader;
    useClock(reader, clock);
    struct Seen {
        std::uint16_t serial;
        std::int32_t mode;
        std::uint8_t channel;
        std::uint16_t number;
        std::uint16_t splitId;
        std::uint32_t splitCount;
    };
    std::vector<Seen> seen;
    for (auto& d : socket.datagrams) {
        BitStream s(d.data(), static_cast<unsigned>(d.size()), false);
        // Starts as true so that the flag must really be read as 0 to pass.
        bool acks = true;
        ASSERT_TRUE(s.Read(acks));
        ASSERT_FALSE(acks);
        // A null result ends the loop when no further record can be read.
        while (InternalPacket* r = reader.ReadMessageRecord(s, clock.now)) {
            seen.push_back({r->messageSerial, r->deliveryMode, r->orderingChannel, r->orderingNumber, r->splitId,
                            r->splitCount});
            // The fields are copied out before the record goes back to the layer that handed it
            // out.
            reader.ReleaseRecord(r);
        }
    }
    // Two messages of three parts and four single ones make 10 records; a resent copy would push
    // the count higher.
    ASSERT_EQ(seen.size(), 10u);
    for (int i = 0; i < 10; ++i)
        EXPECT_EQ(seen[i].serial, i);
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(seen[i].splitId, 0);
        EXPECT_EQ(seen[3 + i].splitId, 1);
        EXPECT_EQ(seen[i].splitCount, 3u);
    }
    EXPECT_EQ(seen[6].number, 0);
    EXPECT_EQ(seen[7].number, 1);
    // The sequenced message starts at 0 although channel 2 has already numbered two ordered ones,
    // so the two kinds count separately.
    EXPECT_EQ(seen[8].number, 0);
    EXPECT_EQ(seen[8].channel, 2);
    // Channel 40 does not fit the 5-bit field, whose highest value is 31, and is replaced by
    // channel 0.
    EXPECT_EQ(seen[9].channel, 0);
}
