// Datagram natives on loopback: text and packet datagrams reach their publics.

#include "NativeTestSupport.h"
#include "server/amx/amxDGram.h"
#include "server/amx/amxnative.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

// What the publics received.
struct Received {
    std::vector<ucell> message;
    bool packed = false;
    cell size = -1;
    std::string source;
    int calls = 0;
} g_got;

cell capture(AMX* amx, const cell* params)
{
    const int argc = params[0] / 4;
    amxnative::Text t;
    amxnative::readString(amx, params[1], t);
    ++g_got.calls;
    if (argc == 2) { // @receivestring(message, source)
        g_got.message = t.chars;
        g_got.packed = t.packed;
        g_got.source = amxnative::readBytes(amx, params[2]);
    } else { // @receivepacket(buffer, size, source)
        g_got.size = params[2];
        g_got.message.clear();
        const cell* p = amxnative::block(amx, params[1], params[2]);
        for (cell i = 0; p && i < params[2]; ++i)
            g_got.message.push_back(static_cast<ucell>(amxnative::load(p, static_cast<std::size_t>(i))));
        g_got.source = amxnative::readBytes(amx, params[3]);
    }
    return 0;
}
const AMXNativeBinding kCapture[] = {{"capture", capture}, {nullptr, nullptr}};

const char* kStringPublic = "@receivestring:\n    proc\n    push.s 16\n    push.s 12\n    push.c 8\n"
                            "    sysreq.c capture\n    stack 12\n    retn\n";
const char* kPacketPublic = "@receivepacket:\n    proc\n    push.s 20\n    push.s 16\n    push.s 12\n    push.c 12\n"
                            "    sysreq.c capture\n    stack 16\n    retn\n";

// A port that is free on every address, as the module binds it.
int freePort()
{
    const int s = socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_ANY);
    bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a);
    socklen_t n = sizeof a;
    getsockname(s, reinterpret_cast<sockaddr*>(&a), &n);
    close(s);
    return ntohs(a.sin_port);
}

struct DGram : ::testing::Test {
    std::unique_ptr<NativeMachine> m;
    int port = 0;
    int peer = -1; // a plain socket that sends to the module

    void load(bool withString, bool withPacket)
    {
        std::string directives = ".native capture\n";
        std::string code;
        if (withString)
            directives += ".public @receivestring\n", code += kStringPublic;
        if (withPacket)
            directives += ".public @receivepacket\n", code += kPacketPublic;
        m = std::make_unique<NativeMachine>(std::vector<std::string>{"sendstring", "sendpacket", "listenport"}, 256,
                                            code, directives);
        ASSERT_EQ(m->initError(), 0);
        amx_Register(m->amx(), kCapture, -1);
        ASSERT_EQ(amx_DGramModuleInit(m->amx()), 0);
        // The module cannot be asked for any free port, and another process may take the one
        // picked here before the module binds it: a failed bind tries another.
        int bound = -1;
        for (int attempt = 0; attempt < 20 && bound != 0; ++attempt) {
            port = freePort();
            m->value("listenport", {port});
            bound = idle(); // binds
        }
        ASSERT_EQ(bound, 0);
        peer = socket(AF_INET, SOCK_DGRAM, 0);
        g_got = Received{};
    }
    void TearDown() override
    {
        amx_DGramModuleCleanup();
        if (peer >= 0)
            close(peer);
    }
    int idle()
    {
        void* hook = nullptr;
        EXPECT_EQ(amx_GetUserData(m->amx(), amxnative::kIdleTag, &hook), 0);
        return hook ? reinterpret_cast<amxnative::IdleHook>(hook)(m->amx()) : -1;
    }
    void send(const std::string& bytes)
    {
        sockaddr_in to{};
        to.sin_family = AF_INET;
        to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        to.sin_port = htons(static_cast<std::uint16_t>(port));
        ASSERT_EQ(sendto(peer, bytes.data(), bytes.size(), 0, reinterpret_cast<sockaddr*>(&to), sizeof to),
                  static_cast<ssize_t>(bytes.size()));
    }
    // Runs the idle hook until a public was called (bounded).
    void receive()
    {
        const int before = g_got.calls;
        for (int i = 0; i < 200 && g_got.calls == before; ++i) {
            ASSERT_EQ(idle(), 0);
            if (g_got.calls == before)
                poll(nullptr, 0, 5);
        }
        ASSERT_EQ(g_got.calls, before + 1);
    }
    std::string destination() { return "127.0.0.1:" + std::to_string(port); }
};

std::vector<ucell> chars(const std::string& s) { return std::vector<ucell>(s.begin(), s.end()); }

TEST_F(DGram, TextAndPacketsReachTheirPublics)
{
    load(true, true);
    send(std::string("\xEF\xBB\xBFhi\0", 6));
    receive();
    EXPECT_EQ(g_got.message, chars("hi"));
    EXPECT_FALSE(g_got.packed);
    EXPECT_EQ(g_got.source.rfind("127.0.0.1:", 0), 0u);

    send(std::string("\xEF\xBB\xBF\xC3\xA9t\0", 7));
    receive();
    EXPECT_EQ(g_got.message, (std::vector<ucell>{0xE9, 't'}));

    send("abcde");
    receive();
    EXPECT_EQ(g_got.size, 5);
    ASSERT_EQ(g_got.message.size(), 5u);
    EXPECT_EQ(g_got.message[0], 0x64636261u);
    EXPECT_EQ(g_got.message[1], 0x65u);
    EXPECT_EQ(g_got.message[4], 0u);

    // the mark without the closing zero as its last byte is a packet
    send("\xEF\xBB\xBFhi");
    receive();
    EXPECT_EQ(g_got.size, 5);
    EXPECT_EQ(m->amx()->heap_top, m->amx()->heap_bottom); // both blocks given back
}

TEST_F(DGram, WithoutPacketPublicEverythingIsText)
{
    load(true, false);
    send("abc");
    receive();
    EXPECT_EQ(g_got.message, chars("abc"));
    EXPECT_FALSE(g_got.packed);
    send("\xFF\xFEz");
    receive();
    EXPECT_TRUE(g_got.packed); // not UTF-8: the bytes as a packed string
    EXPECT_EQ(g_got.message, (std::vector<ucell>{0xFF, 0xFE, 'z'}));
}

TEST_F(DGram, SendingToItselfOnLoopback)
{
    load(true, true);
    m->put(0, destination());
    m->put(100, "h\xE9", false);
    EXPECT_EQ(m->value("sendstring", {100, 0}), 1);
    receive();
    EXPECT_EQ(g_got.message, (std::vector<ucell>{'h', 0xE9}));

    m->put(100, "pk", true);
    EXPECT_EQ(m->value("sendstring", {100, 0}), 1);
    receive();
    EXPECT_EQ(g_got.message, chars("pk"));

    m->putCells(200, {0x01020304, -1});
    EXPECT_EQ(m->value("sendpacket", {200, 2, 0}), 1);
    receive();
    EXPECT_EQ(g_got.size, 8);
    // the bytes lie in the array as they arrived, zero bytes after them
    EXPECT_EQ(g_got.message[0], 0x01020304u);
    EXPECT_EQ(g_got.message[1], 0xFFFFFFFFu);
    EXPECT_EQ(g_got.message[7], 0u);
    // a packet that leaves the script's memory is not sent
    EXPECT_EQ(m->value("sendpacket", {m->lastCell(), 2, 0}), 0);
    EXPECT_EQ(m->value("sendpacket", {200, -1, 0}), 0);
}

TEST_F(DGram, NamesThatDoNotResolveSendNothing)
{
    load(true, true);
    m->put(100, "x");
    for (const char* name : {"a..b", "a..b:7777", ":7777"}) {
        m->put(0, name);
        EXPECT_EQ(m->value("sendstring", {100, 0}), 0) << name;
    }
}

TEST(DGramDestination, Parsing)
{
    struct Case {
        const char* text;
        bool ok;
        const char* host;
        int port;
    } cases[] = {
        {"", true, "255.255.255.255", 9930},
        {"127.0.0.1", true, "127.0.0.1", 9930},
        {"127.0.0.1:7777", true, "127.0.0.1", 7777},
        {"localhost:7777", true, "127.0.0.1", 7777},
        {"127.0.0.1:x", false, "", 0}, // no digit after ":": all of it is the host name
        {"a..b", false, "", 0},
    };
    for (const Case& c : cases) {
        sockaddr_in a{};
        EXPECT_EQ(amx_DGramDestination(c.text, a), c.ok) << c.text;
        if (c.ok) {
            EXPECT_STREQ(inet_ntoa(a.sin_addr), c.host) << c.text;
            EXPECT_EQ(ntohs(a.sin_port), c.port) << c.text;
        }
    }
}

} // namespace
