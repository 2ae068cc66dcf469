/*
 * Most of the tests here play the remote peer by hand: they write message records into a datagram,
 * pass it to a ReliabilityLayer and look at which messages come out, at the statistics and at
 * whether the connection has died. Time is a plain counter that a test moves itself, so time-outs
 * are reached without waiting. Draining the layer removes what it had ready, so each check counts
 * what arrived since the drain before it. Where sending matters too, two layers are joined over a
 * simulated network, or sent datagrams are captured and parsed again.
 */
#include "LayerHarness.h"
#include "tests/transport/AllocationWatch.h"

#include <gtest/gtest.h>

#include <memory>

using namespace Net;

namespace {

constexpr PlayerID kPeer{0x0100007F, 3000};

// One message record as a test wants it on the wire. Tests fill it by position, as in {0,
// DELIVERY_RELIABLE_ORDERED, 2, 4, 0, 0, 0, {2}}, so the order of the fields must stay. A
// splitCount of 0 means the message is whole.
struct Rec {
    std::uint16_t serial;
    DeliveryMode mode = DELIVERY_RELIABLE;
    std::uint16_t number = 0;
    std::uint8_t channel = 0;
    std::uint32_t splitIndex = 0;
    std::uint32_t splitCount = 0;
    std::uint16_t splitId = 0;
    std::vector<unsigned char> payload = {0x42};
};

struct Receiver {
    Receiver()
    {
        // The clock goes in before Reset, because Reset takes the connection's start time from it.
        // The lambda holds this object's address, so a Receiver must not be copied or moved.
        layer.SetClock([this] { return now; });
        layer.Reset(true);
    }
    bool feed(const std::vector<Rec>& records)
    {
        BitStream s;
        // The leading bit says whether acknowledgement ranges follow; with 0 the records start at
        // once.
        s.WriteZeroBit();
        for (const Rec& r : records) {
            InternalPacket p{};
            p.messageSerial = r.serial;
            p.deliveryMode = r.mode;
            p.orderingNumber = r.number;
            p.orderingChannel = r.channel;
            p.splitIndex = r.splitIndex;
            p.splitCount = r.splitCount;
            p.splitId = r.splitId;
            // The record borrows the payload, which stays owned by the caller's Rec and outlives
            // this write.
            p.payload = const_cast<unsigned char*>(r.payload.data());
            p.bitLength = static_cast<std::uint32_t>(r.payload.size() * 8);
            ReliabilityLayer::WriteMessageRecord(s, p);
        }
        std::vector<unsigned char> bytes(s.GetBuffer(), s.GetBuffer() + s.GetByteCount());
        return layer.HandleDatagram(bytes.data(), static_cast<int>(bytes.size()), kPeer);
    }
    std::vector<Message> take()
    {
        std::vector<Message> out;
        LayerPair::collect(layer, out);
        return out;
    }
    // In microseconds: the layer reports its start time as this value divided by 1000, in
    // milliseconds.
    std::uint64_t now = 50'000'000;
    ReliabilityLayer layer;
};

std::vector<unsigned char> payloads(const std::vector<Message>& ms)
{
    std::vector<unsigned char> out;
    for (const Message& m : ms)
        out.insert(out.end(), m.bytes.begin(), m.bytes.end());
    return out;
}

} // namespace

TEST(ReliabilityReceive, DuplicateWindow)
{
    Receiver r;
    // Serial 2 is left out, which opens a gap that the later steps depend on.
    for (std::uint16_t s : {0, 1, 3})
        r.feed({{s}});
    EXPECT_EQ(r.take().size(), 3u);
    r.feed({{1}});
    EXPECT_TRUE(r.take().empty()); // a second copy
    // Nine seconds stay below the ten after which a gap may be given up.
    r.now += 9'000'000;
    r.feed({{2}});
    EXPECT_EQ(r.take().size(), 1u); // still awaited
    // Serials 0 to 3 are in by now, so 4 comes next; 40000 is 39996 ahead of it, past the half at
    // 32768.
    r.feed({{40000}});
    EXPECT_TRUE(r.take().empty()); // more than half the serial space ahead counts as behind

    // A missing serial is awaited past the time-out (its resend may come later); a receiver that
    // follows the rules to the letter gives up on it then.
    for (const bool literal : {false, true}) {
        Receiver late;
        late.layer.SetLiteralReceiveRules(literal);
        late.feed({{0}});
        late.feed({{2}});
        late.now += 10'000'001;
        // Serial 1 has been missing for one microsecond over ten seconds when 3 arrives. Under the
        // literal rules the window moves past 1 here, so its late copy counts as a duplicate and
        // 0, 2 and 3 are delivered; otherwise all four are.
        late.feed({{3}});
        late.feed({{1}});
        EXPECT_EQ(late.take().size(), literal ? 3u : 4u);
        EXPECT_EQ(late.layer.GetStatistics().duplicateMessagesReceived, literal ? 1u : 0u);
    }
}

TEST(ReliabilityReceive, OrderedAndSequenced)
{
    Receiver r;
    // Number 2 on channel 4 is held, as numbers 0 and 1 have not come. The payload byte equals the
    // number, so the order of delivery can be read from the payloads.
    r.feed({{0, DELIVERY_RELIABLE_ORDERED, 2, 4, 0, 0, 0, {2}}});
    EXPECT_TRUE(r.take().empty());
    EXPECT_TRUE(r.layer.IsDataWaiting());
    r.feed({{1, DELIVERY_RELIABLE_ORDERED, 0, 4, 0, 0, 0, {0}}, {2, DELIVERY_RELIABLE_ORDERED, 1, 4, 0, 0, 0, {1}}});
    EXPECT_EQ(payloads(r.take()), std::vector<unsigned char>({0, 1, 2}));

    // Numbers arrive as 5, 3, 6: 3 is behind 5 by then and is dropped rather than held, since
    // sequenced delivery keeps to the newest.
    for (auto [serial, number] : {std::pair{3, 5}, {4, 3}, {5, 6}})
        r.feed({{static_cast<std::uint16_t>(serial), DELIVERY_UNRELIABLE_SEQUENCED,
                 static_cast<std::uint16_t>(number), 4, 0, 0, 0, {static_cast<unsigned char>(number)}}});
    EXPECT_EQ(payloads(r.take()), std::vector<unsigned char>({5, 6}));

    // Held messages were delivered: nothing waits once the acknowledgements are out.
    CapturingSocket socket;
    r.now += 1'000'000;
    r.layer.Update(&socket, kPeer, 576);
    EXPECT_FALSE(r.layer.IsDataWaiting());

    // Tries the whole 16-bit range, because the two sides of the wrap do not reach equally far
    // back. From 10, up to 32768 numbers behind are older: 0 to 9 and, through the wrap, 32778 to
    // 65535. From 40000 it is 32766: 7234 to 39999.
    int olderThan10 = 0, olderThan40000 = 0;
    for (std::uint32_t n = 0; n < 65536; ++n) {
        const bool older10 = ReliabilityLayer::IsOlderSequenced(static_cast<std::uint16_t>(n), 10);
        EXPECT_EQ(older10, n < 10 || n >= 32778) << n;
        olderThan10 += older10;
        const bool older40000 = ReliabilityLayer::IsOlderSequenced(static_cast<std::uint16_t>(n), 40000);
        EXPECT_EQ(older40000, n >= 7234 && n < 40000) << n;
        olderThan40000 += older40000;
    }
    EXPECT_EQ(olderThan10, 32768);
    EXPECT_EQ(olderThan40000, 32766);
}

TEST(ReliabilityReceive, SplitPartsJoinOnceAndAreChecked)
{
    Receiver r;
    // Both bytes of a part are alike and name its index (0xC0, 0xC1, 0xC2), while 0xEE marks a
    // part that must not show up in the result.
    auto part = [](std::uint16_t serial, std::uint32_t index, std::uint32_t count, unsigned char byte) {
        Rec p{serial};
        p.splitIndex = index;
        p.splitCount = count;
        p.splitId = 7;
        p.payload = {byte, byte};
        return p;
    };
    r.feed({part(0, 2, 3, 0xC2)});
    r.feed({part(1, 2, 3, 0xEE)}); // the same index again: ignored
    r.feed({part(2, 1, 4, 0xEE)}); // another count: ignored
    r.feed({part(3, 0, 3, 0xC0)});
    EXPECT_TRUE(r.take().empty());
    // Indices 2 and 0 are held; the two ignored parts had fresh serials but add nothing to the
    // count.
    EXPECT_EQ(r.layer.GetStatistics().messagesWaitingForReassembly, 2u);
    r.feed({part(4, 1, 3, 0xC1)});
    auto got = r.take();
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].bytes, std::vector<unsigned char>({0xC0, 0xC0, 0xC1, 0xC1, 0xC2, 0xC2}));
    EXPECT_EQ(got[0].bits, 48u);
    // Parts that contradict their message are dropped without ending the connection.
    EXPECT_FALSE(r.layer.IsConnectionDead());
}

TEST(ReliabilityReceive, SplitPartsArrivingInAnyOrderJoinWhole)
{
    // Three parts of two bytes and a last one of one byte, as a sender cuts them.
    const std::vector<unsigned char> whole = {1, 2, 3, 4, 5, 6, 7};
    auto part = [&](std::uint16_t serial, std::uint32_t index) {
        Rec p{serial};
        p.splitIndex = index;
        p.splitCount = 4;
        p.splitId = 9;
        // Cuts two bytes at index * 2, and the minimum stops at the end of the data: index 3
        // covers bytes 6 to 8, cut to 7, which leaves one byte.
        p.payload.assign(whole.begin() + index * 2, whole.begin() + std::min<std::size_t>(index * 2 + 2, whole.size()));
        return p;
    };
    // Two of these orders begin with the last part. Being shorter, it does not tell where it
    // belongs: its offset of 6 is known once another part has shown the size of 2.
    for (const std::vector<std::uint32_t>& order :
         {std::vector<std::uint32_t>{0, 1, 2, 3}, {3, 2, 1, 0}, {3, 1, 0, 2}, {2, 3, 0, 1}}) {
        Receiver r;
        std::uint16_t serial = 0;
        // Serials follow arrival, not the part index, so no order of parts leaves a gap in the
        // serials.
        for (std::uint32_t index : order)
            r.feed({part(serial++, index)});
        auto got = r.take();
        ASSERT_EQ(got.size(), 1u) << order[0];
        EXPECT_EQ(got[0].bytes, whole) << order[0];
        EXPECT_EQ(got[0].bits, 56u) << order[0];
        EXPECT_EQ(r.layer.GetStatistics().messagesWaitingForReassembly, 0u);
    }

    // Once a part has shown the size, a part of another could not be placed: refused like a
    // part of another count, and its good copy still completes the message.
    struct Case {
        const char* name;
        std::uint32_t index;
        std::vector<unsigned char> payload;
    };
    // The last part may be shorter than the others but not longer, so it is tried with three bytes
    // against the size of two.
    for (const Case& c : {Case{"longer middle part", 1, {9, 9, 9}}, Case{"shorter middle part", 2, {9}},
                          Case{"last part longer than the others", 3, {9, 9, 9}}}) {
        Receiver r;
        Rec odd = part(1, c.index);
        odd.payload = c.payload;
        // Part 0 goes first and fixes the size at two bytes, so that the odd part right after it
        // is the one found wrong.
        std::vector<Rec> parts = {part(0, 0), odd};
        for (std::uint32_t index = 1; index < 4; ++index)
            if (index != c.index)
                parts.push_back(part(static_cast<std::uint16_t>(index + 1), index));
        for (const Rec& p : parts)
            r.feed({p});
        EXPECT_TRUE(r.take().empty()) << c.name;
        // Serial 5 has not been used, so the good copy cannot be taken for a duplicate of the
        // refused one, which had serial 1.
        r.feed({part(5, c.index)});
        auto got = r.take();
        ASSERT_EQ(got.size(), 1u) << c.name;
        EXPECT_EQ(got[0].bytes, whole) << c.name;
        EXPECT_FALSE(r.layer.IsConnectionDead()) << c.name;
    }
}

TEST(ReliabilityReceive, ALargeSplitMessageIsHeldOnceWhileItIsJoined)
{
    constexpr std::uint32_t kPart = 512, kParts = 8192;
    Receiver r;
    // Taken once the receiver exists, so its fixed cost is not counted against the message.
    const std::size_t before = LiveBytes();
    ResetPeakLiveBytes();
    for (std::uint32_t i = 0; i < kParts; ++i) {
        Rec p{static_cast<std::uint16_t>(i)};
        p.splitIndex = i;
        p.splitCount = kParts;
        p.splitId = 1;
        p.payload.assign(kPart, static_cast<unsigned char>(i));
        r.feed({p});
    }
    // Each part is in its place in the joined message as it arrives: the parts are never held
    // beside it.
    const std::size_t message = std::size_t{kPart} * kParts;
    // The message is 512 * 8192 bytes, 4 MiB, and the limit is 5 MiB; holding the parts as well as
    // the joined copy would need about 8 MiB. The peak is read before take(), so nothing allocated
    // there counts.
    EXPECT_LT(PeakLiveBytesSinceReset() - before, message + message / 4);
    auto got = r.take();
    ASSERT_EQ(got.size(), 1u);
    ASSERT_EQ(got[0].bytes.size(), message);
    for (std::uint32_t i = 0; i < kParts; ++i)
        ASSERT_EQ(got[0].bytes[std::size_t{i} * kPart], static_cast<unsigned char>(i)) << i;
}

TEST(ReliabilityReceive, StaleUnreliableSplitsAreDiscarded)
{
    Receiver r;
    // Both messages get part 0 of 2 and stay incomplete. They differ in delivery mode: a missing
    // unreliable part is not resent, while a reliable one may still come.
    Rec unreliable{0, DELIVERY_UNRELIABLE};
    unreliable.splitCount = 2;
    unreliable.splitId = 1;
    Rec reliable{1, DELIVERY_RELIABLE};
    reliable.splitCount = 2;
    reliable.splitId = 2;
    r.feed({unreliable, reliable});
    EXPECT_EQ(r.layer.GetStatistics().messagesWaitingForReassembly, 2u);
    r.now += 10'000'001;
    Rec other{2, DELIVERY_RELIABLE};
    other.splitCount = 5;
    other.splitId = 3;
    r.feed({other});
    EXPECT_EQ(r.layer.GetStatistics().messagesWaitingForReassembly, 2u); // reliable one and the new part
}

// Fills the layer with messages that can never be delivered until it declares the connection dead.
// Held ordered messages and split parts are each tried with tiny payloads, which press on the
// count, and with large ones, which press on the bytes.
TEST(ReliabilityReceive, HostilePeerCannotGrowMemoryWithoutBound)
{
    struct Case {
        const char* name;
        bool split;
        std::size_t payloadBytes;
    };
    for (const Case& c : {Case{"held ordered, count", false, 1}, Case{"held ordered, bytes", false, 570},
                          Case{"reassembly, count", true, 1}, Case{"reassembly, bytes", true, 570}}) {
        Receiver r;
        std::uint32_t serial = 0;
        // The bound ends the loop if the layer never gives up, and keeps the serial below 65536 so
        // that it does not wrap into duplicates.
        while (!r.layer.IsConnectionDead() && serial < 60000) {
            std::vector<Rec> batch;
            std::size_t bytes = 1;
            // Packs records while another would still fit below 540 bytes, counting 12 more than
            // the payload for each. One-byte payloads give 41 records (1 + 41 * 13 = 534); at 570
            // bytes the body runs once, so a single record goes alone.
            do {
                Rec rec{static_cast<std::uint16_t>(serial)};
                rec.payload.assign(c.payloadBytes, 0x33);
                if (c.split) {
                    rec.splitCount = 100000; // never completes
                    // Each split id gets 1000 different indices, so no part repeats: serial 2345
                    // is index 345 of id 2.
                    rec.splitIndex = serial % 1000;
                    rec.splitId = static_cast<std::uint16_t>(serial / 1000);
                } else {
                    // Number 0 never comes; two channels, since one holds only numbers ahead of it.
                    rec.mode = DELIVERY_RELIABLE_ORDERED;
                    rec.channel = static_cast<std::uint8_t>(serial % 2);
                    // Serials 0 and 1 both give number 1, on channels 0 and 1. Up to serial 59999
                    // the numbers run from 1 to 30000, which stays less than half the number space
                    // ahead of the awaited 0.
                    rec.number = static_cast<std::uint16_t>(serial / 2 % 30000 + 1);
                }
                batch.push_back(rec);
                bytes += c.payloadBytes + 12;
                ++serial;
            } while (bytes + c.payloadBytes + 12 < 540);
            r.feed(batch);
        }
        EXPECT_TRUE(r.layer.IsConnectionDead()) << c.name;
        const TransportStatistics s = r.layer.GetStatistics();
        EXPECT_LE(s.messagesWaitingForReassembly, ReliabilityLayer::kMaxReassemblyParts) << c.name;
        // Shows that the layer gave up well before the loop's own bound was reached.
        EXPECT_LT(serial, 40000u) << c.name;
    }
}

TEST(ReliabilityReceive, ProgressNoticeForLongSplits)
{
    Receiver r;
    // Three of five parts are fed, so the message itself never completes. The single result is the
    // notice raised at the second part; the third raises none, and the next would be due at the
    // fourth.
    r.layer.SetSplitProgressInterval(2);
    for (std::uint32_t i = 0; i < 3; ++i) {
        Rec p{static_cast<std::uint16_t>(i)};
        p.splitIndex = i;
        p.splitCount = 5;
        p.payload = {static_cast<unsigned char>(0xA0 + i)};
        r.feed({p});
    }
    auto got = r.take();
    ASSERT_EQ(got.size(), 1u);
    // The 2 is the number of parts in so far and the 5 their total, both little-endian. The final
    // byte is the payload of part 0, although part 1 set off the notice.
    EXPECT_EQ(got[0].bytes, std::vector<unsigned char>({92, 2, 0, 0, 0, 5, 0, 0, 0, 1, 0, 0, 0, 0xA0}));
    EXPECT_EQ(got[0].bits, 14u * 8);
}

TEST(ReliabilityReceive, ResetStartsAfresh)
{
    Receiver r;
    std::vector<char> big(1200, 'z');
    // Leaves work on the sending side, a message too long for one 576-byte datagram, while the
    // next feed leaves an ordered message held on the receiving side, so that Reset has both to
    // clear.
    r.layer.Send(big.data(), 1200 * 8, PRIORITY_HIGH, DELIVERY_RELIABLE, 0, true, 576);
    r.feed({{0, DELIVERY_RELIABLE_ORDERED, 3}});
    EXPECT_TRUE(r.layer.IsDataWaiting());
    r.layer.Reset(true);
    EXPECT_FALSE(r.layer.IsDataWaiting());
    const TransportStatistics s = r.layer.GetStatistics();
    EXPECT_EQ(s.bitsPerSecond, 28800);
    EXPECT_EQ(s.messagesInSendBuffer[PRIORITY_HIGH], 0u);
    EXPECT_EQ(s.splitMessages, 0u);
    EXPECT_EQ(s.messagesReceived, 0u);
    EXPECT_EQ(s.connectionStartMs, r.now / 1000);

    CapturingSocket socket;
    r.layer.Send(big.data(), 1200 * 8, PRIORITY_HIGH, DELIVERY_RELIABLE, 0, true, 576);
    // Three steps of 0.3 s make 0.9 s, just short of the second at which copies may start, so each
    // of the three parts is seen once.
    for (int i = 1; i <= 3; ++i) { // before any copy: within a tenth of the time-out
        r.now += 300'000;
        r.layer.Update(&socket, kPeer, 576);
    }
    // A separate layer serves as a parser. The records it returns are its own and go back to it
    // through ReleaseRecord.
    ReliabilityLayer reader;
    std::vector<std::pair<std::uint16_t, std::uint16_t>> seen;
    for (auto& d : socket.datagrams) {
        BitStream in(d.data(), static_cast<unsigned>(d.size()), false);
        bool acks;
        // The flag has to be consumed but needs no branch: nothing was received since the reset,
        // so no acknowledgement ranges stand before the records.
        in.Read(acks);
        while (InternalPacket* p = reader.ReadMessageRecord(in, 0)) {
            seen.emplace_back(p->messageSerial, p->splitId);
            reader.ReleaseRecord(p);
        }
    }
    ASSERT_EQ(seen.size(), 3u);
    // The first part carries serial 0 and split id 0, so both counters began again even though a
    // message had been sent before the reset.
    EXPECT_EQ(seen[0], std::make_pair(std::uint16_t{0}, std::uint16_t{0}));
}

// A receiver that never sees serial 0: the sender stops short of half the serial space instead of
// running past the receiver's window, and everything arrives once serial 0 gets through.
class DropFirstSerial : public DatagramSocket {
public:
    explicit DropFirstSerial(DatagramSocket& inner) : inner(inner) {}
    int SendDatagram(const char* data, int length, std::uint32_t address, std::uint16_t port) override
    {
        BitStream out;
        rewriteDatagram(data, length,
                        [&](const InternalPacket& p) {
                            // Notes the serial before deciding to drop it, so this is the highest
                            // one sent, not the highest let through. A plain maximum is enough as
                            // 40000 messages do not wrap the serial.
                            highest = std::max<std::uint32_t>(highest, p.messageSerial);
                            return p.messageSerial != 0 || !blocking;
                        },
                        out);
        return inner.SendDatagram(reinterpret_cast<const char*>(out.GetBuffer()), out.GetByteCount(), address, port);
    }
    int ReceiveDatagram(DatagramReceiver* receiver, int* errorCode) override
    {
        return inner.ReceiveDatagram(receiver, errorCode);
    }
    // Held by reference: the wrapped socket must outlive this filter.
    DatagramSocket& inner;
    bool blocking = true;
    std::uint32_t highest = 0;
};

TEST(ReliabilityReceive, SenderStaysWithinTheReceiversWindow)
{
    LayerPair pair;
    pair.a.SetPing(20);
    pair.b.SetPing(20);
    pair.b.SetTimeoutTime(600'000); // the gap is awaited for the whole test
    pair.a.SetTimeoutTime(600'000);
    DropFirstSerial filter(pair.endA);
    const std::uint32_t count = 40000;
    for (std::uint32_t i = 0; i < count; ++i) {
        std::vector<unsigned char> bytes{static_cast<unsigned char>(i), static_cast<unsigned char>(i >> 8),
                                         static_cast<unsigned char>(i >> 16)};
        pair.send(pair.a, bytes, DELIVERY_RELIABLE);
    }
    int error = 0;
    // Written out here so that a sends through the filter while b's replies go out directly. Both
    // sockets are drained before either layer updates, so an update already knows of the
    // acknowledgements that have come in.
    auto cycle = [&] {
        while (pair.endA.ReceiveDatagram(&pair.toA, &error) > 0) {
        }
        while (pair.endB.ReceiveDatagram(&pair.toB, &error) > 0) {
        }
        pair.a.Update(&filter, pair.endB.Address(), LayerPair::kMtu);
        pair.b.Update(&pair.endB, pair.endA.Address(), LayerPair::kMtu);
        LayerPair::collect(pair.b, pair.atB);
        pair.network.now += 10000;
    };
    // Both loops together take at most 40000 cycles of 10 ms, 400 s of simulated time, which stays
    // under the 600 s time-out. With serial 0 blocked the sender stops early, so this loop runs to
    // its bound.
    for (int i = 0; i < 20000 && pair.atB.size() < count - 1; ++i)
        cycle();
    EXPECT_LT(filter.highest, ReliabilityLayer::kMaxSerialSpan);
    // Serials 1 to kMaxSerialSpan - 1 got through; serial 0 is the one missing.
    EXPECT_EQ(pair.atB.size(), ReliabilityLayer::kMaxSerialSpan - 1);
    filter.blocking = false;
    for (int i = 0; i < 20000 && pair.atB.size() < count; ++i)
        cycle();
    ASSERT_EQ(pair.atB.size(), count);
    std::vector<bool> seen(count);
    for (const Message& m : pair.atB) {
        // Puts the message's number together again from its three bytes, low byte first: 39999 was
        // sent as 0x3F, 0x9C, 0x00.
        const std::uint32_t n = m.bytes[0] | (m.bytes[1] << 8) | (m.bytes[2] << 16);
        ASSERT_LT(n, count);
        // With exactly count messages, each number below count and none repeated, no message can
        // be missing.
        EXPECT_FALSE(seen[n]) << n;
        seen[n] = true;
    }
}

TEST(ReliabilityReceive, EncryptedLinkAndUndecryptableDatagrams)
{
    LayerPair pair;
    const std::uint8_t key[16] = {9, 8, 7, 6, 5, 4, 3, 2, 1};
    pair.a.SetCipherKey(key);
    pair.b.SetCipherKey(key);
    std::vector<unsigned char> big(3000);
    for (std::size_t i = 0; i < big.size(); ++i)
        big[i] = static_cast<unsigned char>(i * 13);
    pair.send(pair.a, big, DELIVERY_RELIABLE_ORDERED, 1);
    // Same channel as the big message, so this short one has to be delivered after it even if its
    // datagram arrives first.
    pair.send(pair.a, {1, 2, 3}, DELIVERY_RELIABLE_ORDERED, 1);
    for (int i = 0; i < 300 && pair.atB.size() < 2; ++i)
        pair.cycle();
    ASSERT_EQ(pair.atB.size(), 2u);
    EXPECT_EQ(pair.atB[0].bytes, big);
    EXPECT_GT(pair.a.GetStatistics().encryptionBitsSent, 0u);

    std::vector<unsigned char> garbage(16, 0x77);
    // A datagram that cannot be decrypted makes HandleDatagram return false and counts as one bad
    // packet, here once for each length tried.
    EXPECT_FALSE(pair.b.HandleDatagram(garbage.data(), 16, kPeer));
    garbage.resize(13);
    EXPECT_FALSE(pair.b.HandleDatagram(garbage.data(), 13, kPeer));
    EXPECT_EQ(pair.b.GetStatistics().badPacketsReceived, 2u);
}

TEST(ReliabilityReceive, QueuedAcknowledgementRangesAreCapped)
{
    Receiver r;
    ReliabilityCaps caps;
    caps.maxPendingAckRanges = 8;
    r.layer.SetCaps(caps);
    std::vector<Rec> batch;
    for (std::uint16_t s = 0; s < 40; s += 2) // every one its own range
        batch.push_back({s});
    // The 20 even serials from 0 to 38 touch nowhere, so they need 20 ranges. The first eight, 0
    // to 14, fill the cap and the other twelve are not taken.
    r.feed(batch);
    EXPECT_EQ(r.layer.GetStatistics().acksPending, 8u);
    EXPECT_EQ(r.take().size(), 8u); // the rest are left unacknowledged for the sender to resend

    CapturingSocket socket;
    r.now += 1'000'000;
    // Sending the acknowledgements empties the list, which makes room for new ranges.
    r.layer.Update(&socket, kPeer, 576);
    EXPECT_EQ(r.layer.GetStatistics().acksPending, 0u);
    r.feed({{20}, {2}});
    EXPECT_EQ(r.take().size(), 1u); // 20 is taken now; 2 was taken before
}

TEST(ReliabilityReceive, RaisedCapsAddUpAndEndWithTheConnection)
{
    ReliabilityCaps base;
    base.maxReassemblyBytes = 500;
    ReliabilityCaps raise{0, 0, 0, 4000, 0};
    // Two parts of 400 bytes, 800 in all: more than the base cap of 500 and less than the raised
    // 4000, so the cap in force decides whether the message can be joined.
    auto splitIn = [](std::uint16_t firstSerial, std::uint16_t splitId) {
        std::vector<Rec> parts;
        for (std::uint32_t i = 0; i < 2; ++i) {
            Rec part{static_cast<std::uint16_t>(firstSerial + i)};
            part.splitIndex = i;
            part.splitCount = 2;
            part.splitId = splitId;
            part.payload.assign(400, static_cast<unsigned char>(i));
            parts.push_back(part);
        }
        return parts;
    };

    Receiver r;
    r.layer.SetCaps(base);
    r.layer.RaiseCaps(1, raise);
    r.layer.RaiseCaps(2, raise);
    // Two raises of 4000 over a base of 500 give 4000, not 8500: equal raises are not summed. Each
    // is kept under its own id, so one can go while the other holds.
    EXPECT_EQ(r.layer.GetCaps().maxReassemblyBytes, 4000u);
    EXPECT_EQ(r.layer.GetCaps().maxHeldOrderedBytes, base.maxHeldOrderedBytes); // a field at 0 raises nothing
    r.layer.LowerCaps(1);
    r.layer.LowerCaps(1); // that raise is gone already: the other stays
    EXPECT_EQ(r.layer.GetCaps().maxReassemblyBytes, 4000u); // one raise is still in force
    for (const Rec& part : splitIn(0, 1))
        r.feed({part});
    const auto joined = r.take();
    ASSERT_EQ(joined.size(), 1u);
    EXPECT_EQ(joined[0].bytes.size(), 800u);
    EXPECT_FALSE(r.layer.IsConnectionDead());

    // New base caps keep the raise; the end of the connection takes it.
    base.maxHeldOrderedBytes = 2000;
    r.layer.SetCaps(base);
    EXPECT_EQ(r.layer.GetCaps().maxReassemblyBytes, 4000u);
    EXPECT_EQ(r.layer.GetCaps().maxHeldOrderedBytes, 2000u);
    r.layer.Reset(true);
    EXPECT_EQ(r.layer.GetCaps(), base);
    r.layer.LowerCaps(2); // nothing left to lower
    EXPECT_EQ(r.layer.GetCaps(), base);
    // The same serials and split id as before can be used again after the reset. Now 800 bytes
    // meet the base cap of 500, and going over it ends the connection.
    for (const Rec& part : splitIn(0, 1))
        r.feed({part});
    EXPECT_TRUE(r.take().empty());
    EXPECT_TRUE(r.layer.IsConnectionDead());
}

TEST(ReliabilityReceive, SupersededSequencedSplitsAreDropped)
{
    // Index 0 of 2 on channel 2, so each call starts a message that waits for its second half.
    auto part0 = [](std::uint16_t serial, std::uint16_t number, std::uint16_t splitId) {
        Rec p{serial, DELIVERY_UNRELIABLE_SEQUENCED, number, 2};
        p.splitCount = 2;
        p.splitId = splitId;
        return p;
    };
    Receiver r;
    r.feed({part0(0, 5, 1), part0(1, 9, 2)});
    EXPECT_EQ(r.layer.GetStatistics().messagesWaitingForReassembly, 2u);
    // Number 7 passes the waiting 5 but not 9, so one of the two halves is let go.
    r.feed({{2, DELIVERY_UNRELIABLE_SEQUENCED, 7, 2}}); // number 5 can no longer be delivered
    EXPECT_EQ(r.take().size(), 1u);
    EXPECT_EQ(r.layer.GetStatistics().messagesWaitingForReassembly, 1u);
    Rec wrongMode = part0(3, 9, 2);
    wrongMode.mode = DELIVERY_RELIABLE_SEQUENCED;
    wrongMode.splitIndex = 1;
    r.feed({wrongMode}); // a part must match its message
    EXPECT_TRUE(r.take().empty());
    // A new serial, since 3 was used by the part with the wrong mode. The half held since serial 1
    // is still there and is completed by this one.
    Rec last = part0(4, 9, 2);
    last.splitIndex = 1;
    r.feed({last});
    EXPECT_EQ(r.take().size(), 1u);
    EXPECT_EQ(r.layer.GetStatistics().messagesWaitingForReassembly, 0u);

    // Across the wrap of the ordering numbers.
    Receiver w;
    // Reaches 65530 in steps of at most 30000, because a single jump from the start would be over
    // half the number space and count as older.
    w.feed({{0, DELIVERY_UNRELIABLE_SEQUENCED, 30000, 2}, {1, DELIVERY_UNRELIABLE_SEQUENCED, 60000, 2},
            {2, DELIVERY_UNRELIABLE_SEQUENCED, 65530, 2}});
    w.feed({part0(3, 65534, 7), part0(4, 3, 8)});
    // Past the wrap, number 1 is newer than 65534 and older than 3, so the first waiting half goes
    // and the second stays. It is the fourth message delivered.
    w.feed({{5, DELIVERY_UNRELIABLE_SEQUENCED, 1, 2}});
    EXPECT_EQ(w.take().size(), 4u);
    EXPECT_EQ(w.layer.GetStatistics().messagesWaitingForReassembly, 1u); // number 3 waits on
}

TEST(ReliabilityReceive, LostUnreliableSerialDoesNotStallTheWindow)
{
    Receiver r; // serial 0 was lost and is never resent
    std::size_t delivered = 0;
    // Runs well past half the serial space, 32768: if the window still stood at the missing 0, the
    // later serials would count as behind and be dropped. The clock never moves, so no time-out
    // helps the window along.
    for (std::uint32_t s = 1; s <= 40000; s += 40) {
        std::vector<Rec> batch;
        for (std::uint32_t i = s; i < s + 40; ++i)
            batch.push_back({static_cast<std::uint16_t>(i), DELIVERY_UNRELIABLE});
        r.feed(batch);
        delivered += r.take().size();
    }
    EXPECT_EQ(delivered, 40000u);
    EXPECT_EQ(r.layer.GetStatistics().duplicateMessagesReceived, 0u);
    r.feed({{39990, DELIVERY_RELIABLE}}); // a real duplicate is still one
    EXPECT_TRUE(r.take().empty());
}

TEST(ReliabilityReceive, NoSplitMessageLongerThanTheLargestIsPutTogether)
{
    // Parts of 531 bytes; a message of `count` parts whose last holds `lastBytes`. The parts a
    // case feeds show the message's size, or a bound on it, without the rest being sent.
    constexpr std::uint32_t kPart = 531;
    constexpr std::uint32_t kFull = kMaxMessageBytes / kPart; // parts a largest message fills
    constexpr std::uint32_t kRest = kMaxMessageBytes % kPart;
    // With no remainder the last of the kFull + 1 parts would be empty, and the sizes in the cases
    // below would not hold.
    static_assert(kRest > 0);
    struct Case {
        const char* name;
        std::uint32_t count;
        std::uint32_t lastBytes;
        std::vector<std::uint32_t> feed; // part indices, in arrival order
        // Needs 64 bits: the bound for a count of 0xFFFFFFFF is over two million million bytes.
        std::uint64_t refusedBytes;      // 0: held, as any message may be
    };
    const std::vector<Case> cases = {
        {"largest, first part first", kFull + 1, kRest, {0, kFull}, 0},
        {"largest, last part first", kFull + 1, kRest, {kFull, 0}, 0},
        {"one byte more, first part first", kFull + 1, kRest + 1, {0, kFull}, kMaxMessageBytes + 1ull},
        {"one byte more, last part first", kFull + 1, kRest + 1, {kFull, 0}, kMaxMessageBytes + 1ull},
        // One more part of at least one byte shows it at the first part that is not the last.
        {"one part more", kFull + 2, 1, {3}, std::uint64_t{kFull + 1} * kPart + 1},
        {"a count no message has", 0xFFFFFFFFu, 1, {0}, std::uint64_t{0xFFFFFFFEu} * kPart + 1},
    };
    // Caps raised far past the largest message, as a connection's raises may add up.
    ReliabilityCaps raised;
    // With room for 8388608 parts and 4 GiB, a refusal below comes from the message's size and not
    // from these caps.
    raised.maxReassemblyParts = std::size_t{8} << 20;
    raised.maxReassemblyBytes = std::size_t{4} << 30;
    for (const Case& c : cases) {
        Receiver r;
        r.layer.SetCaps(raised);
        std::uint16_t serial = 0;
        for (std::uint32_t index : c.feed) {
            Rec part{serial++};
            part.splitIndex = index;
            part.splitCount = c.count;
            part.splitId = 5;
            // The last index gets the short payload and the others full parts. Testing index + 1
            // against the count cannot wrap for the indices fed here.
            part.payload.assign(index + 1 == c.count ? c.lastBytes : kPart, static_cast<unsigned char>(index));
            r.feed({part});
        }
        EXPECT_TRUE(r.take().empty()) << c.name;
        // The size is judged as soon as the parts show it: two of the refused cases feed a single
        // part.
        EXPECT_EQ(r.layer.IsConnectionDead(), c.refusedBytes != 0) << c.name;
        EXPECT_EQ(r.layer.GetRefusedMessageBytes(), c.refusedBytes) << c.name;
        r.layer.Reset(true);
        EXPECT_EQ(r.layer.GetRefusedMessageBytes(), 0u) << c.name;
    }
}

TEST(ReliabilityReceive, ALayerSendsNothingLongerThanTheLargestMessage)
{
    LayerPair pair;
    // Never read: the layer refuses before it copies.
    const std::unique_ptr<char[]> big(new char[std::size_t{kMaxMessageBytes} + 1]);
    EXPECT_FALSE(pair.a.Send(big.get(), kMaxMessageBits + 1, PRIORITY_HIGH, DELIVERY_RELIABLE, 0, true, LayerPair::kMtu));
    // The longest length the parameter can hold: adding 7 to round it up to bytes would wrap in 32
    // bits to 6, so a check made after such a sum would let it through.
    EXPECT_FALSE(pair.a.Send(big.get(), 0xFFFFFFFFu, PRIORITY_HIGH, DELIVERY_RELIABLE, 0, true, LayerPair::kMtu));
    // A refused message leaves no trace in the counts of split or whole messages.
    EXPECT_EQ(pair.a.GetStatistics().splitMessages + pair.a.GetStatistics().unsplitMessages, 0u);
}
