// One large file between two peers the factory makes, with default settings, over loopback: the
// sender and the receiver each run in a process of their own, and each prints its time, the rate
// and its peak resident memory beside the file's size (the ratio the transfer is held to: at most
// three times the file). Arguments: the file's size in MiB (default: the largest a set carries)
// and "compress" to send it compressed.
#include "tests/transport/filetransfer/LargeFile.h"
#include "transport/Clock.h"
#include "transport/MessageIdentifiers.h"
#include "transport/NetPeerInterface.h"
#include "transport/PeerFactory.h"
#include "transport/filetransfer/FileList.h"
#include "transport/filetransfer/FileListTransfer.h"

#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

using namespace Net;

namespace {

double peakResidentMiB()
{
    return static_cast<double>(peakResidentBytes()) / 1048576.0;
}

struct Handler : FileListTransferCBInterface {
    void OnFileReceived(std::uint32_t, const char*, const char* data, std::uint32_t, std::uint32_t finalLength,
                        std::uint16_t, std::uint32_t, std::uint32_t, std::uint32_t, std::uint8_t) override
    {
        // Length and content must both match, so a file cut short fails even if the bytes it has
        // are right.
        intact = finalLength == expected && isLargeFile(data, finalLength);
        arrived = true;
    }
    std::uint32_t expected = 0;
    bool arrived = false;
    bool intact = false;
};

// Drains a peer; the connection's partner when it appears.
bool drain(NetPeerInterface* peer, PlayerID* partner)
{
    // A loss is remembered instead of returned at once, so the queue is still emptied and every
    // packet deallocated.
    bool lost = false;
    while (Packet* packet = peer->Receive()) {
        const std::uint8_t id = packet->length ? packet->data[0] : 0;
        if (id == ID_NEW_INCOMING_CONNECTION || id == ID_CONNECTION_REQUEST_ACCEPTED)
            *partner = packet->playerId;
        lost = lost || id == ID_CONNECTION_LOST || id == ID_DISCONNECTION_NOTIFICATION;
        peer->DeallocatePacket(packet);
    }
    return !lost;
}

// Prints the peak both whole and less what the process had used before its peer existed. With a
// 100 MiB file, a peak of 250 and 10 before, the ratios are 2.50 and 2.40.
void report(const char* side, double baseMiB, double seconds, std::uint32_t length)
{
    const double fileMiB = length / 1048576.0;
    const double peak = peakResidentMiB();
    std::printf("%-8s %7.1f s  %6.2f MiB/s  peak %7.1f MiB (%.1f before)  peak over file %.2f  growth over file %.2f\n",
                side, seconds, fileMiB / seconds, peak, baseMiB, peak / fileMiB, (peak - baseMiB) / fileMiB);
    // The receiver's process leaves through _exit, which does not flush stdio, so its line would
    // be lost when output goes to a pipe.
    std::fflush(stdout);
}

// Runs in the child and returns its exit code: 0 for an intact file, 1 for a changed or missing
// one, 2 when the setup fails. The two sides keep step over the pipes: port out, set id out once
// connected, then one byte back when the sender is about to start.
int receive(int toSender[2], int fromSender[2], std::uint32_t length)
{
    // Taken before the peer is created, because a peak never falls and could not be separated out
    // later.
    const double base = peakResidentMiB();
    NetPeerInterface* peer = PeerFactory::CreatePeer();
    FileListTransfer transfer;
    peer->AddPlugin(&transfer);
    peer->SetMaximumIncomingConnections(1);
    if (!peer->Initialize(1, 0, 10, "127.0.0.1"))
        return 2;
    // Initialize was given port 0, so the number actually bound has to be asked for and passed on.
    const std::uint16_t port = peer->GetInternalID().Port;
    if (write(toSender[1], &port, sizeof port) != sizeof port)
        return 2;
    PlayerID sender{};
    while (sender.Port == 0 && drain(peer, &sender))
        SleepMilliseconds(5);
    Handler handler;
    handler.expected = length;
    // The set is registered before its id goes out, so no file can arrive for a set the receiver
    // does not know.
    const std::uint16_t setId = transfer.SetupReceive(&handler, false, sender);
    if (write(toSender[1], &setId, sizeof setId) != sizeof setId)
        return 2;
    char started = 0;
    // Blocks until the sender is ready, which leaves connecting out of the time and starts both
    // clocks close together.
    if (read(fromSender[0], &started, 1) != 1)
        return 2;
    const NetTime start = GetUptimeMs();
    bool connected = true;
    // Ends on a lost link too; otherwise a sender that vanished would leave this polling forever.
    while (!handler.arrived && connected) {
        connected = drain(peer, &sender);
        SleepMilliseconds(5);
    }
    report("receiver", base, (GetUptimeMs() - start) / 1000.0, length);
    if (!handler.intact)
        std::printf("receiver: the file %s\n", handler.arrived ? "arrived changed" : "never arrived (link lost)");
    // The transfer lives on this stack, so it is detached while both it and the peer still exist.
    peer->RemovePlugin(&transfer);
    PeerFactory::DestroyPeer(peer);
    return handler.intact ? 0 : 1;
}

// Runs in the parent and mirrors receive: each pipe read waits for the step the other side has
// just finished.
int send(int toSender[2], int fromSender[2], pid_t receiver, std::uint32_t length, bool compress)
{
    const double base = peakResidentMiB();
    NetPeerInterface* peer = PeerFactory::CreatePeer();
    FileListTransfer transfer;
    peer->AddPlugin(&transfer);
    std::uint16_t port = 0, setId = 0;
    // The order matters: the read blocks until the receiver has bound its port, and only then is
    // there a port to connect to.
    if (read(toSender[0], &port, sizeof port) != sizeof port || !peer->Initialize(1, 0, 10, "127.0.0.1") ||
        !peer->Connect("127.0.0.1", port, nullptr, 0))
        return 2;
    PlayerID partner{};
    while (partner.Port == 0 && drain(peer, &partner))
        SleepMilliseconds(5);
    if (read(toSender[0], &setId, sizeof setId) != sizeof setId)
        return 2;
    const NetTime start = GetUptimeMs();
    if (write(fromSender[1], "s", 1) != 1)
        return 2;
    {
        // The block destroys the list before the wait below, so it does not stay allocated while
        // the receiver finishes.
        FileList list;
        addLargeFile(list, length);
        transfer.SendReleasingData(&list, peer, partner, setId, PRIORITY_HIGH, 0, compress);
    }
    int status = 0;
    // Polls without blocking so that the peer keeps being drained. The receiver's exit ends the
    // wait, so the sender's time also covers the receiver's check of the file and its teardown.
    while (waitpid(receiver, &status, WNOHANG) == 0) {
        drain(peer, &partner);
        SleepMilliseconds(5);
    }
    report("sender", base, (GetUptimeMs() - start) / 1000.0, length);
    peer->RemovePlugin(&transfer);
    PeerFactory::DestroyPeer(peer);
    // The receiver's verdict becomes the program's exit code; a receiver killed by a signal counts
    // as 1.
    return WIFEXITED(status) ? WEXITSTATUS(status) : 1;
}

} // namespace

int main(int argc, char** argv)
{
    std::uint32_t length = FileListTransfer::kMaxFileBytes;
    bool compress = false;
    for (int i = 1; i < argc; ++i) {
        // Any other argument is read as a size in MiB: 16 becomes 16 << 20 = 16777216 bytes,
        // capped at kMaxFileBytes before it is narrowed to 32 bits.
        if (std::strcmp(argv[i], "compress") == 0)
            compress = true;
        else
            length = static_cast<std::uint32_t>(std::min<unsigned long long>(
                std::strtoull(argv[i], nullptr, 10) << 20, FileListTransfer::kMaxFileBytes));
    }
    std::printf("one file of %u bytes (%.1f MiB), %s, each side a process of its own\n", length,
                length / 1048576.0, compress ? "compressed" : "not compressed");
    // Text still buffered at the fork would be copied into the child and printed twice.
    std::fflush(stdout);
    int toSender[2], fromSender[2];
    if (pipe(toSender) != 0 || pipe(fromSender) != 0)
        return 2;
    // Forks before either peer exists, so each process creates its own and its peak memory covers
    // one side only.
    const pid_t child = fork();
    if (child == 0)
        _exit(receive(toSender, fromSender, length));
    return send(toSender, fromSender, child, length, compress);
}
