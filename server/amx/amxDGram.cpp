/*
 * Gives scripts UDP messaging over one IPv4 socket held in file-scope state, so instances share
 * it. Init opens the socket, looks up the script's receiving publics and, if it has one, hooks the
 * idle call in front of the hook already there. Sending natives resolve their destination on every
 * call. The idle hook binds the port on its first run, then takes at most one datagram per call
 * and delivers it as text or as a packet.
 */
#include "amxDGram.h"

#include "amxnative.h"

#include <arpa/inet.h>
#include <netdb.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

using namespace amxnative;

namespace {

// recvfrom drops whatever exceeds this. A marked string cut here loses its closing zero, so it
// goes to @receivepacket when the script has that public.
constexpr std::size_t kMaxDatagram = 512;

int g_socket = -1;
bool g_bound = false;
int g_listenPort = 0;
int g_stringPublic = -1;
int g_packetPublic = -1;
IdleHook g_chained = nullptr;

// Tells text from packets: sendstring puts it in front, amx_DGramDeliver tests for it and pushText
// strips it.
const unsigned char kMark[3] = {0xEF, 0xBB, 0xBF};

cell sendBytes(const void* data, std::size_t size, AMX* amx, cell destination)
{
    sockaddr_in to{};
    bool ok = false;
    const std::string text = readBytes(amx, destination, &ok);
    if (g_socket < 0 || !ok || !amx_DGramDestination(text, to))
        return 0;
    const ssize_t sent = sendto(g_socket, data, size, 0, reinterpret_cast<const sockaddr*>(&to), sizeof to);
    return sent == static_cast<ssize_t>(size) ? 1 : 0;
}

cell n_sendstring(AMX* amx, const cell* params)
{
    Text message;
    if (!hasArgs(amx, params, 2) || !readString(amx, params[1], message))
        return 0;
    std::string datagram(reinterpret_cast<const char*>(kMark), 3);
    for (ucell c : message.chars) {
        // Packed characters are already bytes and go out unchanged. Unpacked ones are encoded, so
        // 0xE9 becomes C3 A9, and one that cannot be encoded is left out.
        if (message.packed) {
            datagram.push_back(static_cast<char>(c));
            continue;
        }
        char bytes[8];
        char* end = bytes;
        if (amx_UTF8Put(bytes, &end, 6, static_cast<cell>(c)) == AMX_ERROR_NONE)
            datagram.append(bytes, static_cast<std::size_t>(end - bytes));
    }
    // The receiver treats a datagram as marked text only if its first zero is its last byte.
    datagram.push_back('\0');
    return sendBytes(datagram.data(), datagram.size(), amx, params[2]);
}

cell n_sendpacket(AMX* amx, const cell* params)
{
    if (!hasArgs(amx, params, 3) || params[2] < 0)
        return 0;
    const cell* packet = block(amx, params[1], params[2]);
    if (!packet)
        return 0;
    // The count is in cells: 3 cells send 12 bytes, in this machine's byte order.
    return sendBytes(packet, 4 * static_cast<std::size_t>(params[2]), amx, params[3]);
}

cell n_listenport(AMX* amx, const cell* params)
{
    // Read only when the socket is bound, so a call after the first idle run has no effect until
    // the module is initialised again. 0 selects the default port.
    if (hasArgs(amx, params, 1))
        g_listenPort = params[1];
    return 0;
}

bool bindSocket()
{
    sockaddr_in local{};
    local.sin_family = AF_INET;
    local.sin_addr.s_addr = htonl(INADDR_ANY);
    local.sin_port = htons(static_cast<std::uint16_t>(g_listenPort ? g_listenPort : AMX_DGRAM_DEFAULT_PORT));
    return bind(g_socket, reinterpret_cast<const sockaddr*>(&local), sizeof local) == 0;
}

// Pushes the received datagram as @receivestring's message; false when the heap is full.
int pushText(AMX* amx, const unsigned char* data, std::size_t size)
{
    std::size_t skip = size >= 3 && std::memcmp(data, kMark, 3) == 0 ? 3 : 0;
    const std::string rest(reinterpret_cast<const char*>(data + skip), size - skip);
    const char* text = rest.c_str(); // ends at the first zero byte
    int count = 0;
    // Text that is not valid UTF-8 is pushed packed, byte for byte. Valid text is pushed unpacked,
    // one character per cell: C3 A9 becomes the single cell 0xE9 plus the closing zero.
    if (amx_UTF8Check(text, &count) != AMX_ERROR_NONE)
        return amx_PushString(amx, nullptr, nullptr, text, 1, 0);
    std::vector<cell> chars;
    for (const char* p = text; *p;) {
        cell value = 0;
        const char* end = p;
        amx_UTF8Get(p, &end, &value);
        chars.push_back(value);
        p = end;
    }
    chars.push_back(0);
    return amx_PushArray(amx, nullptr, nullptr, chars.data(), static_cast<int>(chars.size()));
}

} // namespace

bool amx_DGramDestination(const std::string& text, sockaddr_in& out)
{
    out = sockaddr_in{};
    out.sin_family = AF_INET;
    out.sin_port = htons(AMX_DGRAM_DEFAULT_PORT);
    if (text.empty()) {
        out.sin_addr.s_addr = htonl(INADDR_BROADCAST);
        return true;
    }
    std::string host = text;
    const std::size_t colon = text.find(':');
    // Only a colon followed by a digit starts a port: "host:7000" splits, while "host:" stays
    // whole and is looked up as a name.
    if (colon != std::string::npos && colon + 1 < text.size() && text[colon + 1] >= '0' && text[colon + 1] <= '9') {
        host = text.substr(0, colon);
        out.sin_port = htons(static_cast<std::uint16_t>(std::atoi(text.c_str() + colon + 1)));
    }
    if (inet_aton(host.c_str(), &out.sin_addr))
        return true;
    // A name that does not resolve goes nowhere, never out as a broadcast.
    addrinfo hints{};
    hints.ai_family = AF_INET;
    hints.ai_socktype = SOCK_DGRAM;
    addrinfo* found = nullptr;
    // ":7000" leaves an empty host and fails here; only a wholly empty text means broadcast.
    if (host.empty() || getaddrinfo(host.c_str(), nullptr, &hints, &found) != 0 || !found)
        return false;
    out.sin_addr = reinterpret_cast<const sockaddr_in*>(found->ai_addr)->sin_addr;
    freeaddrinfo(found);
    return true;
}

const AMXNativeBinding dgram_Natives[] = {
    {"sendstring", n_sendstring},
    {"sendpacket", n_sendpacket},
    {"listenport", n_listenport},
    {nullptr, nullptr},
};

int amx_DGramIdle(AMX* amx)
{
    // The earlier hook runs first, whatever the socket's state. Its result is returned unless
    // binding or delivery fails here.
    const int chained = g_chained ? g_chained(amx) : 0;
    if (g_socket < 0)
        return chained;
    if (!g_bound) {
        // g_bound stays false on failure, so the next idle call tries again.
        if (!bindSocket())
            return AMX_ERROR_SOCKET;
        g_bound = true;
    }
    pollfd p{g_socket, POLLIN, 0};
    // The zero timeout keeps idle from blocking the script.
    if (poll(&p, 1, 0) <= 0 || !(p.revents & POLLIN))
        return chained;

    unsigned char data[kMaxDatagram];
    sockaddr_in from{};
    socklen_t fromSize = sizeof from;
    const ssize_t got = recvfrom(g_socket, data, sizeof data, 0, reinterpret_cast<sockaddr*>(&from), &fromSize);
    if (got < 0)
        return chained;
    const int rc = amx_DGramDeliver(amx, data, static_cast<std::size_t>(got), from);
    return rc ? rc : chained;
}

// Arguments are pushed last to first: the source, then for a packet its byte count, then the data.
int amx_DGramDeliver(AMX* amx, const unsigned char* data, std::size_t size, const sockaddr_in& from)
{
    // The longest source takes 22 bytes: 15 for the address, a colon, 5 port digits and the
    // terminator.
    char source[32];
    std::snprintf(source, sizeof source, "%s:%d", inet_ntoa(from.sin_addr), ntohs(from.sin_port));

    // A push that fails leaves the machine as it was, so no stray arguments reach a later call.
    const cell savedStack = amx->stack_ptr, savedHeap = amx->heap_top;
    const int savedCount = amx->param_count;
    cell sourceAddress = 0;
    if (const int rc = amx_PushString(amx, &sourceAddress, nullptr, source, 1, 0))
        return rc;
    const void* zero = size > 0 ? std::memchr(data, 0, size) : nullptr;
    const bool marked = size >= 3 && std::memcmp(data, kMark, 3) == 0 && zero == data + size - 1;
    // Marked text goes to @receivestring if it exists, and other data to @receivepacket. Without a
    // packet public, everything is handled as text.
    const bool text = (marked && g_stringPublic >= 0) || g_packetPublic < 0;
    int rc;
    int index;
    if (text) {
        rc = pushText(amx, data, size);
        index = g_stringPublic;
    } else {
        // One cell per byte received, though the bytes lie packed at the front: 6 bytes fill the
        // first cell and half the second, and the other cells stay zero.
        std::vector<cell> cells(size, 0);
        if (size)
            std::memcpy(cells.data(), data, size);
        rc = amx_PushCell(amx, static_cast<cell>(size));
        if (rc == AMX_ERROR_NONE)
            rc = amx_PushArray(amx, nullptr, nullptr, cells.data(), static_cast<int>(cells.size()));
        index = g_packetPublic;
    }
    if (rc != AMX_ERROR_NONE) {
        amx->stack_ptr = savedStack;
        amx->heap_top = savedHeap;
        amx->param_count = savedCount;
        return rc;
    }
    rc = runPublic(amx, index);
    amx_FreeHeap(amx, sourceAddress); // the source was taken first: this frees both blocks
    return rc;
}

int amx_DGramModuleInit(AMX* amx)
{
    g_bound = false;
    if (g_socket >= 0)
        close(g_socket);
    g_socket = socket(AF_INET, SOCK_DGRAM, 0);
    if (g_socket < 0)
        return AMX_ERROR_SOCKET;
    const int on = 1;
    // Without this option the system refuses sends to the broadcast address.
    if (setsockopt(g_socket, SOL_SOCKET, SO_BROADCAST, &on, sizeof on) != 0) {
        close(g_socket);
        g_socket = -1;
        return AMX_ERROR_SOCKET;
    }
    const int stringIndex = publicIndex(amx, "@receivestring");
    const int packetIndex = publicIndex(amx, "@receivepacket");
    // A script with neither public leaves the current receiver's indices and hook untouched.
    if (stringIndex >= 0 || packetIndex >= 0) {
        g_stringPublic = stringIndex;
        g_packetPublic = packetIndex;
        void* previous = nullptr;
        if (amx_GetUserData(amx, kIdleTag, &previous) != AMX_ERROR_NONE)
            previous = nullptr;
        // On a repeated initialisation the hook found may be this one; chaining it to itself would
        // recurse without end.
        if (reinterpret_cast<IdleHook>(previous) != amx_DGramIdle)
            g_chained = reinterpret_cast<IdleHook>(previous);
        amx_SetUserData(amx, kIdleTag, reinterpret_cast<void*>(amx_DGramIdle));
    }
    return amx_Register(amx, dgram_Natives, -1);
}

int amx_DGramModuleCleanup()
{
    if (g_socket >= 0)
        close(g_socket);
    // An idle hook still installed then sees no socket and no chained hook, and returns 0.
    g_socket = -1;
    g_bound = false;
    g_chained = nullptr;
    return 0;
}
