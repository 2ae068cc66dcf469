// File natives confined to the AMXFILE folder: name reduction, handles, lines, characters and
// blocks.

#include "NativeTestSupport.h"
#include "server/amx/amxfile.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>

namespace {

// Drives the script file natives from outside and checks both the cells they return and the bytes
// left on disk. A script passes a file name as an address in its own memory; the name is reduced
// and joined to a folder taken from environment variables, and an accepted open yields a nonzero
// handle that later calls pass back. Tests with files run in a fresh temporary folder, which
// AMXFILE must name before a native can open anything. Results such as 0 or -1 report failure,
// while a refused line destination raises an error in the machine.
const std::vector<std::string> kFile = {"fopen",      "fclose",      "fwrite", "fread", "fputchar",
                                        "fgetchar",   "fblockwrite", "fblockread", "ftemp", "fseek",
                                        "fexist",     "flength",     "fremove"};
// The variables are cleared together, so a value inherited from the developer's shell cannot
// supply a folder the test did not choose.
const char* const kFolderVariables[] = {"AMXFILE", "tmp", "temp", "tmpdir", "TMP", "TEMP", "TMPDIR"};

// Saves the folder variables and restores them afterwards.
struct Environment {
    // A variable missing here was unset at the start and stays unset after the restore; one that
    // was set but empty is kept as an empty value.
    std::map<std::string, std::string> saved;
    Environment()
    {
        // The value is copied into a string because the pointer from getenv may stop being valid
        // once setenv or unsetenv runs.
        for (const char* v : kFolderVariables)
            if (const char* value = std::getenv(v))
                saved[v] = value;
    }
    ~Environment()
    {
        // Clearing comes first so that variables a test introduced disappear, even when there is
        // nothing saved to put back for them.
        for (const char* v : kFolderVariables)
            unsetenv(v);
        for (const auto& [k, v] : saved)
            setenv(k.c_str(), v.c_str(), 1);
    }
    // Leaves one variable set, or none when name is null. With a name given, value must not be
    // null, since setenv needs a string.
    void only(const char* name, const char* value)
    {
        for (const char* v : kFolderVariables)
            unsetenv(v);
        if (name)
            setenv(name, value, 1);
    }
};

TEST(FileNames, ReductionAndConfinement)
{
    Environment env;
    env.only("AMXFILE", "/data/bot");
    // A drive-like prefix, a leading slash and the server part of a double-slash path are dropped,
    // then the rest is joined to the folder: "c:/dir/log.txt" gives "/data/bot/dir/log.txt". Dot
    // components are refused rather than resolved, and so is a name still starting with a slash
    // after the server part.
    struct Case {
        const char* name;
        const char* full; // null: refused
    } cases[] = {
        {"log.txt", "/data/bot/log.txt"},
        {"/log.txt", "/data/bot/log.txt"},
        {"x:log.txt", "/data/bot/log.txt"},
        {"c:/dir/log.txt", "/data/bot/dir/log.txt"},
        {"x:a|/b.txt", "/data/bot/b.txt"},
        {"//server/share/log.txt", "/data/bot/share/log.txt"},
        {"sub/log.txt", "/data/bot/sub/log.txt"},
        {"../x", nullptr},
        {"a/./b", nullptr},
        {"x./y", nullptr},
        {"..", nullptr},
        {"a/..", nullptr},
        {"x:..", nullptr},
        {"//server//etc/passwd", nullptr},
        {"", nullptr},
        {"/", nullptr},
    };
    for (const Case& c : cases) {
        std::string full;
        const bool ok = amx_CompleteFileName(c.name, full);
        EXPECT_EQ(ok, c.full != nullptr) << c.name;
        // The path is compared only when one was both produced and expected; comparing a string
        // with a null pointer would be undefined.
        if (ok && c.full) {
            EXPECT_EQ(full, c.full) << c.name;
        }
    }
    std::string full;
    // A folder that already ends in a slash must not gain a second one.
    env.only("AMXFILE", "/data/bot/");
    EXPECT_TRUE(amx_CompleteFileName("a", full));
    EXPECT_EQ(full, "/data/bot/a");
    // The folder's 10 characters plus 4090 make a path of 4100, which is refused rather than cut
    // short.
    EXPECT_FALSE(amx_CompleteFileName(std::string(4090, 'a'), full));
    // With AMXFILE unset, a temporary-folder variable takes its place.
    env.only("TMPDIR", "/var/t");
    EXPECT_TRUE(amx_CompleteFileName("a", full));
    EXPECT_EQ(full, "/var/t/a");
    env.only("AMXFILE", "");
    EXPECT_FALSE(amx_CompleteFileName("a", full));
    env.only(nullptr, nullptr);
    EXPECT_FALSE(amx_CompleteFileName("a", full));
}

// env comes first among the members, so the variables are saved before anything changes them and
// restored last, after the machine has been destroyed.
struct FileNatives : ::testing::Test {
    Environment env;
    std::filesystem::path dir;
    NativeMachine m{kFile};
    void SetUp() override
    {
        // This has to be a writable array: mkdtemp replaces the X characters in place with the
        // name of the folder it created.
        char pattern[] = "/tmp/amxfile-XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        dir = pattern;
        env.only("AMXFILE", pattern);
        ASSERT_EQ(m.initError(), 0);
        ASSERT_EQ(amx_FileModuleInit(m.amx()), 0);
    }
    void TearDown() override { std::filesystem::remove_all(dir); }

    // Writes straight to disk without the natives. The temporary stream closes at the end of the
    // statement, so the bytes are in place before the next native call.
    void writeFile(const std::string& name, const std::string& bytes)
    {
        std::ofstream(dir / name, std::ios::binary) << bytes;
    }
    std::string readFile(const std::string& name)
    {
        std::ifstream in(dir / name, std::ios::binary);
        return {std::istreambuf_iterator<char>(in), {}};
    }
    // Leaves the name at address 900, so a later fexist or fremove given 900 acts on the name
    // opened last.
    cell open(const std::string& name, cell mode)
    {
        m.put(900, name);
        return m.value("fopen", {900, mode});
    }
};

TEST_F(FileNatives, OpenModesAndHandles)
{
    EXPECT_EQ(open("missing.txt", 0), 0);
    EXPECT_EQ(open("x.txt", 4), 0);
    EXPECT_EQ(open("", 1), 0);
    EXPECT_EQ(open("../escape.txt", 1), 0);
    // "../escape.txt" would land beside the temporary folder, so that is where a stray file is
    // looked for.
    EXPECT_FALSE(std::filesystem::exists(dir.parent_path() / "escape.txt"));

    const cell h = open("new.txt", 2); // read and write creates a missing file
    ASSERT_NE(h, 0);
    EXPECT_TRUE(std::filesystem::exists(dir / "new.txt"));
    m.put(0, "abc", true);
    EXPECT_GT(m.value("fwrite", {h, 0}), 0);
    EXPECT_EQ(m.value("fclose", {h}), 1);
    EXPECT_EQ(readFile("new.txt"), "abc");

    // A closed or made-up handle opens nothing and reports failure.
    for (cell forged : {h, 0, -1, 77, 0x7FFFFFFF}) {
        // Failure is -1 for fgetchar and fseek, where 0 is a valid character or a successful seek;
        // the other natives here report 0.
        EXPECT_EQ(m.value("fclose", {forged}), 0);
        EXPECT_EQ(m.value("fwrite", {forged, 0}), 0);
        EXPECT_EQ(m.value("fgetchar", {forged, 0, 0}), -1);
        EXPECT_EQ(m.value("fseek", {forged, 0, 0}), -1);
        EXPECT_EQ(m.value("flength", {forged}), 0);
        EXPECT_EQ(m.value("fblockread", {forged, 0, 1}), 0);
    }

    const cell a = open("new.txt", 0x8003); // append, the 0x8000 bit ignored
    ASSERT_NE(a, 0);
    m.put(0, "d\xE9");
    EXPECT_EQ(m.value("fwrite", {a, 0}), 2); // unpacked: characters, as UTF-8
    m.value("fclose", {a});
    // The three old bytes stay. Character 0xE9 becomes the two bytes C3 A9, so two characters add
    // three bytes.
    EXPECT_EQ(readFile("new.txt"), "abcd\xC3\xA9");

    EXPECT_EQ(m.value("fexist", {900}), 1);
    m.put(900, "new.txt");
    EXPECT_EQ(m.value("fexist", {900}), 1);
    EXPECT_EQ(m.value("fremove", {900}), 1);
    EXPECT_EQ(m.value("fexist", {900}), 0);
    EXPECT_EQ(m.value("fremove", {900}), 0);
}

TEST_F(FileNatives, NoFolderNoFiles)
{
    writeFile("a.txt", "x");
    // The folder was set while the module was initialised, so clearing it now shows that the
    // natives look it up per call.
    env.only(nullptr, nullptr);
    EXPECT_EQ(open("a.txt", 0), 0);
    EXPECT_EQ(m.value("fexist", {900}), 0);
    EXPECT_EQ(m.value("fremove", {900}), 0);
    EXPECT_TRUE(std::filesystem::exists(dir / "a.txt"));
}

TEST_F(FileNatives, ReadingLines)
{
    struct Case {
        std::string bytes;
        bool packed;
        // Counted in cells, with room kept for the terminator: 4 unpacked cells hold 3 characters,
        // and 2 packed cells hold 8 bytes less one, or 7 characters.
        cell size;
        std::vector<std::vector<ucell>> lines; // characters of each successive fread
    } cases[] = {
        {"\xC3\xA9\n", false, 10, {{0xE9, '\n'}}},
        {"\xE9\n", false, 10, {{0xE9, '\n'}}},                 // byte fallback
        {"\xC3\xA9\xE9\n", false, 10, {{0xC3, 0xA9, 0xE9, '\n'}}}, // the whole line by bytes
        {"\xC0\x80\n", false, 10, {{0xC0, 0x80, '\n'}}},         // overlong
        {"ab\rxy\n", false, 10, {{'a', 'b', '\r'}, {'x', 'y', '\n'}}},
        {"ab\rxy\n", true, 10, {{'a', 'b', '\r'}, {'x', 'y', '\n'}}},
        {"ab\r\ncd", false, 10, {{'a', 'b', '\r', '\n'}, {'c', 'd'}}},
        {"abcdef\n", false, 4, {{'a', 'b', 'c'}, {'d', 'e', 'f'}, {'\n'}}},
        {"abcdefgh\n", true, 2, {{'a', 'b', 'c', 'd', 'e', 'f', 'g'}, {'h', '\n'}}},
        {"", false, 10, {{}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.bytes);
        writeFile("r.txt", c.bytes);
        const cell h = open("r.txt", 0);
        ASSERT_NE(h, 0);
        // The reads share one handle, so what did not fit in one read must be the start of the
        // next. A carriage return ends a line by itself but stays together with a line feed that
        // follows it.
        for (const auto& line : c.lines) {
            EXPECT_EQ(m.value("fread", {h, 0, c.size, c.packed ? 1 : 0}), static_cast<cell>(line.size()));
            std::string expected;
            for (ucell ch : line)
                expected += static_cast<char>(ch);
            EXPECT_EQ(m.str(0), expected);
            // An unpacked cell must hold the plain character value: 0xE9, not the sign-extended
            // 0xFFFFFFE9 that a signed char would give.
            if (!c.packed && !line.empty()) {
                EXPECT_EQ(static_cast<ucell>(m.cellAt(0)), line[0]);
            }
        }
        m.value("fclose", {h});
    }
}

TEST_F(FileNatives, ReadIntoARefusedDestinationRaisesAndKeepsTheLine)
{
    writeFile("r.txt", "hello world\n");
    const cell h = open("r.txt", 0);
    // A size of 100 starting at the last cell would run past the script's memory. The check must
    // come before the line is consumed, or the successful read below would not get all 12
    // characters.
    EXPECT_EQ(m.call("fread", {h, m.lastCell(), 100, 0}), AMX_ERROR_NATIVE);
    EXPECT_EQ(m.call("fread", {h, -4, 100, 0}), AMX_ERROR_NATIVE);
    EXPECT_EQ(m.value("fread", {h, 0, 100, 0}), 12);
    EXPECT_EQ(m.str(0), "hello world\n");
    EXPECT_EQ(m.value("fread", {h, 0, 0, 0}), 0);
    m.value("fclose", {h});
}

TEST_F(FileNatives, Characters)
{
    const cell h = open("c.txt", 1);
    EXPECT_EQ(m.value("fputchar", {h, 0xE9, 1}), 1);
    // Without the UTF-8 flag only the low byte is written, so 0x1E9 becomes E9.
    EXPECT_EQ(m.value("fputchar", {h, 0x1E9, 0}), 1);
    EXPECT_EQ(m.value("fputchar", {h, 0x20AC, 1}), 1);
    m.value("fclose", {h});
    EXPECT_EQ(readFile("c.txt"), "\xC3\xA9\xE9\xE2\x82\xAC");
    const cell r = open("c.txt", 0);
    EXPECT_EQ(m.value("fgetchar", {r, 0, 1}), 0xE9);
    EXPECT_EQ(m.value("fgetchar", {r, 0, 1}), 0xE9); // invalid alone: one byte
    // The lone E9 looks like the start of a three-byte sequence, but E2 cannot continue it.
    // Reading E2 next shows that the bytes examined ahead were not lost.
    EXPECT_EQ(m.value("fgetchar", {r, 0, 0}), 0xE2);
    EXPECT_EQ(m.value("fgetchar", {r, 0, 0}), 0x82);
    EXPECT_EQ(m.value("fgetchar", {r, 0, 0}), 0xAC);
    EXPECT_EQ(m.value("fgetchar", {r, 0, 1}), -1);
    m.value("fclose", {r});
}

TEST_F(FileNatives, BlocksSeekAndLength)
{
    const cell h = m.value("ftemp", {});
    ASSERT_NE(h, 0);
    // In little-endian order these cells are the bytes 01 02 03 04 FE FF FF FF, which the
    // single-byte reads below rely on.
    m.putCells(0, {0x04030201, -2});
    EXPECT_EQ(m.value("fblockwrite", {h, 0, 2}), 2);
    // Written bytes may still sit in a C stream buffer; flushing makes them part of the file
    // before its length is asked for.
    std::fflush(nullptr);
    EXPECT_EQ(m.value("flength", {h}), 8);
    EXPECT_EQ(m.value("fseek", {h, 0, 0}), 0);
    // Three cells are requested but the file holds two, so the 7 in the third must survive and the
    // result counts whole cells read.
    m.putCells(16, {0, 0, 7});
    EXPECT_EQ(m.value("fblockread", {h, 16, 3}), 2);
    EXPECT_EQ(m.cellAt(16), 0x04030201);
    EXPECT_EQ(m.cellAt(20), -2);
    EXPECT_EQ(m.cellAt(24), 7);
    EXPECT_EQ(m.value("fseek", {h, 1, 0}), 0);
    EXPECT_EQ(m.value("fgetchar", {h, 0, 0}), 2);
    // One byte before the end is the last byte of -2. It must come back as 0xFF, distinct from the
    // -1 that means end of file.
    EXPECT_EQ(m.value("fseek", {h, -1, 2}), 0);
    EXPECT_EQ(m.value("fgetchar", {h, 0, 0}), 0xFF);
    EXPECT_EQ(m.value("fseek", {h, 0, 3}), -1); // not a seek
    EXPECT_EQ(m.value("fseek", {h, -100, 0}), -1);

    // Blocks that would leave the script's memory touch nothing.
    const cell last = m.lastCell();
    // Rewinding leaves data available to read, so a result of 0 comes from the refused destination
    // and not from the end of the file.
    m.value("fseek", {h, 0, 0});
    m.putCells(last, {55});
    EXPECT_EQ(m.value("fblockread", {h, last, 2}), 0);
    EXPECT_EQ(m.cellAt(last), 55);
    EXPECT_EQ(m.value("fblockread", {h, 0, 100000}), 0);
    EXPECT_EQ(m.value("fblockwrite", {h, last, 2}), 0);
    EXPECT_EQ(m.value("fblockwrite", {h, -4, 1}), 0);
    EXPECT_EQ(m.value("fblockwrite", {h, 0}), 0); // count missing
    m.value("fclose", {h});
}

} // namespace
