/*
 * Runs a small server in the test process that bots can connect to. Start registers a handler for
 * each call a bot makes; the handlers find the running object through g_running and pass the call
 * to OnCall, which records an event and answers joins, class and spawn requests as the options
 * say. Pump collects the other packets as events, and WaitFor keeps pumping until a condition
 * holds or time runs out. The Send methods build the arguments of one call each, for a single bot
 * or for all of them.
 */
#include "NpcTestServer.h"

#include "transport/Clock.h"
#include "transport/MessageIdentifiers.h"
#include "transport/NetServer.h"
#include "transport/Packet.h"
#include "WireConstants.h"

#include <chrono>
#include <cstring>
#include <thread>

namespace {

// The handlers are plain functions without an object pointer, so this is how they find the server.
// It holds one at a time: the last one started or pumped.
NpcTestServer* g_running = nullptr;

// One function is generated per call id, because the id is needed to choose the event name and is
// fixed here at compile time. An id without its own entry is reported as "command", which is how
// 0x5e gets its name.
template <std::uint8_t Id>
void onCall(Net::RPCInvocation* call)
{
    if (!g_running)
        return;
    const char* what = Id == 0x5d ? "join"
                       : Id == 0x7e ? "class"
                       : Id == 0x7f ? "spawn request"
                       : Id == 0x69 ? "spawn"
                       : Id == 0x7d ? "chat"
                                    : "command";
    g_running->OnCall(what, call->sender, call->args, call->argBits);
}

// Paired by position with kBotHandlers: Start registers entry i of one with entry i of the other,
// so both need the same order and length.
constexpr std::uint8_t kBotCalls[] = {0x5d, 0x7e, 0x7f, 0x69, 0x7d, 0x5e};
const Net::RPCHandler kBotHandlers[] = {onCall<0x5d>, onCall<0x7e>, onCall<0x7f>,
                                        onCall<0x69>, onCall<0x7d>, onCall<0x5e>};

// The cast keeps the low 32 bits, so the value wraps. Differences of two readings stay right as
// long as they are taken unsigned.
std::uint32_t monotonicMs()
{
    using namespace std::chrono;
    return static_cast<std::uint32_t>(duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count());
}

} // namespace

NpcTestServer::NpcTestServer() = default;

NpcTestServer::~NpcTestServer() { Stop(); }

bool NpcTestServer::Start(const Options& options)
{
    options_ = options;
    nextId_ = options.firstPlayerId;
    startMs_ = monotonicMs();
    server_ = std::make_unique<Net::NetServer>();
    // Has to match options_.challenge, since OnCall checks the bot's join answer against that
    // value.
    server_->SetAcceptanceWord(options.challenge);
    if (!options.password.empty())
        server_->SetPassword(options.password.c_str());
    for (std::size_t i = 0; i < std::size(kBotCalls); ++i) {
        // A call's name is its id as a one-character string, so an id of 0 would give an empty
        // name.
        const char name[2] = {static_cast<char>(kBotCalls[i]), 0};
        server_->RegisterRPC(name, kBotHandlers[i]);
    }
    // Set before the server starts, so a call that arrives early already finds its object.
    g_running = this;
    return server_->Start(options.maxPlayers, 0, 1, options.port, options.host.c_str());
}

// May be called twice: the destructor calls it again and then returns at the check.
void NpcTestServer::Stop()
{
    if (!server_)
        return;
    server_->Disconnect(0, 0);
    server_.reset();
    // Another server may have taken over in the meantime, and its pointer must stay.
    if (g_running == this)
        g_running = nullptr;
}

std::uint16_t NpcTestServer::Port() const { return server_ ? server_->GetInternalID().Port : 0; }

std::uint32_t NpcTestServer::NowMs() const { return monotonicMs() - startMs_; }

// Stamps the time here, so events made by Pump and by OnCall share one clock that starts at Start.
void NpcTestServer::record(ServerEvent e)
{
    e.atMs = NowMs();
    std::lock_guard<std::mutex> lock(mutex_);
    events_.push_back(std::move(e));
}

// Returns a copy made under the lock, so the caller can walk it while new events come in.
std::vector<ServerEvent> NpcTestServer::Events() const
{
    std::lock_guard<std::mutex> lock(mutex_);
    return events_;
}

std::vector<ServerEvent> NpcTestServer::EventsOf(const std::string& what) const
{
    std::vector<ServerEvent> out;
    for (const ServerEvent& e : Events())
        if (e.what == what)
            out.push_back(e);
    return out;
}

// Lists players whose join was accepted, in that order. Pump's disconnect cases do not take anyone
// out.
std::vector<PlayerID> NpcTestServer::Bots() const
{
    std::lock_guard<std::mutex> lock(mutex_);
    return bots_;
}

void NpcTestServer::Pump()
{
    if (!server_)
        return;
    // Set again on each pump, so that with several servers alive the calls go to the one being
    // pumped.
    g_running = this;
    while (Packet* p = server_->Receive()) {
        ServerEvent e{};
        e.from = p->playerId;
        // Copied because the packet goes back to the server below, and the event is kept longer
        // than that.
        e.bytes.assign(p->data, p->data + p->length);
        // An empty packet has no first byte to look at.
        const std::uint8_t id = p->length ? p->data[0] : 255;
        switch (id) {
        case ID_NEW_INCOMING_CONNECTION: e.what = "connected"; break;
        case ID_DISCONNECTION_NOTIFICATION:
        case ID_CONNECTION_LOST: e.what = "disconnected"; break;
        case ID_PLAYER_SYNC:
        case ID_VEHICLE_SYNC:
        case ID_PASSENGER_SYNC: e.what = "sync"; break;
        default: e.what = "message"; break;
        }
        server_->DeallocatePacket(p);
        record(std::move(e));
    }
}

// Pumps before each test of the condition, so it is tried at least once even with a timeout of 0.
bool NpcTestServer::WaitFor(const std::function<bool()>& pred, std::uint32_t timeoutMs)
{
    const std::uint32_t until = NowMs() + timeoutMs;
    for (;;) {
        Pump();
        if (pred())
            return true;
        // The signed difference survives a wrap of the counter: with until = 5 and a time of
        // 4294967290 it is -11, so the wait goes on. This holds for timeouts below 2^31 ms.
        if (static_cast<std::int32_t>(NowMs() - until) >= 0)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
}

// Records a call from a bot and sends the reply that belongs to it. The event is recorded before
// the reply, so it comes ahead of anything the bot does in response.
void NpcTestServer::OnCall(const char* what, PlayerID from, const unsigned char* args, std::uint32_t bits)
{
    ServerEvent e{};
    e.from = from;
    e.what = what;
    // Rounds up to whole bytes: 9 bits take 2.
    if (args)
        e.bytes.assign(args, args + (bits + 7) / 8);
    Net::BitStream in(args, args ? (bits + 7) / 8 : 0, false);
    const std::string call = what;
    if (call == "join") {
        std::int32_t version = 0;
        std::uint8_t one = 0, n = 0;
        // The length is one byte, at most 255, so the zeroed buffer always keeps a terminator.
        char name[256] = {};
        std::uint32_t answer = 0;
        // Stops at the first read that fails. The event still gets whatever part of the name was
        // read.
        const bool read = in.Read(version) && in.Read(one) && in.Read(n) && in.Read(name, n) && in.Read(answer);
        e.text = name;
        // The checks run in a fixed order and the first failure decides the reason: 1 for an
        // unreadable join or wrong version, 2 for a name outside 1..24 characters, 3 for a wrong
        // answer to the challenge.
        if (!read || version != 8830) {
            e.what = "rejected";
            record(e);
            SendRejection(1, from);
            return;
        }
        if (n == 0 || n > 24) {
            e.what = "rejected";
            record(e);
            SendRejection(2, from);
            return;
        }
        if (answer != (options_.challenge ^ wire::kJoinChallengeXor)) {
            e.what = "rejected";
            record(e);
            SendRejection(3, from);
            return;
        }
        // Comes after the real checks, so a bad join still gets its own reason and not the
        // configured one.
        if (options_.rejectReason) {
            e.what = "rejected";
            record(e);
            SendRejection(options_.rejectReason, from);
            return;
        }
        record(e);
        {
            // Locked in a scope of its own: record takes the same mutex, which cannot be locked
            // twice by one thread, and the setup below is sent without holding it.
            std::lock_guard<std::mutex> lock(mutex_);
            bots_.push_back(from);
        }
        // Without an answer the bot stays joined but never gets an id, and nextId_ is not used up.
        if (options_.answerJoins)
            SendGameSetup(nextId_++, from);
        return;
    }
    if (call == "chat") {
        std::uint8_t n = 0;
        char text[256] = {};
        if (in.Read(n))
            in.Read(text, n);
        e.text = text;
    } else if (call == "command") {
        std::int32_t n = 0;
        // The length comes from the bot, so it is limited to 1..4095 before any memory is reserved
        // for it.
        if (in.Read(n) && n > 0 && n < 4096) {
            std::string text(static_cast<std::size_t>(n), '\0');
            if (in.Read(text.data(), static_cast<unsigned>(n)))
                e.text = text;
        }
    }
    record(e);
    if (call == "class") {
        // Bytes 6 to 17 take the first three spawn values and 18 to 21 the fourth. The rest stays
        // zero.
        unsigned char spawn[46] = {};
        std::memcpy(spawn + 6, options_.spawn, 12);
        std::memcpy(spawn + 18, options_.spawn + 3, 4);
        Net::BitStream reply;
        reply.Write(static_cast<std::uint8_t>(options_.allowClass ? 1 : 0));
        reply.Write(reinterpret_cast<const char*>(spawn), 46);
        Call(0x7e, reply, from);
    } else if (call == "spawn request") {
        Net::BitStream reply;
        reply.Write(static_cast<std::uint8_t>(options_.allowSpawn ? 1 : 0));
        Call(0x7f, reply, from);
    }
}

// UNASSIGNED_PLAYER_ID as the target means every connected bot, here and in the Send methods built
// on this one.
void NpcTestServer::Call(std::uint8_t id, Net::BitStream& args, PlayerID to)
{
    if (!server_)
        return;
    const char name[2] = {static_cast<char>(id), 0};
    const bool all = to == UNASSIGNED_PLAYER_ID;
    server_->CallRPC(name, &args, PRIORITY_HIGH, DELIVERY_RELIABLE_ORDERED, 0, to, all, false);
}

// Sends a message as it is, without wrapping it in a call, so its first byte has to be the message
// id.
void NpcTestServer::Raw(Net::BitStream& message, PlayerID to)
{
    if (server_)
        server_->Send(&message, PRIORITY_HIGH, DELIVERY_RELIABLE_ORDERED, 0, to, to == UNASSIGNED_PLAYER_ID);
}

void NpcTestServer::SendPlayerJoin(std::uint16_t id, const std::string& name, PlayerID to)
{
    Net::BitStream bs;
    bs.Write(id);
    bs.Write(static_cast<std::int32_t>(0));
    bs.Write(static_cast<std::uint8_t>(0));
    // The length goes out as one byte, so the name must not be longer than 255 characters.
    bs.Write(static_cast<std::uint8_t>(name.size()));
    bs.Write(name.data(), static_cast<unsigned>(name.size()));
    Call(0x62, bs, to);
}

void NpcTestServer::SendPlayerQuit(std::uint16_t id, PlayerID to)
{
    Net::BitStream bs;
    bs.Write(id);
    bs.Write(static_cast<std::uint8_t>(0));
    Call(0x63, bs, to);
}

// The order and width of each field matter, as flags are single bits and nothing marks where a
// field begins. The 8 flags and three 32-bit values before ownId add up to 104 bits, which puts it
// at byte 13.
void NpcTestServer::SendGameSetup(std::uint16_t ownId, PlayerID to)
{
    Net::BitStream bs;
    for (int i = 0; i < 4; ++i)
        bs.Write(false);
    bs.Write(0.0f);
    bs.Write(false);
    bs.Write(0.0f);
    for (int i = 0; i < 3; ++i)
        bs.Write(false);
    bs.Write(static_cast<std::int32_t>(0));
    bs.Write(ownId);
    bs.Write(static_cast<std::int32_t>(0));
    bs.Write(false);
    bs.Write(false);
    bs.Write(static_cast<std::uint8_t>(12));
    bs.Write(static_cast<std::uint8_t>(10));
    bs.Write(0.008f);
    bs.Write(false);
    bs.Write(static_cast<std::int32_t>(0));
    bs.Write(false);
    for (int i = 0; i < 4; ++i)
        bs.Write(static_cast<std::int32_t>(0));
    const char host[] = "Test Server";
    // The terminator is not sent: the array has 12 bytes and the name 11.
    bs.Write(static_cast<std::uint8_t>(sizeof host - 1));
    bs.Write(host, sizeof host - 1);
    Call(0x64, bs, to);
}

// Starts with the speaker's id, which the bot's own chat call leaves out, although both use 0x7d.
void NpcTestServer::SendChat(std::uint16_t from, const std::string& text, PlayerID to)
{
    Net::BitStream bs;
    bs.Write(from);
    bs.Write(static_cast<std::uint8_t>(text.size()));
    bs.Write(text.data(), static_cast<unsigned>(text.size()));
    Call(0x7d, bs, to);
}

void NpcTestServer::SendPlayerStreamIn(std::uint16_t id, PlayerID to)
{
    Net::BitStream bs;
    bs.Write(id);
    bs.Write(static_cast<std::uint8_t>(0));
    bs.Write(static_cast<std::int32_t>(0));
    for (int i = 0; i < 4; ++i)
        bs.Write(0.0f);
    bs.Write(static_cast<std::int32_t>(0));
    Call(0x65, bs, to);
}

namespace {
void idCall(NpcTestServer& s, std::uint8_t call, std::uint16_t id, PlayerID to)
{
    Net::BitStream bs;
    bs.Write(id);
    s.Call(call, bs, to);
}
} // namespace

void NpcTestServer::SendPlayerStreamOut(std::uint16_t id, PlayerID to) { idCall(*this, 0x66, id, to); }
void NpcTestServer::SendPlayerDeath(std::uint16_t id, PlayerID to) { idCall(*this, 0x6b, id, to); }
void NpcTestServer::SendVehicleStreamOut(std::uint16_t id, PlayerID to) { idCall(*this, 0x68, id, to); }

void NpcTestServer::SendVehicleStreamIn(std::uint16_t id, PlayerID to)
{
    unsigned char record[39] = {};
    // Only the id is filled in, at the start of the 39-byte record. The bot sees zeros for
    // everything else.
    std::memcpy(record, &id, 2);
    Net::BitStream bs;
    bs.Write(reinterpret_cast<const char*>(record), sizeof record);
    Call(0x67, bs, to);
}

void NpcTestServer::SendGameReset(PlayerID to)
{
    Net::BitStream bs;
    Call(0x71, bs, to);
}

void NpcTestServer::SendRejection(std::uint8_t reason, PlayerID to)
{
    Net::BitStream bs;
    bs.Write(reason);
    Call(0x72, bs, to);
}

void NpcTestServer::SendClientMessage(std::int32_t value, const std::string& text, PlayerID to)
{
    Net::BitStream bs;
    bs.Write(value);
    // The length is a 32-bit value here, not a single byte as in SendChat.
    bs.Write(static_cast<std::int32_t>(text.size()));
    bs.Write(text.data(), static_cast<unsigned>(text.size()));
    Call(0x73, bs, to);
}

void NpcTestServer::SendPutInVehicle(std::uint16_t vehicle, std::uint8_t seat, PlayerID to)
{
    Net::BitStream bs;
    bs.Write(vehicle);
    bs.Write(seat);
    Call(0x12, bs, to);
}

void NpcTestServer::SendRemoveFromVehicle(PlayerID to)
{
    // The call has no arguments, but Call still needs a stream to pass on.
    Net::BitStream bs;
    Call(0x13, bs, to);
}

void NpcTestServer::SendSetPos(float x, float y, float z, PlayerID to)
{
    Net::BitStream bs;
    bs.Write(x);
    bs.Write(y);
    bs.Write(z);
    Call(0x0f, bs, to);
}

void NpcTestServer::SendSetFacingAngle(float degrees, PlayerID to)
{
    Net::BitStream bs;
    bs.Write(degrees);
    Call(0x21, bs, to);
}

void NpcTestServer::KickAll()
{
    // Goes through the copy that Bots returns, so the mutex is free while the server kicks.
    for (const PlayerID& bot : Bots())
        server_->Kick(bot);
}
