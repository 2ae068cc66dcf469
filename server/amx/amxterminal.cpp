/*
 * Reads single keys from a terminal that is put in raw mode for one call and set back on return.
 * Each key function first builds a RawMode and gives up when it did not become active; the wait
 * and the read then use the same descriptor, g_input.
 */
#include "amxterminal.h"

#include <poll.h>
#include <termios.h>
#include <unistd.h>

namespace {

int g_input = STDIN_FILENO;
std::FILE* g_output = nullptr;

// Raw mode for the life of the object: no signals, no line editing, no echo.
class RawMode {
public:
    RawMode()
    {
        if (!isatty(g_input) || tcgetattr(g_input, &saved_) != 0)
            return;
        termios raw = saved_;
        raw.c_lflag &= static_cast<tcflag_t>(~(ISIG | ICANON | ECHO));
        // One byte is enough and there is no timer, so read() blocks until a key comes; a timed
        // read must poll first.
        raw.c_cc[VMIN] = 1;
        raw.c_cc[VTIME] = 0;
        active_ = tcsetattr(g_input, TCSANOW, &raw) == 0;
    }
    ~RawMode()
    {
        if (active_)
            tcsetattr(g_input, TCSANOW, &saved_);
    }
    RawMode(const RawMode&) = delete;
    RawMode& operator=(const RawMode&) = delete;
    bool active() const { return active_; }

private:
    termios saved_{};
    bool active_ = false;
};

bool waitForByte(int timeoutMs)
{
    pollfd p{g_input, POLLIN, 0};
    return poll(&p, 1, timeoutMs) > 0 && (p.revents & POLLIN);
}

int readByte()
{
    // Unsigned, so that byte 0xFF comes back as 255 and not as the -1 of a failed read.
    unsigned char c = 0;
    return read(g_input, &c, 1) == 1 ? c : -1;
}

} // namespace

int amx_ReadKey()
{
    RawMode raw;
    if (!raw.active())
        return -1;
    return readByte();
}

int amx_ReadKeyWithin(int timeoutMs)
{
    RawMode raw;
    if (!raw.active() || !waitForByte(timeoutMs))
        return -1;
    return readByte();
}

int amx_KeyReady()
{
    RawMode raw;
    return raw.active() && waitForByte(0) ? 1 : 0;
}

void amx_ConsoleSetTerminal(int inputFd, std::FILE* output)
{
    g_input = inputFd;
    g_output = output;
}

int amx_ConsoleInput() { return g_input; }

std::FILE* amx_ConsoleOutput() { return g_output ? g_output : stdout; }
