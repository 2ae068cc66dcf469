// The per-participant command set of the replica manager, driven without sockets: each row is a
// sequence of requests and updates on a fresh manager with one participant, and what is pending,
// constructed, in scope and sent afterwards.
#include "ReplicaFixtures.h"

#include <gtest/gtest.h>

#include <cctype>

using namespace Net;

namespace {

// What a row can ask of the manager. All but Update are requests that only change the pending
// command; Update acts on it and does the sending.
enum class Step { Construct, ConstructCopy, ScopeIn, ScopeOut, Serialize, Update };

// Means that the participant has no entry for the object. It is negative so that it can't be
// mistaken for a set of command bits.
constexpr int kNoCommand = -1;
constexpr auto LATER = REPLICA_PROCESS_LATER;
constexpr auto CANCEL = REPLICA_CANCEL_PROCESS;
constexpr auto REPEAT = REPLICA_PROCESS_REPEAT;

// The rows fill these fields by position, so their order matters and a new field belongs at the
// end. A row may leave out trailing fields, and the defaults then stand for an object with nothing
// pending, not constructed, out of scope and nothing sent.
struct Row {
    const char* name;
    std::vector<Step> steps;
    bool initialScope = false;
    std::uint8_t disabled = 0; // interface bits switched off
    bool authority = true;     // false: the object never has an id
    // Scripted answers for successive callbacks of each kind. Once they run out the object sends
    // and is done: two REPEAT answers followed by the default give three serialize messages.
    std::deque<ReplicaReturnResult> construction{}, scope{}, update{};
    int bits = kNoCommand;     // the pending command afterwards
    bool constructed = false;
    bool inScope = false;
    // Message ids in sending order: 57 is a construction, 59 a scope change and 60 a serialize.
    std::vector<int> sent{};
};

using S = Step;

// The pending bits are 0x01 construct, 0x02 silent construct, 0x04 scope in, 0x08 scope out and
// 0x10 serialize. A later scope request replaces the opposite one, while serialize adds up, so
// scope in plus serialize is 0x14. Update handles construction first, then scope, then serialize.
// When scope in is put off, the object is still out of scope, so its serialize is dropped and 0x04
// remains. When scope out is put off, the object is still in scope, so both stay as 0x18. Without
// an id, construction goes out but scope and serialize wait.
const std::vector<Row> kRows = {
    {"construct queues a construction", {S::Construct}, false, 0, true, {}, {}, {}, 0x01},
    {"copy queues a silent construction", {S::ConstructCopy}, false, 0, true, {}, {}, {}, 0x02},
    {"construct after copy sends after all", {S::ConstructCopy, S::Construct}, false, 0, true, {}, {}, {}, 0x01},
    {"copy after construct keeps the construction", {S::Construct, S::ConstructCopy}, false, 0, true, {}, {}, {}, 0x01},
    {"scope in", {S::ScopeIn}, false, 0, true, {}, {}, {}, 0x04},
    {"scope in then out leaves out", {S::ScopeIn, S::ScopeOut}, false, 0, true, {}, {}, {}, 0x08},
    {"scope out then in leaves in", {S::ScopeOut, S::ScopeIn}, false, 0, true, {}, {}, {}, 0x04},
    {"serialize", {S::Serialize}, false, 0, true, {}, {}, {}, 0x10},
    {"scope and serialize add up", {S::ScopeIn, S::Serialize}, false, 0, true, {}, {}, {}, 0x14},
    {"construction sent", {S::Construct, S::Update}, false, 0, true, {}, {}, {}, kNoCommand, true, false, {57}},
    {"construction sent, in scope from the start", {S::Construct, S::Update}, true, 0, true, {}, {}, {}, kNoCommand,
     true, true, {57}},
    {"construction asked again later", {S::Construct, S::Update}, false, 0, true, {LATER}, {}, {}, 0x01},
    {"construction cancelled", {S::Construct, S::Update}, false, 0, true, {CANCEL}, {}, {}, kNoCommand},
    {"an unknown answer cancels", {S::Construct, S::Update}, false, 0, true,
     {static_cast<ReplicaReturnResult>(9)}, {}, {}, kNoCommand},
    {"construction not allowed", {S::Construct, S::Update}, false, REPLICA_SEND_CONSTRUCTION, true, {}, {}, {},
     kNoCommand},
    {"silent construction sends nothing", {S::ConstructCopy, S::Update}, false, 0, true, {}, {}, {}, kNoCommand, true},
    {"constructed objects are not queued again", {S::Construct, S::Update, S::Construct}, false, 0, true, {}, {}, {},
     kNoCommand, true, false, {57}},
    {"scope in sends the change and the state", {S::Construct, S::ScopeIn, S::Update}, false, 0, true, {}, {}, {},
     kNoCommand, true, true, {57, 59, 60}},
    {"scope in asked later falls through", {S::Construct, S::ScopeIn, S::Serialize, S::Update}, false, 0, true, {},
     {LATER}, {}, 0x04, true, false, {57}},
    {"scope out asked later keeps the serialize", {S::Construct, S::ScopeOut, S::Serialize, S::Update}, true, 0, true,
     {}, {LATER}, {}, 0x18, true, true, {57}},
    {"scope change cancelled", {S::Construct, S::ScopeIn, S::Update}, false, 0, true, {}, {CANCEL}, {}, kNoCommand,
     true, false, {57}},
    {"scope changes not sent are still noted", {S::Construct, S::ScopeIn, S::Update}, false,
     REPLICA_SEND_SCOPE_CHANGE, true, {}, {}, {}, kNoCommand, true, true, {57}},
    {"scope already as asked stays pending", {S::Construct, S::ScopeOut, S::Update}, false, 0, true, {}, {}, {}, 0x08,
     true, false, {57}},
    {"scope out", {S::Construct, S::ScopeOut, S::Update}, true, 0, true, {}, {}, {}, kNoCommand, true, false,
     {57, 59}},
    {"collapsed scope sends nothing", {S::Construct, S::Update, S::ScopeIn, S::ScopeOut, S::Update}, false, 0, true,
     {}, {}, {}, 0x08, true, false, {57}},
    {"serialize in scope", {S::Construct, S::Serialize, S::Update}, true, 0, true, {}, {}, {}, kNoCommand, true, true,
     {57, 60}},
    {"serialize out of scope is dropped", {S::Construct, S::Serialize, S::Update}, false, 0, true, {}, {}, {},
     kNoCommand, true, false, {57}},
    {"serialize asked later", {S::Construct, S::Serialize, S::Update}, true, 0, true, {}, {}, {LATER}, 0x10, true,
     true, {57}},
    {"serialize cancelled", {S::Construct, S::Serialize, S::Update}, true, 0, true, {}, {}, {CANCEL}, kNoCommand, true,
     true, {57}},
    {"serialize repeated", {S::Construct, S::Serialize, S::Update}, true, 0, true, {}, {}, {REPEAT, REPEAT},
     kNoCommand, true, true, {57, 60, 60, 60}},
    {"serialize not allowed", {S::Construct, S::Serialize, S::Update}, true, REPLICA_SEND_SERIALIZE, true, {}, {}, {},
     kNoCommand, true, true, {57}},
    {"serialize before construction waits", {S::Serialize, S::Update}, true, 0, true, {}, {}, {}, 0x10},
    {"no id: scope waits", {S::Construct, S::ScopeIn, S::Update}, false, 0, false, {}, {}, {}, 0x04, true, false,
     {57}},
    {"no id: serialize waits", {S::Construct, S::Serialize, S::Update}, true, 0, false, {}, {}, {}, 0x10, true, true,
     {57}},
};

class CommandSet : public ::testing::TestWithParam<Row> {};

// Everything the row configures is in place before the first step, since the initial scope, the
// disabled interfaces and the scripted answers all decide what an Update does.
TEST_P(CommandSet, Transition)
{
    const Row& row = GetParam();
    RecordingPeer peer;
    ReplicaManager manager;
    manager.OnAdded(&peer);
    manager.SetInitialScope(row.initialScope);
    const PlayerID who = Participant(4000);
    manager.AddParticipant(who);
    TestReplica replica(row.authority);
    replica.construction = row.construction;
    replica.scope = row.scope;
    replica.update = row.update;
    manager.DisableInterfaces(&replica, row.disabled);

    // The steps run strictly in row order, because the same requests in another order can leave a
    // different command: in then out leaves 0x08, out then in leaves 0x04.
    for (Step step : row.steps) {
        switch (step) {
        case Step::Construct: manager.Construct(&replica, false, who, false); break;
        case Step::ConstructCopy: manager.Construct(&replica, true, who, false); break;
        case Step::ScopeIn: manager.SetScope(&replica, true, who, false); break;
        case Step::ScopeOut: manager.SetScope(&replica, false, who, false); break;
        case Step::Serialize: manager.SignalSerializeNeeded(&replica, who, false); break;
        case Step::Update: manager.Update(&peer); break;
        }
    }

    ParticipantStruct* participant = manager.FindParticipant(who);
    ASSERT_NE(participant, nullptr);
    // Keeps kNoCommand if no entry for this object is found, which is how a finished or cancelled
    // command shows.
    int bits = kNoCommand;
    for (unsigned i = 0; i < participant->commands.Size(); ++i)
        if (participant->commands[i].replica == &replica)
            bits = participant->commands[i].command;
    EXPECT_EQ(bits, row.bits);
    // Checked apart from the pending bits, because a cancelled construction and a sent one both
    // leave no command and differ only here and in what was sent.
    EXPECT_EQ(manager.ConstructedFor(&replica, who), row.constructed);
    EXPECT_EQ(manager.InScopeFor(&replica, who), row.inScope);
    EXPECT_EQ(peer.Ids(), row.sent);
    // Every message must go to the one participant and be ordered as well as reliable, so that a
    // scope change or state can't overtake the construction it depends on.
    for (const RecordingPeer::Sent& s : peer.sent) {
        EXPECT_EQ(s.target, who);
        EXPECT_EQ(s.priority, PRIORITY_HIGH);
        EXPECT_EQ(s.reliability, DELIVERY_RELIABLE_ORDERED);
    }
    // However often a row names the object, the manager must count it once.
    EXPECT_EQ(manager.CountReplicas(), 1u);
}

INSTANTIATE_TEST_SUITE_P(Rows, CommandSet, ::testing::ValuesIn(kRows),
                         [](const ::testing::TestParamInfo<Row>& param) {
                             // Test names may hold only letters, digits and underscores, so other
                             // characters become underscores: "no id: scope waits" gives
                             // "no_id__scope_waits". Row names must still differ after that.
                             std::string name;
                             // The cast matters because isalnum is undefined for negative char
                             // values.
                             for (const char* c = param.param.name; *c; ++c)
                                 name += std::isalnum(static_cast<unsigned char>(*c)) ? *c : '_';
                             return name;
                         });

} // namespace
