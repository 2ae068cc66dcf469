// The reliability layer tells each plugin of the list it is given about every message record it
// writes into a datagram or reads from one.
#include "../LayerHarness.h"
#include "transport/PluginInterface.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

// What one OnLayerMessage call reported. The payload is copied, so the comparisons at the end
// don't depend on how long the layer keeps its buffers.
struct Seen {
    std::vector<unsigned char> bytes;
    std::uint32_t datagramNumber;
    PlayerID remote;
    std::uint32_t timeMs;
    bool isSend;
};

class RecordingPlugin : public Net::PluginInterface {
public:
    void OnLayerMessage(InternalPacket* record, std::uint32_t datagramNumber, PlayerID remote, std::uint32_t timeMs,
                        bool isSend) override
    {
        // The record gives its length in bits, which is rounded up to whole bytes: 64 bits give
        // (64 + 7) / 8 = 8.
        seen.push_back({std::vector<unsigned char>(record->payload, record->payload + (record->bitLength + 7) / 8),
                        datagramNumber, remote, timeMs, isSend});
    }
    std::vector<Seen> seen;
};

// Passes each datagram read from the network to a reliability layer along with the plugin list. It
// keeps references to both, so they must outlive it.
class ReceiverWithPlugins : public Net::DatagramReceiver {
public:
    ReceiverWithPlugins(Net::ReliabilityLayer& layer, const Net::PluginList& plugins) : layer(layer), plugins(plugins) {}
    void ProcessNetworkPacket(std::uint32_t address, std::uint16_t port, char* data, int length) override
    {
        layer.HandleDatagram(reinterpret_cast<unsigned char*>(data), length, PlayerID{address, port}, plugins);
    }
    Net::ReliabilityLayer& layer;
    const Net::PluginList& plugins;
};

TEST(LayerMessages, EveryPluginHearsEachRecordSentAndReceived)
{
    LayerPair pair;
    RecordingPlugin first, second, receiving;
    const Net::PluginList senders{&first, &second};
    const Net::PluginList receivers{&receiving};
    ReceiverWithPlugins toB(pair.b, receivers);
    int error = 0;
    std::vector<std::uint32_t> updateMs; // the clock at the update that wrote each record

    for (std::uint32_t round = 0; round < 2; ++round) {
        ASSERT_TRUE(pair.send(pair.a, tagged(120, round * 2, 8), DELIVERY_RELIABLE));
        ASSERT_TRUE(pair.send(pair.a, tagged(121, round * 2 + 1, 8), DELIVERY_UNRELIABLE));
        // Updates a in steps of 10 ms until both records of this round are written, giving up
        // after 100 steps, one second of simulated time. Waiting here puts the second round's
        // records in a later datagram than the first's.
        for (int step = 0; step < 100 && first.seen.size() < 2 * (round + 1); ++step) {
            pair.network.now += 10000;
            const std::size_t before = first.seen.size();
            pair.a.Update(&pair.endA, pair.endB.Address(), LayerPair::kMtu, senders);
            // Adds this step's time once for each record the update wrote, so updateMs stays in
            // line with first.seen. The network clock runs in microseconds and plugins are told
            // milliseconds.
            updateMs.resize(updateMs.size() + (first.seen.size() - before),
                            static_cast<std::uint32_t>(pair.network.now / 1000));
        }
    }
    pair.network.now += 100000; // past the link's delay
    while (pair.endB.ReceiveDatagram(&toB, &error) > 0) {
    }

    ASSERT_EQ(first.seen.size(), 4u);
    ASSERT_EQ(second.seen.size(), 4u);
    ASSERT_EQ(receiving.seen.size(), 4u);
    std::uint32_t datagramsRead = 0;
    for (std::size_t i = 0; i < 4; ++i) {
        const Seen& sent = first.seen[i];
        EXPECT_TRUE(sent.isSend);
        EXPECT_EQ(sent.bytes, tagged(i % 2 == 0 ? 120 : 121, static_cast<std::uint32_t>(i), 8));
        EXPECT_EQ(sent.remote, pair.endB.Address());
        EXPECT_EQ(sent.timeMs, updateMs[i]);
        EXPECT_EQ(second.seen[i].bytes, sent.bytes) << "every plugin of the list, in order";
        EXPECT_EQ(second.seen[i].datagramNumber, sent.datagramNumber);

        const Seen& got = receiving.seen[i];
        EXPECT_FALSE(got.isSend);
        EXPECT_EQ(got.bytes, sent.bytes);
        EXPECT_EQ(got.remote, pair.endA.Address());
        // The receiver numbers datagrams by its own count from 0, so the expected number rises by
        // one wherever the sender's number changes. Two records in each of two datagrams would
        // give 0, 0, 1, 1.
        if (i > 0 && sent.datagramNumber != first.seen[i - 1].datagramNumber)
            ++datagramsRead;
        EXPECT_EQ(got.datagramNumber, datagramsRead) << "the number of datagrams read before this one";
    }
    // Shows that the rounds really used different datagrams; with just one, the receiver's number
    // would have stayed 0 throughout and its counting would be untested.
    EXPECT_GT(first.seen[2].datagramNumber, first.seen[0].datagramNumber);
}

} // namespace
