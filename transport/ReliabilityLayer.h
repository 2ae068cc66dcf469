// ReliabilityLayer, the reliable, ordered and sequenced message delivery to one remote system.
#pragma once
#include "BitStream.h"
#include "DS_Queue.h"
#include "DS_RangeList.h"
#include "DatagramSocket.h"
#include "InternalPacket.h"
#include "InternalPacketPool.h"
#include "PacketPriority.h"
#include "PlayerID.h"
#include "SendQueue.h"
#include "TEABlockEncryptor.h"
#include "TransportLimits.h"
#include "TransportStatistics.h"

#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <vector>

namespace Net {

class PluginInterface;
// The peer's attached plugins, told of every message record the layer writes or reads.
using PluginList = std::vector<PluginInterface*>;

// Reliable, ordered and sequenced delivery of messages to one remote system over datagrams:
// numbering, splitting, acknowledgements, resends, rate control, duplicate detection, ordering
// and reassembly. Only the peer's update thread calls it, except GetStatistics.
class ReliabilityLayer {
public:
    // The protocol's limits (TransportLimits.h), under the names the layer has always used.
    static constexpr int kOrderingChannels = Net::kOrderingChannels;
    static constexpr int kUdpHeaderBytes = Net::kUdpHeaderBytes;
    static constexpr int kEncryptionReserveBytes = Net::kEncryptionReserveBytes;
    static constexpr int kMaxDatagramBytes = Net::kMaxDatagramBytes;
    static constexpr std::uint64_t kStaleSplitUs = Net::kStaleSplitUs;
    static constexpr std::uint64_t kMaxSerialSpan = Net::kMaxSerialSpan;
    // Default caps; SetCaps changes them per layer.
    static constexpr std::size_t kMaxHeldOrderedMessages = ReliabilityCaps{}.maxHeldOrderedMessages;
    static constexpr std::size_t kMaxHeldOrderedBytes = ReliabilityCaps{}.maxHeldOrderedBytes;
    static constexpr std::size_t kMaxReassemblyParts = ReliabilityCaps{}.maxReassemblyParts;
    static constexpr std::size_t kMaxReassemblyBytes = ReliabilityCaps{}.maxReassemblyBytes;

    using Clock = std::function<std::uint64_t()>;

    ReliabilityLayer();
    ~ReliabilityLayer();
    ReliabilityLayer(const ReliabilityLayer&) = delete;
    ReliabilityLayer& operator=(const ReliabilityLayer&) = delete;

    // The microsecond clock the layer reads all its time from (the uptime clock unless set;
    // tests inject their own, then Reset(true)).
    void SetClock(Clock clock);

    // Queues one message; false for a bit length of 0 or over kMaxMessageBits (nothing is queued,
    // and a buffer given without copy stays the caller's). Without copy the layer takes the
    // caller's new[] buffer.
    bool Send(const char* data, std::uint32_t bitLength, PacketPriority priority, DeliveryMode mode,
              std::uint8_t orderingChannel, bool copy, int mtu);
    // One turn: acknowledgements, resends and new messages within the send allowance.
    void Update(DatagramSocket* socket, PlayerID target, int mtu, const PluginList& plugins = {});
    // Earlier forms: the time argument is not used, the layer reads its clock.
    [[deprecated("the layer reads its own clock")]] bool Send(const char* data, std::uint32_t bitLength,
                                                              PacketPriority priority, DeliveryMode mode,
                                                              std::uint8_t orderingChannel, bool copy, int mtu,
                                                              std::uint64_t)
    {
        return Send(data, bitLength, priority, mode, orderingChannel, copy, mtu);
    }
    [[deprecated("the layer reads its own clock")]] void Update(DatagramSocket* socket, PlayerID target, int mtu,
                                                                std::uint64_t)
    {
        Update(socket, target, mtu);
    }
    // One datagram from the remote system, decrypted in place. False when it is invalid.
    bool HandleDatagram(unsigned char* bytes, int length, PlayerID sender, const PluginList& plugins = {});
    // The oldest finished message: its payload (the caller's now, delete[]) and its bits; 0 when none.
    std::uint32_t Receive(unsigned char** payload);

    void SetPing(std::uint32_t ms);
    TransportStatistics GetStatistics() const;
    bool IsDataWaiting() const;
    // What a connection this side is closing still waits for: its own messages to go and be
    // acknowledged, the acknowledgements it owes, and received messages to hand on. Messages the
    // other side had not finished sending are left out: once it has the notice it sends no more.
    bool IsDataWaitingToClose() const;
    bool AreAcksWaiting() const { return pendingAcks.Size() > 0; }
    bool IsConnectionDead() const { return connectionDead; }
    // The size a split message showed when the layer gave up because it was longer than the
    // largest message (at least that many bytes); 0 when it gave up for no such message.
    std::uint64_t GetRefusedMessageBytes() const { return refusedMessageBytes; }
    bool IsTrafficModified() const { return modifiedTraffic; }
    void SetTimeoutTime(std::uint32_t ms) { timeoutMs = ms; }
    std::uint32_t GetTimeoutTime() const { return timeoutMs; }
    void SetUnreliableTimeout(std::uint32_t ms) { unreliableTimeoutUs = std::uint64_t{ms} * 1000; }
    void SetSplitProgressInterval(std::uint32_t n) { splitProgressInterval = n; }
    // Receive as a receiver that follows the wire rules to the letter: a missing serial is
    // awaited for the time-out only, and an ordered message behind its channel is held. Other
    // implementations behave so; the tests use it as their model.
    void SetLiteralReceiveRules(bool on) { literalReceiveRules = on; }
    // What the remote system may make this layer hold: the base caps, each field raised to the
    // largest of the raises in force. A raise lasts until lowered by its id, or until Reset, as it
    // belongs to one connection; ids of raises no longer in force lower nothing.
    void SetCaps(const ReliabilityCaps& newCaps);
    void RaiseCaps(std::uint64_t id, const ReliabilityCaps& raise);
    void LowerCaps(std::uint64_t id);
    const ReliabilityCaps& GetCaps() const { return caps; }
    void ApplyNetworkSimulator(double maxSendBPS, std::uint32_t minExtraPing, std::uint32_t extraPingVariance);
    // A 16-byte key turns block encryption on; null turns it off.
    void SetCipherKey(const std::uint8_t* key);
    void Reset(bool reinitialise);

    // Datagram format.
    static int HeaderBitsEstimate(const InternalPacket& record);
    static int WriteMessageRecord(BitStream& stream, const InternalPacket& record);
    // Null when no further record can be read; the rest of the datagram is then ignored.
    InternalPacket* ReadMessageRecord(BitStream& stream, std::uint64_t nowUs);
    void ReleaseRecord(InternalPacket* record);
    // Is the sequenced number n older than the expected w?
    static bool IsOlderSequenced(std::uint16_t n, std::uint16_t w);

    // State the tests look at.
    std::uint32_t GetPingEstimate() const { return pingEstimateMs; }
    std::uint64_t GetResendDelayUs() const { return resendDelayUs; }
    double GetSendRate() const { return sendRateBps; }

private:
    struct AwaitingEntry {
        InternalPacket* record = nullptr;
        std::uint64_t serialSequence = 0; // the serial without wrapping
        bool filler = false;                    // stands for an unreliable serial: nothing to give up
        bool copied = false;                    // sent more than once
        std::uint64_t lastCopyUs = 0;           // when a copy of it last went (first: when it went)
    };
    struct SplitMessage {
        std::uint64_t lastPartUs = 0;
        std::int32_t mode = 0; // every part must agree on mode, channel and ordering number
        std::uint8_t channel = 0;
        std::uint16_t orderingNumber = 0;
        std::uint32_t splitCount = 0;
        std::uint32_t held = 0;
        std::vector<bool> arrived;            // by part index
        InternalPacket first{};               // part 0's fields (no payload) once it is in
        // Every part but the last has one size: each is copied to its place in the joined payload
        // as it arrives and freed, so a message is held about once while it is put together.
        bool partBytesKnown = false;
        std::uint32_t partBytes = 0;
        std::unique_ptr<unsigned char[]> joined; // splitCount * partBytes bytes once the size is known
        InternalPacket* lastPart = nullptr;      // the last part, kept while the size is not known
        std::uint64_t totalBits = 0;
        std::size_t chargedBytes = 0;            // what counts against the reassembly byte cap
    };
    using SplitIterator = std::map<std::uint16_t, SplitMessage>::iterator;
    struct DelayedDatagram {
        std::vector<unsigned char> bytes;
        int bits = 0;
        std::uint64_t sendAtUs = 0;
    };

    void initialiseVariables();
    void releaseEverything();
    bool encryptionOn() const { return encryptor.IsKeySet(); }
    void splitAndQueue(InternalPacket* record, int mtu);

    // Sending.
    void generateDatagram(BitStream& stream, int mtu, std::uint64_t t, PlayerID target, const PluginList& plugins);
    bool oversizedForCipher(int mtu, std::uint64_t t) const;
    void SendBitStream(DatagramSocket* socket, PlayerID target, const unsigned char* bytes, int bits);
    bool withinSerialSpan(std::uint64_t serialSequence) const;
    bool withinLiteralWait(std::uint64_t serialSequence, std::uint64_t t);
    void noteMaybeMissing(std::uint64_t first, std::uint64_t last, std::uint64_t t);
    void settleSerialsInDoubt(std::uint64_t t);
    void adjustRate();
    struct BurstOverflow {
        std::size_t split = 0; // 0: none
        double lostAfter = 0, shareAfter = 0;
    };
    BurstOverflow burstOverflow(std::size_t splits) const;
    void learnBurstCap(const BurstOverflow& overflow, bool queueing);
    double usualLossShare() const;
    std::uint64_t queueAllowanceUs() const;
    void noteRoundTrip(std::uint64_t sampleUs, std::uint64_t t);
    void noteLeastRoundTrip(std::uint64_t sampleUs, std::uint64_t t);
    void judgeQueue(std::uint64_t sampleUs, std::uint64_t t);
    void easeForQueue();
    void openLossWindow(std::uint64_t startUs);
    void awaitAck(InternalPacket* record, std::uint64_t serialSequence, std::uint64_t t, bool filler = false);
    std::uint64_t gapSeenFromUs(std::uint64_t serialSequence) const;
    bool mayHaveBeenGivenUp(std::uint64_t t) const;
    std::uint64_t roundTripUs() const;
    void sampleRoundTrip(std::uint64_t sampleUs);
    void noteMissingBelow(std::uint64_t serialSequence, std::uint64_t t);
    double copiesNeeded() const;
    void applyPing(std::uint32_t ms);
    double lateCopies() const;
    bool answersStopped(std::uint64_t t) const;
    std::uint64_t lateIntervalUs(std::uint64_t t) const;
    // The late record whose copy is due next in the round under way at t, or end.
    std::map<std::pair<std::uint64_t, std::uint64_t>, InternalPacket*>::const_iterator nextLate(std::uint64_t t) const;

    // Receiving.
    void acknowledgeRange(std::uint16_t minSerial, std::uint16_t maxSerial, std::uint64_t t);
    void acknowledged(AwaitingEntry entry, std::uint64_t t);
    void handleRecord(InternalPacket* record, std::uint64_t t);
    bool isDuplicate(std::uint16_t serial, std::uint64_t t);
    void deliver(InternalPacket* record) { deliveryQueue.Push(record); }
    void holdOrdered(InternalPacket* record);
    void drainHeldOrdered(unsigned channel);
    InternalPacket* addSplitPart(InternalPacket* part, std::uint64_t t, bool& rejected);
    void discardStaleSplits(std::uint64_t t);
    void discardSupersededSequencedSplits(std::uint8_t channel, std::uint16_t from, std::uint16_t to);
    void discardSplitMessage(SplitIterator it);
    void unindexSplit(std::uint16_t splitId, const SplitMessage& message);
    void giveUp() { connectionDead = true; }

    void publishStatistics();
    void applyCaps();

    Clock clock;
    ReliabilityCaps caps; // in force: baseCaps with the raises applied
    ReliabilityCaps baseCaps;
    std::vector<std::pair<std::uint64_t, ReliabilityCaps>> capRaises; // by id
    InternalPacketPool pool;
    TEABlockEncryptor encryptor;
    BitStream buildStream;
    TransportStatistics statistics{};
    mutable std::mutex statisticsMutex;
    TransportStatistics published{};

    // Send side. A message gets its serial when it is first written into a datagram, so a
    // message that waits long in a low-priority queue is never behind the receiver's window.
    std::uint64_t nextSerialSequence = 0; // wire serial = low 16 bits
    std::uint16_t nextSplitId = 0;
    std::uint16_t nextOrderedOut[kOrderingChannels] = {};
    std::uint16_t nextSequencedOut[kOrderingChannels] = {};
    SendQueue sendQueues[NUMBER_OF_PRIORITIES];
    // Serials of reliable messages sent and not yet acknowledged.
    std::set<std::uint64_t> outstandingSerials;
    // The same, fillers left out, by the time of their first copy, oldest first.
    std::set<std::pair<std::uint64_t, std::uint64_t>> outstandingByFirstCopy;
    // Serials acknowledged above the lowest one outstanding, with when the latest copy of each went:
    // a receiver that waits the time-out for a missing serial starts waiting when a later one
    // reaches it. Copies lost on the way (in an outage) start no wait; the copy answered may have
    // gone before the latest, by less than a round trip, which only makes a report that late.
    std::map<std::uint64_t, std::uint64_t> acknowledgedAbove;
    // Serials the receiver may be missing that nobody resends (unreliable ones), with when they
    // were noted. A receiver that waits a fixed time for a missing serial takes one more than
    // half the serial space past it for an old one: while it may still wait, nothing new goes
    // that far past.
    struct InDoubt {
        std::uint64_t notedUs = 0;
        std::uint64_t lastSerial = 0; // the datagram's serials from the key to this one
    };
    std::map<std::uint64_t, InDoubt> maybeMissing;
    // A reliable serial sent once, with the unreliable serial noted for the same datagram: its
    // acknowledgement shows the datagram arrived.
    std::map<std::uint64_t, std::uint64_t> arrivalWitnesses;

    // Update cycle.
    DataStructures::RangeList<std::uint16_t> pendingAcks;
    std::uint64_t ackListEmptiedUs = 0;
    // Records awaiting acknowledgement by when their next copy is due (acknowledged ones are
    // released when their time comes).
    std::multimap<std::uint64_t, InternalPacket*> resendOrder;
    // Records unacknowledged for half the time-out, by their first copy: one copy each a round, a
    // round every late interval at most (a round trip, or as many before the time-out ends as the
    // loss needs). A record is in this map or in resendOrder.
    std::map<std::pair<std::uint64_t, std::uint64_t>, InternalPacket*> lateRecords;
    std::uint64_t lateTickUs = 0; // when the round the cursor walks began
    std::pair<std::uint64_t, std::uint64_t> lateCursor{};
    // Messages a later one's acknowledgement showed missing, by when their next copy is due: each
    // goes again a little after the gap shows and then every round trip and a quarter while it
    // stays unacknowledged, until it turns late. Removed lazily.
    std::multimap<std::uint64_t, std::uint64_t> missingCopies; // due time -> serial sequence
    std::uint64_t highestAcknowledged = 0; // serial sequence + 1 of the newest acknowledged; 0 = none
    // How often a message's first round trip fails (decaying sums): the more often, the more late
    // copies each message needs within the receiver's wait.
    static constexpr double kFirstTripDecay = 1.0 - 1.0 / 256;
    double firstTripsFailed = 0;
    double firstTripsJudged = 0;
    // By wire serial, so an acknowledged range costs its own entries and not its width.
    std::map<std::uint16_t, AwaitingEntry> awaitingAck;
    std::uint64_t ackWaitSince = 0;
    std::uint32_t pingEstimateMs = 1000;
    std::uint64_t resendDelayUs = 3'000'000;
    // The round trip every rule uses: the time from a message's only copy to its acknowledgement,
    // with whatever queue it met (a ping from the peer applies until the next such measure).
    // Messages sent more than once tell nothing of it, except as a bound before any is measured.
    std::uint64_t ackRoundTripUs = 0; // smoothed; 0 = no sample yet
    // The least round trip of the last kLeastSpanUs: what the link takes with no queue on the way.
    // A round trip above it shows a queue building at a bottleneck; random loss does not raise it,
    // and a path that grows longer is learnt once the span has passed.
    std::uint64_t leastRoundTripUs = 0;
    struct LeastSample {
        std::uint64_t atUs, sampleUs;
    };
    std::deque<LeastSample> leastSamples; // rising samples, each the least since it was taken
    // How much a round trip differs from the one measured before (smoothed): jitter, not a queue,
    // which changes them little from one to the next.
    std::uint64_t roundTripJitterUs = 0;
    std::uint64_t lastSampleUs = 0, lastSampleAtUs = 0;
    // Datagrams in a row whose answers' round trips stand above the least and its allowance, and
    // the least of those round trips.
    std::uint32_t queueRun = 0;
    std::uint64_t queueRunLeastUs = 0;
    std::uint64_t queueEasedUntilUs = 0;
    // A queue that stands where it stood while the rate was eased to half is the path's, not ours.
    std::uint64_t queueLevelUs = 0; // 0 = no queue seen since the last judgement without one
    double queueRateBps = 0;
    // The least round trip measured inside the current loss window (0 = none yet), and answers
    // there to messages that had been copied.
    std::uint64_t windowLeastRoundTripUs = 0;
    std::uint32_t copiedAnswersInWindow = 0;
    // The share of messages that needed a copy in the last loss windows that judged enough of them
    // and showed no excess loss.
    float recentLossShares[8] = {};
    std::uint32_t recentLossNext = 0;
    std::uint32_t timeoutMs = 10'000;
    std::uint64_t unreliableTimeoutUs = 0;
    std::uint32_t datagramCounter = 0;
    std::uint64_t lastUpdateUs = 0;
    double sendRateBps = 28800;
    double rateFloorBps = 28800;
    double rateCeilingBps = 0;
    double sendAllowanceBits = 0;
    bool rateLimited = false;
    std::uint64_t lossWindowStartUs = 0;
    std::uint64_t lossWindowEndUs = 0;
    std::uint32_t lossWindowMarker = 0;
    // Messages first sent in the loss window that needed a copy, and that were answered, by the
    // position of their datagram in its update's burst (the last slot counts every later one).
    static constexpr std::size_t kBurstPositions = 32;
    std::uint32_t resentAtPosition[kBurstPositions] = {};
    std::uint32_t ackedAtPosition[kBurstPositions] = {};
    std::uint32_t datagramsThisUpdate = 0;
    // The most datagrams an update sends (0: no cap), what a queue too short to show in the round
    // trip was seen to hold; the windows judged since it was set, and its last rise; the longest
    // burst of the loss window.
    std::uint32_t burstCap = 0;
    std::uint32_t burstCapQuietWindows = 0, burstCapStep = 0;
    std::uint32_t windowMostInBurst = 0;
    std::uint32_t quietWindows = 0;
    bool connectionDead = false;
    bool modifiedTraffic = false;
    double maxSendBPS = 0;
    std::uint32_t minExtraPing = 0;
    std::uint32_t extraPingVariance = 0;
    std::vector<DelayedDatagram> delayedDatagrams;

    // Receive side.
    DataStructures::Queue<InternalPacket*> deliveryQueue;
    DataStructures::Queue<std::uint64_t> receivedWindow;
    std::uint16_t windowBase = 0;
    bool windowStarted = false;
    bool literalReceiveRules = false;
    std::uint16_t nextOrderedIn[kOrderingChannels] = {};
    std::uint16_t nextSequencedIn[kOrderingChannels] = {};
    // Early ordered messages per channel by ordering number, in arrival order within a number.
    std::multimap<std::uint16_t, InternalPacket*> heldOrdered[kOrderingChannels];
    std::size_t heldOrderedCount = 0;
    std::size_t heldOrderedBytes = 0;
    std::map<std::uint16_t, SplitMessage> reassembly;
    // Unreliable split messages by the time of their last part, oldest first, and sequenced
    // ones by channel and ordering number: stale and superseded ones are found without a scan.
    std::set<std::pair<std::uint64_t, std::uint16_t>> unreliableSplitsByAge;
    std::multimap<std::uint16_t, std::uint16_t> sequencedSplits[kOrderingChannels];
    std::size_t reassemblyParts = 0;
    std::size_t reassemblyBytes = 0;
    std::uint32_t splitProgressInterval = 0;
    std::uint32_t receivedDatagrams = 0;
    std::uint64_t refusedMessageBytes = 0;
};

} // namespace Net
