/*
 * Gives scripts file access through small integer handles. A native first checks its argument
 * count, then turns the handle into a stream through the shared table or turns the script's file
 * name into a full path through amx_CompleteFileName, and only then calls the C library. The
 * handle table is one per process, so every machine that registers these natives draws its handles
 * from the same list. Text goes through a pair of UTF-8 helpers that work on streams, while the
 * block natives move whole cells as four raw bytes. A failure is reported as 0, or as -1 where 0
 * is a valid answer.
 */
#include "amxfile.h"

#include "amxnative.h"

#include <cstdio>
#include <cstdlib>
#include <sys/types.h>
#include <unistd.h>
#include <vector>

using namespace amxnative;

namespace {

// Both the folder and the joined path are held below this, so the longest name accepted is 4095
// characters.
constexpr std::size_t kMaxName = 4096; // with the terminator

// A null entry is a closed handle whose number is free again. Entries are never erased, because
// that would shift the handles behind them.
std::vector<FILE*> g_files; // handle h is g_files[h - 1]

cell addHandle(FILE* f)
{
    if (!f)
        return 0;
    // The lowest free slot is used first. With handles 1, 2 and 3 open, closing 2 and opening
    // another file gives 2 again, and the table grows only when no slot is free. Handle 0 is never
    // given out, so it can mean failure.
    for (std::size_t i = 0; i < g_files.size(); ++i) {
        if (!g_files[i]) {
            g_files[i] = f;
            return static_cast<cell>(i + 1);
        }
    }
    g_files.push_back(f);
    return static_cast<cell>(g_files.size());
}

FILE* fileOf(cell handle)
{
    // The sign is tested before the cast, since a negative cell would turn into a huge index. A
    // handle in range can still give null when its file was closed, so callers test the result.
    if (handle <= 0 || static_cast<std::size_t>(handle) > g_files.size())
        return nullptr;
    return g_files[static_cast<std::size_t>(handle) - 1];
}

FILE* argFile(AMX* amx, const cell* params, int needed)
{
    // The count is checked before params[1] is read. Null therefore means too few arguments as
    // well as a bad handle.
    return hasArgs(amx, params, needed) ? fileOf(params[1]) : nullptr;
}

const char* folderVariable()
{
    // The lower-case names first, then the upper-case ones this platform usually sets.
    for (const char* name : {"AMXFILE", "tmp", "temp", "tmpdir", "TMP", "TEMP", "TMPDIR"}) {
        // The first variable that is set wins, even if its value is empty. The search does not go
        // on in that case, and amx_CompleteFileName then refuses every name.
        if (const char* v = std::getenv(name))
            return v;
    }
    return nullptr;
}

bool hasDotDotComponent(const std::string& name)
{
    // Only a whole component counts: "a/../b" and "a/.." are caught, "a..b" is not. The loop bound
    // keeps start within the string, as compare throws for a start beyond its end.
    std::size_t start = 0;
    while (start <= name.size()) {
        std::size_t end = name.find('/', start);
        if (end == std::string::npos)
            end = name.size();
        if (name.compare(start, end - start, "..") == 0 && end - start == 2)
            return true;
        start = end + 1;
    }
    return false;
}

bool scriptName(AMX* amx, cell address, std::string& full)
{
    // An unreadable address and an empty name both end here as false, before any folder is looked
    // up.
    bool ok = false;
    const std::string name = readBytes(amx, address, &ok);
    return ok && !name.empty() && amx_CompleteFileName(name, full);
}

// --- reading and writing characters ----------------------------------------------------------

// Bytes a UTF-8 value needs (the 6-byte form for everything above 0x3FFFFFF).
int utf8Put(ucell v, unsigned char* out)
{
    if (v < 0x80) {
        out[0] = static_cast<unsigned char>(v);
        return 1;
    }
    int n;
    if (v < 0x800)
        n = 2;
    else if (v < 0x10000)
        n = 3;
    else if (v < 0x200000)
        n = 4;
    else if (v < 0x4000000)
        n = 5;
    else
        n = 6;
    // Indexed by the number of bytes; the first two entries are never used. The loop below fills
    // the tail from the back, six bits at a time, and what is left of v goes into the lead byte.
    // For 0xE9, n is 2, the tail is 0x80 | 0x29 = 0xA9 and the lead is 0xC0 | 3 = 0xC3.
    static const unsigned char lead[] = {0, 0, 0xC0, 0xE0, 0xF0, 0xF8, 0xFC};
    for (int i = n - 1; i > 0; --i) {
        out[i] = static_cast<unsigned char>(0x80 | (v & 0x3F));
        v >>= 6;
    }
    out[0] = static_cast<unsigned char>(lead[n] | v);
    return n;
}

// Writes the characters; with UTF-8 on, values of 0x80 and above in their UTF-8 form.
cell putCells(FILE* f, const std::vector<ucell>& chars, bool utf8)
{
    cell count = 0;
    for (ucell c : chars) {
        unsigned char bytes[6];
        int n = 1;
        // The comparison is signed on purpose of the result: a negative cell such as -23 takes the
        // single-byte branch and is written as 0xE9, not as a six-byte form.
        if (utf8 && static_cast<cell>(c) >= 0x80)
            n = utf8Put(c, bytes);
        else
            bytes[0] = static_cast<unsigned char>(c);
        // The count returned is in characters, not bytes, and a character that was only partly
        // written is not counted.
        if (std::fwrite(bytes, 1, static_cast<std::size_t>(n), f) != static_cast<std::size_t>(n))
            break;
        ++count;
    }
    return count;
}

// One UTF-8 character after its first byte; false for a broken or overlong sequence.
bool utf8Rest(FILE* f, int first, ucell& value)
{
    // The run of high bits in the first byte gives the number of bytes that follow, and the bits
    // below it start the value. A continuation byte (0x80 to 0xBF) or 0xFE and 0xFF cannot start a
    // character.
    int extra;
    if ((first & 0xE0) == 0xC0)
        extra = 1, value = first & 0x1F;
    else if ((first & 0xF0) == 0xE0)
        extra = 2, value = first & 0x0F;
    else if ((first & 0xF8) == 0xF0)
        extra = 3, value = first & 0x07;
    else if ((first & 0xFC) == 0xF8)
        extra = 4, value = first & 0x03;
    else if ((first & 0xFE) == 0xFC)
        extra = 5, value = first & 0x01;
    else
        return false;
    // The smallest value that needs each length. 0xC0 0x80 decodes to 0, which is below 0x80, so
    // it is refused as overlong.
    static const ucell least[] = {0, 0x80, 0x800, 0x10000, 0x200000, 0x4000000};
    for (int i = 0; i < extra; ++i) {
        // The bytes read stay consumed when the sequence turns out broken, and value may be half
        // built. Callers have to seek back and ignore value.
        const int b = std::fgetc(f);
        if (b == EOF || (b & 0xC0) != 0x80)
            return false;
        value = (value << 6) | static_cast<ucell>(b & 0x3F);
    }
    if (value < least[extra] || (value >= 0xD800 && value <= 0xDFFF) || value == 0xFFFE || value == 0xFFFF)
        return false;
    return true;
}

// Reads one line of at most `room` characters; a line ends after "\n", or after a "\r" that no
// "\n" follows (the next character stays in the file).
enum class LineMode { Utf8, Bytes };
bool readLine(FILE* f, std::size_t room, LineMode mode, std::vector<ucell>& out)
{
    out.clear();
    while (out.size() < room) {
        const int b = std::fgetc(f);
        if (b == EOF)
            break;
        ucell c = static_cast<ucell>(b);
        if (mode == LineMode::Utf8 && b >= 0x80 && !utf8Rest(f, b, c))
            return false;
        out.push_back(c);
        if (c == '\n')
            break;
        // A "\r" at the very end of the room leaves its "\n" in the file. With "ab\r\n" and room
        // for 3, this call gives "ab\r" and the next one gives "\n" alone.
        if (c == '\r') {
            const int next = std::fgetc(f);
            if (next == '\n') {
                if (out.size() < room)
                    out.push_back('\n');
                else
                    std::ungetc(next, f);
            } else if (next != EOF) {
                std::ungetc(next, f);
            }
            break;
        }
    }
    return true;
}

// fgets_cell: UTF-8 first; a broken sequence rereads the whole line byte by byte.
void readCellLine(FILE* f, std::size_t room, std::vector<ucell>& out)
{
    // The position must be taken before the first attempt, which consumes bytes even when it
    // fails. On a stream that cannot seek, a broken sequence gives an empty line.
    const long start = std::ftell(f);
    if (readLine(f, room, LineMode::Utf8, out))
        return;
    if (start < 0 || std::fseek(f, start, SEEK_SET) != 0) {
        out.clear();
        return;
    }
    readLine(f, room, LineMode::Bytes, out);
}

// --- natives ------------------------------------------------------------------------------------

cell n_fopen(AMX* amx, const cell* params)
{
    if (!hasArgs(amx, params, 2))
        return 0;
    std::string full;
    static const char* const modes[] = {"rb", "wb", "r+b", "ab"};
    // Bit 0x8000 is dropped before the range check, so 0x8002 opens like 2. A negative mode stays
    // negative and is refused, which keeps the index into modes within its four entries.
    const cell mode = params[2] & ~0x8000;
    if (mode < 0 || mode > 3 || !scriptName(amx, params[1], full))
        return 0;
    FILE* f = std::fopen(full.c_str(), modes[mode]);
    // "r+b" needs an existing file. The second try creates one, and it comes second because "w+b"
    // would empty a file that is already there.
    if (!f && mode == 2)
        f = std::fopen(full.c_str(), "w+b");
    const cell handle = addHandle(f);
    if (!handle && f)
        std::fclose(f);
    return handle;
}

cell n_fclose(AMX* amx, const cell* params)
{
    FILE* f = argFile(amx, params, 1);
    if (!f)
        return 0;
    // The slot is cleared before the close and whatever its outcome, since the stream may not be
    // used after fclose even when that reports an error.
    g_files[static_cast<std::size_t>(params[1]) - 1] = nullptr;
    return std::fclose(f) == 0 ? 1 : 0;
}

cell n_fwrite(AMX* amx, const cell* params)
{
    FILE* f = argFile(amx, params, 2);
    Text t;
    if (!f || !readString(amx, params[2], t) || t.chars.empty())
        return 0;
    // Unpacked text is written as UTF-8 and gives the number of characters. Packed text goes out
    // byte for byte, and the result is the one of fputs, which is not a count.
    if (!t.packed)
        return putCells(f, t.chars, true);
    std::string bytes(t.chars.begin(), t.chars.end());
    return std::fputs(bytes.c_str(), f);
}

cell n_fread(AMX* amx, const cell* params)
{
    FILE* f = argFile(amx, params, 4);
    if (!f || params[3] <= 0)
        return 0;
    const std::size_t size = static_cast<std::size_t>(params[3]);
    const bool packed = params[4] != 0;
    // The destination is checked before anything is read, so a bad address does not move the file
    // position.
    if (!address(amx, params[2])) {
        amx_RaiseError(amx, AMX_ERROR_NATIVE);
        return 0;
    }
    const long start = std::ftell(f);
    std::vector<ucell> line;
    // One place is kept for the terminator: a packed buffer of 8 cells takes 31 characters, an
    // unpacked one 7.
    if (packed)
        readLine(f, 4 * size - 1, LineMode::Bytes, line);
    else
        readCellLine(f, size - 1, line);
    if (!writeString(amx, params[2], line.data(), line.size(), packed)) {
        if (start >= 0)
            std::fseek(f, start, SEEK_SET); // the line stays for a read that has room
        amx_RaiseError(amx, AMX_ERROR_NATIVE);
        return 0;
    }
    return static_cast<cell>(line.size());
}

cell n_fputchar(AMX* amx, const cell* params)
{
    FILE* f = argFile(amx, params, 3);
    if (!f)
        return 0;
    putCells(f, {static_cast<ucell>(params[2])}, params[3] != 0);
    return 1;
}

cell n_fgetchar(AMX* amx, const cell* params)
{
    FILE* f = argFile(amx, params, 3);
    if (!f)
        return -1;
    const int b = std::fgetc(f);
    if (b == EOF)
        return -1;
    // Values below 0x80 are the same in both modes, so only higher bytes need decoding.
    if (params[3] == 0 || b < 0x80)
        return b;
    // Taken after the first byte, so that going back here skips that byte and the next read starts
    // with the one behind it. For 0xC3 0xA9 the result is 0xE9; for 0xC3 0x41 it is 0xC3, and 0x41
    // is read next.
    const long after = std::ftell(f);
    ucell c = 0;
    if (utf8Rest(f, b, c))
        return static_cast<cell>(c);
    if (after >= 0)
        std::fseek(f, after, SEEK_SET); // an invalid sequence: the first byte alone
    return b;
}

cell n_fblockwrite(AMX* amx, const cell* params)
{
    FILE* f = argFile(amx, params, 3);
    const cell count = hasArgs(amx, params, 3) ? params[3] : 0;
    if (!f || count <= 0)
        return 0;
    // The whole range of count cells is asked for at once, so a range that does not fit is refused
    // before the first byte is written.
    const cell* p = block(amx, params[2], count);
    if (!p)
        return 0;
    cell written = 0;
    for (; written < count; ++written) {
        const ucell v = static_cast<ucell>(load(p, static_cast<std::size_t>(written)));
        // The low byte goes first whatever the host's byte order: 0x01020304 is stored as 04 03 02
        // 01. n_fblockread puts the cells together in the same order.
        const unsigned char bytes[4] = {static_cast<unsigned char>(v), static_cast<unsigned char>(v >> 8),
                                        static_cast<unsigned char>(v >> 16), static_cast<unsigned char>(v >> 24)};
        if (std::fwrite(bytes, 1, 4, f) != 4)
            break;
    }
    return written;
}

cell n_fblockread(AMX* amx, const cell* params)
{
    FILE* f = argFile(amx, params, 3);
    const cell count = hasArgs(amx, params, 3) ? params[3] : 0;
    if (!f || count <= 0)
        return 0;
    cell* p = block(amx, params[2], count);
    if (!p)
        return 0;
    cell read = 0;
    for (; read < count; ++read) {
        unsigned char bytes[4];
        // A tail shorter than four bytes is consumed but not stored. From a file of 10 bytes, a
        // request for 3 cells fills 2 and returns 2.
        if (std::fread(bytes, 1, 4, f) != 4)
            break;
        store(p, static_cast<std::size_t>(read),
              static_cast<cell>(bytes[0] | (bytes[1] << 8) | (bytes[2] << 16) | (static_cast<ucell>(bytes[3]) << 24)));
    }
    return read;
}

cell n_ftemp(AMX*, const cell*)
{
    // The temporary file has no name a script could pass to the other natives, and it disappears
    // when its handle is closed.
    FILE* f = std::tmpfile();
    const cell handle = addHandle(f);
    if (!handle && f)
        std::fclose(f);
    return handle;
}

cell n_fseek(AMX* amx, const cell* params)
{
    FILE* f = argFile(amx, params, 3);
    if (!f)
        return -1;
    int whence;
    switch (params[3]) {
    case 0: whence = SEEK_SET; break;
    case 1: whence = SEEK_CUR; break;
    case 2: whence = SEEK_END; break;
    default: return -1; // not a seek: no success to report
    }
    return std::fseek(f, params[2], whence);
}

cell n_flength(AMX* amx, const cell* params)
{
    FILE* f = argFile(amx, params, 1);
    if (!f)
        return 0;
    const int fd = fileno(f);
    // The length is found by moving the descriptor to the end. The old offset is put back because
    // the stream goes on reading and writing from it.
    const off_t here = lseek(fd, 0, SEEK_CUR);
    const off_t end = lseek(fd, 0, SEEK_END);
    if (here >= 0)
        lseek(fd, here, SEEK_SET);
    return end < 0 ? 0 : static_cast<cell>(end);
}

cell n_fexist(AMX* amx, const cell* params)
{
    std::string full;
    if (!hasArgs(amx, params, 1) || !scriptName(amx, params[1], full))
        return 0;
    // This asks only whether the name exists, not whether it can be read, so a folder counts too.
    return access(full.c_str(), F_OK) == 0 ? 1 : 0;
}

cell n_fremove(AMX* amx, const cell* params)
{
    std::string full;
    if (!hasArgs(amx, params, 1) || !scriptName(amx, params[1], full))
        return 0;
    return std::remove(full.c_str()) == 0 ? 1 : 0;
}

} // namespace

bool amx_CompleteFileName(const std::string& scriptName, std::string& full)
{
    const char* folderText = folderVariable();
    if (!folderText)
        return false;
    std::string folder = folderText;
    // An empty folder would make the path start at "/", so it is refused. The extra 1 is the slash
    // that may be added below.
    if (folder.empty() || folder.size() + 1 >= kMaxName)
        return false;
    if (folder.back() != '/')
        folder += '/';

    std::string name = scriptName;
    const std::size_t colon = name.rfind(':');
    if (colon != std::string::npos) {
        name.erase(0, colon + 1);
        const std::size_t bar = name.find('|');
        if (bar != std::string::npos)
            name.erase(0, bar + 1);
        name.erase(0, name.find_first_not_of('/') == std::string::npos ? name.size() : name.find_first_not_of('/'));
    }
    // A name that starts with two slashes loses its first component as well: "//host/a/b.txt"
    // becomes "a/b.txt". If no slash follows that component, nothing is left and the name is
    // refused below.
    if (name.compare(0, 2, "//") == 0) {
        const std::size_t next = name.find('/', 2);
        name.erase(0, next == std::string::npos ? name.size() : next + 1);
    } else if (!name.empty() && name[0] == '/') {
        name.erase(0, 1);
    }
    // Nothing that climbs out or starts again from the root.
    if (name.empty() || name[0] == '/' || name.find("./") != std::string::npos || hasDotDotComponent(name))
        return false;
    if (folder.size() + name.size() >= kMaxName)
        return false;
    // The output is set only on success, so a refused name leaves the caller's string as it was.
    full = folder + name;
    return true;
}

// The null pair must stay last: registration passes -1 in place of a count and relies on it to
// find the end.
const AMXNativeBinding file_Natives[] = {
    {"fopen", n_fopen},       {"fclose", n_fclose},         {"fwrite", n_fwrite},
    {"fread", n_fread},       {"fputchar", n_fputchar},     {"fgetchar", n_fgetchar},
    {"fblockwrite", n_fblockwrite}, {"fblockread", n_fblockread}, {"ftemp", n_ftemp},
    {"fseek", n_fseek},       {"fexist", n_fexist},         {"flength", n_flength},
    {"fremove", n_fremove},   {nullptr, nullptr},
};

int amx_FileModuleInit(AMX* amx) { return amx_Register(amx, file_Natives, -1); }

int amx_FileModuleCleanup() { return 0; }
