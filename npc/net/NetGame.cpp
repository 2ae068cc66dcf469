/*
 * Runs the bot's connection from set-up to shutdown. Init builds the script host, the timers and
 * the game state, loads the script and starts connecting; Pulse then drains the transport's queue
 * on each step and, once the game is joined, drives the script, the timers and the bot's own
 * synchronisation. An accepted connection is answered with a join call, while fatal notices go
 * through Fatal and Exit to end the process. The packet cases use the state without a null check,
 * so Init creates it before the client.
 */
#include "npc/net/NetGame.h"

#include "npc/NPCClock.h"
#include "npc/NPCLog.h"
#include "npc/NPCMode.h"
#include "npc/NPCNatives.h"
#include "npc/NPCTimers.h"
#include "transport/BitStream.h"
#include "transport/MessageIdentifiers.h"
#include "transport/NetClientInterface.h"
#include "transport/Packet.h"
#include "WireConstants.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <unistd.h>

CNetGame* pNetGame = nullptr;

namespace {

// SetClientFactory must fill these before Init. With no creator the client stays null, and Init
// ends as a failed connection attempt once the script has loaded.
CNetGame::ClientCreate g_createClient = nullptr;
CNetGame::ClientDestroy g_destroyClient = nullptr;

// Each name is the call's one-byte id followed by a terminator, the same form that RPCName builds.
constexpr char kJoinCall[] = {0x5d, 0};
constexpr char kRequestClassCall[] = {0x7e, 0};
constexpr char kRequestSpawnCall[] = {0x7f, 0};
constexpr char kSpawnCall[] = {0x69, 0};
// 0x82 is 130, above the 127 a signed char can hold, so the brace initialisation needs the cast.
constexpr char kHeartbeatCall[] = {static_cast<char>(0x82), 0};

void copyText(char* dst, std::size_t size, const char* src)
{
    std::snprintf(dst, size, "%s", src ? src : "");
}

} // namespace

void CNetGame::SetClientFactory(ClientCreate create, ClientDestroy destroy)
{
    g_createClient = create;
    g_destroyClient = destroy;
}

// std::exit does not return, so the code after a call to Exit runs only when exitProcess has been
// replaced.
CNetGame::CNetGame() : exitProcess([](int code) { std::exit(code); }) {}

void CNetGame::Exit(int code)
{
    // Set before the call, which may not come back; KeepRunning reads it to stop waiting.
    exited = true;
    if (exitProcess)
        exitProcess(code);
}

void CNetGame::DefaultSettings(bool onReset)
{
    settings.bytes[0] = 0;
    settings.bytes[1] = 0;
    settings.bytes[8] = 12;
    settings.bytes[9] = 10;
    settings.floats[2] = 0.008f;
    settings.ints[3] = 0;
    // A reset keeps these three values from the running game; only a fresh start clears them.
    if (!onReset) {
        settings.ints[0] = 0;
        settings.ints[2] = 0;
        settings.bytes[10] = 0;
    }
}

void CNetGame::Init(const char* host, int port, const char* botName, const char* password, const char* modeName)
{
    copyText(hostName, sizeof hostName, "Vanta Netplay");
    copyText(serverAddress, sizeof serverAddress, host);
    serverPort = port;

    scriptHost = new CNPCMode();
    timers = new CNPCTimers();
    state = std::make_unique<CGameState>(nullptr);
    // This is a copy: a replacement for exitProcess must be in place before Init, or recording
    // errors still use the old one.
    state->exitProcess = exitProcess;
    state->players->SetLocalName(botName ? botName : "");

    client = g_createClient ? g_createClient() : nullptr;
    state->client = client;
    if (client) {
        // The handlers are bound before Connect, so they are in place when the first call arrives.
        BindGameRPCs(client);
        BindScriptRPCs(client);
    }

    // The link must be filled before Load, because loading already runs script code whose natives
    // reach the game through it.
    NPCNativeGame() = NPCGameLink{state.get(), scriptHost, timers};
    CNPCMode* host_ = scriptHost;
    state->onPlaybackEnd = [host_] { host_->OnRecordingPlaybackEnd(); };

    char path[320];
    std::snprintf(path, sizeof path, "npcmodes/%s.amx", modeName ? modeName : "");
    if (!scriptHost->Load(path)) {
        NPCLogPrint("NPC: I can't load %s so I'm quiting.", path);
        Exit(1);
        return;
    }

    // A connection that cannot even be started (no transport, a host that does not resolve)
    // would otherwise leave the bot waiting for a notice that never comes.
    bool started = false;
    if (client) {
        client->SetPassword(password ? password : "");
        started = client->Connect(serverAddress, static_cast<std::uint16_t>(port), 0, 0, 10);
    }
    if (!started) {
        NPCLogPrint("NPC: Connection attempt failed.");
        Exit(1);
        return;
    }

    state->gameState = GAMESTATE_CONNECTING;
    NPCLogPrint("NPC(%s): connecting to %s:%d...", state->players->GetLocalName(), serverAddress, port);

    DefaultSettings(false);
    state->InitDefaults();
    // A fixed seed makes std::rand give the same sequence on each run.
    std::srand(0);
}

CNetGame::~CNetGame()
{
    // The client goes first: it is disconnected and its handlers unbound while it still exists.
    // The state outlives it for a moment, so its pointer is cleared, and with a null client it
    // sends nothing.
    if (client) {
        client->Disconnect(0, 0);
        UnbindGameRPCs(client);
        UnbindScriptRPCs(client);
        if (g_destroyClient)
            g_destroyClient(client);
        client = nullptr;
    }
    if (state)
        state->client = nullptr;
    delete scriptHost;
    scriptHost = nullptr;
    delete timers;
    timers = nullptr;
    state.reset();
    NPCNativeGame() = NPCGameLink{};
}

void CNetGame::Pulse()
{
    const float dt = GetElapsedSeconds();
    // Packets are pumped in every game state, since getting joined depends on them; the rest of
    // the step waits for the join.
    PumpPackets();
    if (!state || state->gameState != GAMESTATE_JOINED)
        return;
    if (scriptHost)
        scriptHost->Frame(dt);
    if (timers) {
        // Whole milliseconds go to the timers; the fraction waits for the next step, so that
        // intervals come out right on average.
        timerCarryMs += static_cast<double>(dt) * 1000.0;
        // With steps of 16.6 ms, the first gives the timers 16 and carries 0.6; the second has
        // 17.2, gives 17 and carries 0.2.
        const auto whole = static_cast<std::int32_t>(timerCarryMs);
        timerCarryMs -= whole;
        timers->Pulse(whole);
    }
    state->ProcessSync();
}

bool CNetGame::KeepRunning()
{
    if (GetGameState() != GAMESTATE_JOINED || (client && client->IsServerConnected()))
        return true;
    // A server's disconnection closes the link a moment before its notice is queued, and a
    // queued notice may sit behind packets the transport consumes: read on for a while, so that
    // neither end is taken for an orderly one (the notice ends the process with code 1).
    const std::uint32_t start = GetMillisecondTicks();
    for (;;) {
        PumpPackets();
        // The unsigned difference survives a wrap of the clock: a start of 4294967040 and a
        // present time of 256 give 512 ms.
        if (exited || GetMillisecondTicks() - start >= noticeWaitMs)
            return false;
        usleep(5000);
    }
}

std::uint8_t GetPacketID(const Packet* packet)
{
    if (!packet || !packet->data || packet->length == 0)
        return 255;
    // A time-stamped packet holds the stamp's id, four bytes of time and then the real id at index
    // 5, so it needs at least six bytes.
    if (packet->data[0] == ID_TIMESTAMP)
        return packet->length > 5 ? packet->data[5] : 255;
    return packet->data[0];
}

void CNetGame::Fatal(const char* message, bool disconnect)
{
    NPCLogPrint("%s", message);
    // Must come before Exit, which normally never returns.
    if (disconnect && client)
        client->Disconnect(0, 0);
    Exit(1);
}

void CNetGame::PumpPackets()
{
    if (!client)
        return;
    while (Packet* packet = client->Receive()) {
        const unsigned char* data = packet->data;
        const std::size_t length = packet->length;
        switch (GetPacketID(packet)) {
        case ID_CONNECTION_REQUEST_ACCEPTED: OnConnectionAccepted(packet); break;
        case ID_CONNECTION_ATTEMPT_FAILED: Fatal("NPC: Connection attempt failed.", false); break;
        case ID_NO_FREE_INCOMING_CONNECTIONS: Fatal("NPC: The server is full.", false); break;
        case ID_DISCONNECTION_NOTIFICATION: Fatal("NPC: Disconnected.", true); break;
        case ID_CONNECTION_LOST: Fatal("NPC: Lost connection to the server.", true); break;
        case ID_RSA_PUBLIC_KEY_MISMATCH: Fatal("NPC: Failed to initialize encryption.", false); break;
        case ID_CONNECTION_BANNED: Fatal("NPC: You're banned from the server.", false); break;
        case ID_INVALID_PASSWORD: Fatal("NPC: Wrong server password.", true); break;
        case ID_PLAYER_SYNC: state->ReadPlayerSync(data, length); break;
        case ID_VEHICLE_SYNC: state->ReadVehicleSync(data, length); break;
        case ID_PASSENGER_SYNC: state->ReadPassengerSync(data, length); break;
        case ID_AIM_SYNC: state->ReadAimSync(data, length); break;
        case ID_TRAILER_SYNC: state->ReadTrailerSync(data, length); break;
        default: break; // ID_MODIFIED_PACKET and everything unknown
        }
        // Also reached after a fatal notice when exitProcess returns, so the packet still goes
        // back to the client that issued it.
        client->DeallocatePacket(packet);
    }
}

void CNetGame::OnConnectionAccepted(const Packet* packet)
{
    state->gameState = GAMESTATE_AWAITING_JOIN;
    // The fields are read in wire order: one id byte, four of address, two of port, two of index
    // and four of challenge, thirteen in all.
    Net::BitStream in(packet->data, packet->length, false);
    std::uint8_t id = 0;
    std::uint32_t address = 0, challenge = 0;
    std::uint16_t port = 0, index = 0;
    // A short message leaves the challenge 0; the server then refuses the answer.
    if (in.Read(id) && in.Read(address) && in.Read(port) && in.Read(index))
        in.Read(challenge);
    NPCLogPrint("NPC: Connection Succeeded");
    SendJoin(challenge ^ wire::kJoinChallengeXor);
}

namespace {

void call(Net::NetClientInterface* client, const char* name, Net::BitStream& args,
          DeliveryMode reliability = DELIVERY_RELIABLE)
{
    if (client)
        client->CallRPC(name, &args, PRIORITY_HIGH, reliability, 0, false);
}

} // namespace

void CNetGame::SendJoin(std::uint32_t challengeAnswer)
{
    const char* name = state->players->GetLocalName();
    // The local name is cut to 24 characters when it is set, so its length fits one byte. The name
    // is sent without its terminator.
    const auto n = static_cast<std::uint8_t>(std::strlen(name));
    Net::BitStream args;
    args.Write(NETGAME_VERSION);
    args.Write(static_cast<std::uint8_t>(1));
    args.Write(n);
    args.Write(name, n);
    args.Write(challengeAnswer);
    call(client, kJoinCall, args);
}

void CNetGame::SendRequestClass()
{
    Net::BitStream args;
    args.Write(static_cast<std::int32_t>(0));
    call(client, kRequestClassCall, args);
}

void CNetGame::SendRequestSpawn()
{
    Net::BitStream args;
    call(client, kRequestSpawnCall, args);
}

void CNetGame::SendSpawn()
{
    Net::BitStream args;
    // The one call here that replaces the default reliable delivery.
    call(client, kSpawnCall, args, DELIVERY_RELIABLE_SEQUENCED);
}

void CNetGame::SendHeartbeat()
{
    if (!client || !client->IsServerConnected())
        return;
    const std::uint32_t now = GetMillisecondTicks();
    // Exactly 3000 ms is still too early. While the link is down the time is left alone, so a
    // heartbeat may go out at once when it returns.
    if (now - lastHeartbeat <= 3000)
        return;
    lastHeartbeat = now;
    Net::BitStream args;
    call(client, kHeartbeatCall, args);
}

void CNetGame::ResetGame()
{
    DefaultSettings(true);
    // Leaving the joined state makes Pulse skip the script, the timers and the synchronisation
    // until the game is joined again; the connection itself stays open.
    state->gameState = GAMESTATE_RESTARTING;
    state->ResetForNewGame();
}
