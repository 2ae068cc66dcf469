// The mail sender against a scripted server that checks the exact dialogue, and against a real
// SMTP server started on loopback.
#include "LoopbackSocket.h"
#include "transport/filetransfer/FileList.h"
#include "transport/tcp/MailSender.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <atomic>
#include <climits>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <thread>

using namespace Net;
using tcptest::Socket;

namespace {

// The name the tests expect after HELO, with localhost standing in when the lookup fails or gives
// an empty name.
std::string hostName()
{
    // Zero-filled and one byte longer than the length passed on, so the name stays terminated even
    // if gethostname cuts it short.
    char name[HOST_NAME_MAX + 1] = {};
    return gethostname(name, sizeof name - 1) == 0 && name[0] ? name : "localhost";
}

// A server that follows a script: an optional greeting, then one reply per command line (empty:
// no reply; kClose: close the connection). It records every byte it was sent.
class ScriptedServer {
public:
    static constexpr const char* kClose = "<close>";
    using Responder = std::function<std::string(const std::string& command)>;

    // A connection made before acceptWait ends is served; one the sender opened and closed waits
    // in the backlog, so a short wait still sees it.
    ScriptedServer(std::string greeting, Responder respond,
                   std::chrono::milliseconds acceptWait = std::chrono::seconds(3))
        : greeting(std::move(greeting)), respond(std::move(respond)), acceptWait(acceptWait),
          listener(Socket::listenOnLoopback())
    {
        // Started in the constructor body, when the listener is already listening. A sender may
        // therefore connect as soon as the constructor returns, even before the thread reaches
        // accept. The thread keeps this, so the object has to stay where it is until finish.
        thread = std::thread([this] { run(); });
    }
    ~ScriptedServer() { finish(); }
    // Joins the server thread. Call it before reading transcript or accepted: both are written by
    // that thread without a lock, and the join is what makes them visible. A second call, such as
    // the one from the destructor, does nothing.
    void finish()
    {
        if (thread.joinable())
            thread.join();
    }
    std::uint16_t port() const { return listener.localPort(); }
    std::string transcript;
    bool accepted = false;

private:
    void run()
    {
        Socket client = listener.accept(acceptWait);
        if (!client.valid())
            return;
        accepted = true;
        if (!greeting.empty())
            client.sendAll(greeting);
        std::string pending;
        // True while the bytes coming in are mail text rather than command lines.
        bool inData = false;
        // Bounds how long one connection is served. When it passes, client goes out of scope and
        // the connection closes, so finish cannot hang on a silent sender.
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(12);
        while (std::chrono::steady_clock::now() < deadline) {
            pollfd ready{client.handle(), POLLIN, 0};
            // Waits in slices of 200 ms so that the deadline is looked at again even when nothing
            // arrives.
            if (::poll(&ready, 1, 200) <= 0)
                continue;
            char buffer[4096];
            const ssize_t n = ::recv(client.handle(), buffer, sizeof buffer, 0);
            if (n <= 0)
                return; // the sender closed the connection
            const std::string more(buffer, static_cast<std::size_t>(n));
            transcript += more;
            // TCP keeps no message borders, so one read may hold half a line or several. Whatever
            // follows the last complete line stays in pending for the next read.
            pending += more;
            for (;;) {
                // Command lines end at a line break, mail text at a line holding a single dot. The
                // text is handed to the responder as the one command ".", and its content is kept
                // in transcript alone.
                const std::string end = inData ? "\r\n.\r\n" : "\r\n";
                const std::size_t at = pending.find(end);
                if (at == std::string::npos)
                    break;
                const std::string command = inData ? "." : pending.substr(0, at);
                pending.erase(0, at + end.size());
                const std::string reply = respond(command);
                // Text mode starts only if DATA was answered with 354; after a refusal the next
                // bytes are commands again. The "." that ends the text sets this back to false.
                inData = command == "DATA" && reply.rfind("354", 0) == 0;
                // Returning destroys client, which closes the connection. The command that
                // triggered it is already in transcript.
                if (reply == kClose)
                    return;
                if (!reply.empty())
                    client.sendAll(reply);
            }
        }
    }

    std::string greeting;
    Responder respond;
    std::chrono::milliseconds acceptWait;
    Socket listener;
    std::thread thread;
};

// Answers like a willing server.
std::string willing(const std::string& command)
{
    if (command == "DATA")
        return "354 go ahead\r\n";
    if (command == "QUIT")
        return "221 bye\r\n";
    // Also the answer to ".", which accepts the finished mail.
    return "250 OK\r\n";
}

std::string readFile(const std::filesystem::path& path)
{
    std::ifstream in(path, std::ios::binary);
    // A file that cannot be opened gives an empty string, so a missing result shows up as a failed
    // comparison.
    return std::string(std::istreambuf_iterator<char>(in), {});
}

} // namespace

// Covers both padding lengths, the empty input and the line length. The output ends with a line
// break even when a full line has just been closed by one.
TEST(MailSender, EncodeBase64)
{
    struct Row {
        std::string input;
        std::string expected;
    };
    // 57 bytes are 19 groups of three, which fill one line of 19 * 4 = 76 characters. Each "MMM"
    // encodes to "TU1N". One byte more starts a second line, "TQ==".
    const std::string fiftySeven(57, 'M');
    std::string fiftySevenEncoded;
    for (int i = 0; i < 19; ++i)
        fiftySevenEncoded += "TU1N";
    const std::vector<Row> rows{
        {"", "\r\n"},
        {"\xff", "/w==\r\n"},
        {"Ma", "TWE=\r\n"},
        {"Man", "TWFu\r\n"},
        {fiftySeven, fiftySevenEncoded + "\r\n\r\n"},
        {fiftySeven + "M", fiftySevenEncoded + "\r\nTQ==\r\n"},
    };
    for (const Row& row : rows) {
        // The buffer must also have room for the terminating zero, which is checked below at index
        // n and is not part of the returned length.
        std::vector<char> out(static_cast<std::size_t>(MailSender::EncodedBufferSize(static_cast<int>(row.input.size()))));
        const int n = MailSender::EncodeBase64(reinterpret_cast<const unsigned char*>(row.input.data()),
                                               static_cast<int>(row.input.size()), out.data(),
                                               MailSender::kBase64Alphabet);
        EXPECT_EQ(std::string(out.data(), static_cast<std::size_t>(n)), row.expected) << row.input.size();
        EXPECT_EQ(out[static_cast<std::size_t>(n)], '\0');
    }
}

TEST(MailSender, SpeaksTheExactDialogue)
{
    ScriptedServer server("220 ready\r\n", willing);
    // The text has lines that begin with a dot, including a lone one. Each must be sent with one
    // dot more, so "." becomes ".." and ".." becomes "...". Undoubled, the lone dot would end the
    // mail early and the rest would be taken for commands.
    const char* error = MailSender().Send("127.0.0.1", server.port(), "me@here", "you@there", "Me", "You",
                                          "Hello", ".first\r\nline\r\n.\r\n..\r\n.dot and text", nullptr, false);
    server.finish();
    EXPECT_EQ(error, nullptr);
    EXPECT_EQ(server.transcript, "HELO " + hostName() +
                                     "\r\n"
                                     "MAIL From: <me@here>\r\n"
                                     "RCPT TO: <you@there>\r\n"
                                     "DATA\r\n"
                                     "Subject: Hello\r\n"
                                     "From: Me\r\n"
                                     "To: You\r\n"
                                     "MIME-version: 1.0\r\n"
                                     "Content-Type: text/plain; charset=\"US-ASCII\"\r\n\r\n"
                                     "..first\r\nline\r\n..\r\n...\r\n..dot and text\r\n"
                                     "\r\n.\r\n"
                                     "QUIT\r\n");
}

// Null addresses become "<>", and a null subject or name leaves its header line out, while the
// MIME headers are still sent.
TEST(MailSender, WithoutTextsSendsEmptyAddressesAndNoHeaders)
{
    ScriptedServer server("220 ready\r\n", willing);
    EXPECT_EQ(MailSender().Send("127.0.0.1", server.port(), nullptr, nullptr, nullptr, nullptr, nullptr, "", nullptr,
                                false),
              nullptr);
    server.finish();
    EXPECT_EQ(server.transcript, "HELO " + hostName() +
                                     "\r\nMAIL From: <>\r\nRCPT TO: <>\r\nDATA\r\nMIME-version: 1.0\r\n"
                                     "Content-Type: text/plain; charset=\"US-ASCII\"\r\n\r\n\r\n\r\n.\r\nQUIT\r\n");
}

// Each row changes one answer of a willing server. The transcript has to end with the command that
// got it, which shows that the sender sent nothing more, not even QUIT. The last row is the
// exception: a reply holding both 553 and 250 counts as success and the dialogue runs to its end.
TEST(MailSender, ReportsEachFailureAndStopsTheDialogue)
{
    struct Row {
        const char* label;
        std::string greeting;
        ScriptedServer::Responder respond;
        const char* expectedError;
        std::string lastCommand; // the transcript ends with this line
    };
    // In the first row the empty last command matches whatever was sent, so that row checks the
    // error alone. The time-out row answers HELO with 220, which leaves the sender waiting for a
    // 250 that does not come.
    const std::vector<Row> rows{
        {"no greeting", "", willing, "Timeout while waiting for initial data from server.", ""},
        {"550", "220 ready\r\n",
         [](const std::string& c) { return c.rfind("MAIL", 0) == 0 ? std::string("550 no such sender\r\n") : willing(c); },
         "Failed on error code 550", "MAIL From: <a@b>\r\n"},
        {"553", "220 ready\r\n",
         [](const std::string& c) { return c.rfind("RCPT", 0) == 0 ? std::string("553 not allowed\r\n") : willing(c); },
         "Failed on error code 553", "RCPT TO: <c@d>\r\n"},
        {"lost connection", "220 ready\r\n",
         [](const std::string& c) { return c.rfind("HELO", 0) == 0 ? std::string(ScriptedServer::kClose) : willing(c); },
         "Connection to server lost.", "HELO " + hostName() + "\r\n"},
        {"time-out", "220 ready\r\n",
         [](const std::string& c) { return c.rfind("HELO", 0) == 0 ? std::string("220 say again\r\n") : willing(c); },
         "Timed out", "HELO " + hostName() + "\r\n"},
        {"553 beside 250 is success", "220 ready\r\n",
         [](const std::string& c) { return c.rfind("RCPT", 0) == 0 ? std::string("553 250 mixed\r\n") : willing(c); },
         nullptr, "QUIT\r\n"},
    };
    for (const Row& row : rows) {
        ScriptedServer server(row.greeting, row.respond);
        const char* error =
            MailSender().Send("127.0.0.1", server.port(), "a@b", "c@d", nullptr, nullptr, nullptr, "x", nullptr, false);
        server.finish();
        if (row.expectedError)
            EXPECT_STREQ(error, row.expectedError) << row.label;
        else
            EXPECT_EQ(error, nullptr) << row.label;
        const std::string& t = server.transcript;
        // The size is compared first because the unsigned subtraction would wrap for a shorter
        // transcript, and compare throws when its start lies past the end.
        EXPECT_TRUE(t.size() >= row.lastCommand.size() &&
                    t.compare(t.size() - row.lastCommand.size(), row.lastCommand.size(), row.lastCommand) == 0)
            << row.label << ": " << t;
    }
}

TEST(MailSender, ConnectFailureAndLineBreaksInHeadersSendNothing)
{
    std::uint16_t closedPort;
    {
        // Takes a port the system had free and closes the listener at the end of the block, so
        // that the connection attempt below finds nobody listening.
        Socket gone = Socket::listenOnLoopback();
        closedPort = gone.localPort();
    }
    EXPECT_STREQ(MailSender().Send("127.0.0.1", closedPort, nullptr, nullptr, nullptr, nullptr, nullptr, "", nullptr,
                                   false),
                 "Failed to connect to host");

    FileList badName;
    badName.AddFile("a.txt\r\nBcc: x@y", "data", 4, 4, 0);
    struct Row {
        const char* address;
        const char* name;
        const char* subject;
        FileList* attachments;
    };
    // Each row puts a line break into one field: address, sender name, subject or attachment name.
    // A bare \n or \r counts as well as the pair, since a break would let the rest of the field
    // pass as a command or header of its own.
    for (Row row : {Row{"a@b>\r\nRCPT TO: <evil@x", nullptr, nullptr, nullptr},
                    Row{nullptr, "Me\nBcc: evil@x", nullptr, nullptr}, Row{nullptr, nullptr, "Hi\r", nullptr},
                    Row{nullptr, nullptr, nullptr, &badName}}) {
        // No connection is expected, so each row waits out the whole accept time; 200 ms keeps
        // that short.
        ScriptedServer server("220 ready\r\n", willing, std::chrono::milliseconds(200));
        const char* error = MailSender().Send("127.0.0.1", server.port(), row.address, nullptr, row.name, nullptr,
                                              row.subject, "body", row.attachments, false);
        server.finish();
        EXPECT_NE(error, nullptr);
        EXPECT_FALSE(server.accepted);
    }
    ScriptedServer server("220 ready\r\n", willing, std::chrono::milliseconds(200));
    // A subject of 2000 characters must also be refused before connecting.
    const std::string longSubject(2000, 's');
    EXPECT_NE(MailSender().Send("127.0.0.1", server.port(), nullptr, nullptr, nullptr, nullptr, longSubject.c_str(),
                                "body", nullptr, false),
              nullptr);
    server.finish();
    EXPECT_FALSE(server.accepted);
}

TEST(MailSender, DeliversToARealServerWithAttachmentsByteForByte)
{
    namespace fs = std::filesystem;
    std::string folderPattern = (fs::temp_directory_path() / "mail-XXXXXX").string();
    // mkdtemp replaces the XXXXXX in the string itself, so the folder path is taken from it only
    // afterwards.
    ASSERT_NE(mkdtemp(folderPattern.data()), nullptr);
    const fs::path folder = folderPattern;
    const std::string command = "/usr/bin/python3 " + std::string(SMTP_SINK_SCRIPT) + " " + folder.string();
    FILE* sink = popen(command.c_str(), "r");
    ASSERT_NE(sink, nullptr);
    unsigned port = 0;
    // Blocks until the script prints its port, which also means the sender does not connect too
    // early.
    ASSERT_EQ(std::fscanf(sink, "%u", &port), 1) << "the SMTP server did not start (is python3-aiosmtpd installed?)";

    std::string binary;
    // 7 shares no factor with 256, so the first 256 steps already produce every byte value once,
    // zero and line breaks included.
    for (int i = 0; i < 1000; ++i)
        binary += static_cast<char>(i * 7 % 256);
    const std::string text = "plain text attachment\r\n.with a leading dot\r\n";
    FileList attachments;
    attachments.AddFile("data.bin", binary.data(), static_cast<std::uint32_t>(binary.size()),
                        static_cast<std::uint32_t>(binary.size()), 0);
    attachments.AddFile("notes.txt", text.data(), static_cast<std::uint32_t>(text.size()),
                        static_cast<std::uint32_t>(text.size()), 0);
    const std::string body = "Hello,\r\n.\r\n.leading dot\r\n..two dots\r\nend";
    const char* error = MailSender().Send("127.0.0.1", static_cast<std::uint16_t>(port), "bot@example.org",
                                          "admin@example.org", "Bot", "Admin", "Report", body.c_str(), &attachments,
                                          false);
    // Waits for the script to exit, so its files are complete before they are compared.
    pclose(sink);
    EXPECT_EQ(error, nullptr);

    EXPECT_EQ(readFile(folder / "envelope.txt"), "bot@example.org\nadmin@example.org\n");
    EXPECT_EQ(readFile(folder / "headers.txt"), "Subject: Report\nFrom: Bot\nTo: Admin\nMIME-version: 1.0\n");
    // The doubled dots are gone again on arrival; what remains is the line break the sender adds
    // after the text.
    EXPECT_EQ(readFile(folder / "body.txt"), body + "\r\n");
    EXPECT_EQ(readFile(folder / "attachment-data.bin"), binary);
    EXPECT_EQ(readFile(folder / "attachment-notes.txt"), text);
    fs::remove_all(folder);
}
