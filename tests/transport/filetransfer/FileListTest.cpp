/*
 * Exercises a file list from three sides: as a container, as a message in a bit stream, and as a
 * mirror of a folder on disk. Small helpers build entries and turn lists into sorted names, so the
 * tests compare whole results without depending on entry order. An entry's data may be file
 * contents, a 20-byte digest, a digest followed by contents, or nothing, while its file length is
 * stored separately; many expected numbers follow from that split. The disk tests work in
 * temporary folders and compare full listings, so a stray file or folder fails them as surely as a
 * missing one. The path helpers are also tested directly, because writing, removal and the
 * directory download must agree on which names are acceptable.
 */
#include "FileTransferHarness.h"
#include "transport/BitStream.h"
#include "transport/CSHA1.h"
#include "transport/StringCompressor.h"
#include "transport/filetransfer/DDTCallback.h"
#include "transport/filetransfer/DirectorySearch.h"
#include "transport/filetransfer/FileList.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <string>
#include <vector>

using namespace Net;

namespace {

// Returns the raw 20 digest bytes, not hex text. The length is given explicitly because a digest
// may contain zero bytes, which would cut a string built from a plain pointer.
std::string digestOf(const std::string& text)
{
    CSHA1 sha;
    sha.Update(reinterpret_cast<const std::uint8_t*>(text.data()), text.size());
    sha.Final();
    return std::string(reinterpret_cast<const char*>(sha.GetDigest()), 20);
}

// Sorts the names so that neither the order of a directory walk nor the moves made by AddFile
// affect a comparison. Expected vectors must therefore be written in byte order, where '.' sorts
// before letters.
std::vector<std::string> names(const FileList& list)
{
    std::vector<std::string> out;
    for (unsigned i = 0; i < list.fileList.Size(); ++i)
        out.push_back(list.fileList[i].filename);
    std::sort(out.begin(), out.end());
    return out;
}

// The match is exact, including case, unlike the name comparison in GetDelta. The result points
// into the list itself, so it must not be kept across changes to the list, and it is null when
// nothing matches.
const FileListEntry* find(const FileList& list, const std::string& name)
{
    for (unsigned i = 0; i < list.fileList.Size(); ++i)
        if (name == list.fileList[i].filename)
            return &list.fileList[i];
    return nullptr;
}

// Takes the file length apart from the data, so a test can store a 20-byte digest for a 1-byte
// file or make the two lengths disagree on purpose. The context is fixed at 0.
void addText(FileList& list, const char* name, const std::string& data, std::uint32_t fileLength)
{
    list.AddFile(name, data.data(), static_cast<std::uint32_t>(data.size()), fileLength, 0);
}

} // namespace

TEST(FileList, AddFileKeepsAnIdenticalEntryAndMovesAChangedOneToTheEnd)
{
    FileList list;
    addText(list, "a.txt", "one", 3);
    addText(list, "b.txt", "two", 3);
    addText(list, "a.txt", "one", 3);
    ASSERT_EQ(list.fileList.Size(), 2u);
    EXPECT_STREQ(list.fileList[0].filename, "a.txt");

    // Same name and lengths but other bytes: the old entry goes and the new one is appended, so
    // b.txt slides to index 0 and a.txt lands at index 1. The count stays 2.
    addText(list, "a.txt", "uno", 3);
    ASSERT_EQ(list.fileList.Size(), 2u);
    EXPECT_STREQ(list.fileList[1].filename, "a.txt");
    EXPECT_EQ(std::string(list.fileList[1].data, 3), "uno");
    // A null name is ignored and leaves the list unchanged.
    list.AddFile(nullptr, "x", 1, 1, 0);
    EXPECT_EQ(list.fileList.Size(), 2u);
}

// The four entries cover the combinations the wire form must tell apart: equal lengths, a digest
// whose length differs from the file's, an empty file, and a file of 99 bytes listed without its
// data. The last two also carry non-zero contexts, which must survive the trip.
TEST(FileList, SerializeRoundTripsEveryShapeOfEntry)
{
    FileList list;
    addText(list, "same.txt", "12345", 5);       // file length equals data length
    addText(list, "digest.txt", digestOf("x"), 1); // 20 bytes of digest for a 1-byte file
    list.AddFile("empty.txt", nullptr, 0, 0, 7);
    list.AddFile("nodata.txt", nullptr, 0, 99, 3);
    BitStream stream;
    list.Serialize(&stream);

    FileList copy;
    ASSERT_TRUE(copy.Deserialize(&stream));
    ASSERT_EQ(copy.fileList.Size(), 4u);
    for (unsigned i = 0; i < 4; ++i) {
        const FileListEntry& a = list.fileList[i];
        const FileListEntry& b = copy.fileList[i];
        EXPECT_STREQ(a.filename, b.filename);
        EXPECT_EQ(a.dataLength, b.dataLength);
        EXPECT_EQ(a.fileLength, b.fileLength);
        EXPECT_EQ(a.context, b.context);
        // Data may be null when the length is 0, so an empty literal stands in for it before a
        // string is built.
        EXPECT_EQ(std::string(a.data ? a.data : "", a.dataLength), std::string(b.data ? b.data : "", b.dataLength));
    }
}

// Name, data length and data bytes take the same space in both streams, so the extra bits in the
// second can only come from the file length, which is written out when it differs from the data
// length.
TEST(FileList, AnEntryWhoseLengthsAgreeCarriesOnlyTheSameLengthBit)
{
    FileList same;
    addText(same, "f.txt", "abc", 3);
    FileList differ;
    addText(differ, "f.txt", "abc", 4);
    BitStream a, b;
    same.Serialize(&a);
    differ.Serialize(&b);
    EXPECT_GT(b.GetUsedBitCount(), a.GetUsedBitCount());
}

TEST(FileList, DeserializeRefusesTooManyEntriesWithoutClearingTheList)
{
    FileList list;
    addText(list, "kept.txt", "k", 1);
    BitStream stream;
    stream.WritePacked(std::uint32_t{10001});
    EXPECT_FALSE(list.Deserialize(&stream));
    EXPECT_EQ(names(list), std::vector<std::string>{"kept.txt"});
}

// Writes the wire form by hand: the entry count, then for each entry the context, the compressed
// name, a bit saying that data follows, the data length, the bytes, and a bit saying that the file
// length is the same. Reading fails in the second entry, yet the first stays in the list, so a
// false result does not mean an empty list.
TEST(FileList, DeserializeStopsAtAnOversizedDataLengthKeepingEarlierEntries)
{
    FileList list; // also keeps the string compressor alive
    BitStream hostile;
    hostile.WritePacked(std::uint32_t{2});
    for (const char* name : {"first.txt", "second.txt"}) {
        hostile.WritePacked(std::uint8_t{0});
        StringCompressor::Instance()->EncodeString(name, 512, &hostile, 0);
        hostile.Write(true);
        if (std::string(name) == "first.txt") {
            hostile.WritePacked(std::uint32_t{1});
            hostile.Write("1", 1);
            hostile.Write(true);
        } else {
            // Writing stops right after the length, since reading has to give up here and never
            // gets to the bytes.
            hostile.WritePacked(std::uint32_t{200000001});
        }
    }
    EXPECT_FALSE(list.Deserialize(&hostile));
    EXPECT_EQ(names(list), std::vector<std::string>{"first.txt"});
}

TEST(FileList, DeserializeRefusesADataLengthBeyondTheBytesLeft)
{
    FileList source;
    addText(source, "f.txt", std::string(100, 'x'), 100);
    BitStream stream;
    source.Serialize(&stream);
    // Cut the message short: the length claims 100 bytes but 10 are left.
    BitStream cut(stream.GetBuffer(), static_cast<unsigned>(stream.GetByteCount() - 90), false);
    // The count of 1 is acceptable, so the old contents are cleared before the entry itself fails.
    // That is why old.txt is gone as well, unlike in the case of too many entries, where the list
    // is untouched.
    FileList list;
    addText(list, "old.txt", "o", 1);
    EXPECT_FALSE(list.Deserialize(&cut));
    EXPECT_EQ(list.fileList.Size(), 0u);
}

// Files without a dot in their name are left out, while a name starting with a dot is listed.
// Names are relative to the root and use forward slashes.
TEST(FileList, AddDirectoryWalksTheTreeWithLengthsAndDigests)
{
    TempFolder root;
    root.write("top.txt", "hello");
    root.write("README", "no dot, not listed");
    root.write("sub/one.bin", "1");
    root.write("sub/deeper/two.dat", "22");
    root.write("sub/deeper/.hidden.cfg", "h");
    root.write("sub/empty.txt", "");

    FileList both;
    ASSERT_TRUE(both.AddDirectory(root.str().c_str(), nullptr, true, true, true, 4));
    EXPECT_EQ(names(both), (std::vector<std::string>{"sub/deeper/.hidden.cfg", "sub/deeper/two.dat", "sub/empty.txt",
                                                     "sub/one.bin", "top.txt"}));
    const FileListEntry* top = find(both, "top.txt");
    ASSERT_TRUE(top);
    EXPECT_EQ(top->fileLength, 5u);
    // With both digest and contents requested, the digest comes first: 20 + 5 = 25 bytes, so the
    // contents start at offset 20. The file length still gives only the 5 bytes on disk.
    EXPECT_EQ(top->dataLength, 25u);
    EXPECT_EQ(std::string(top->data, 20), digestOf("hello"));
    EXPECT_EQ(std::string(top->data + 20, 5), "hello");
    EXPECT_EQ(top->context, 4);

    struct Mode {
        bool hash, data;
        std::uint32_t expectedLength;
    };
    // The two flags choose what the data holds, giving 20, 5 or 0 bytes, but the file length stays
    // 5 in each mode. An empty subfolder is accepted here and starts at the root, as null does
    // above.
    for (Mode mode : {Mode{true, false, 20}, Mode{false, true, 5}, Mode{false, false, 0}}) {
        FileList list;
        ASSERT_TRUE(list.AddDirectory(root.str().c_str(), "", mode.hash, mode.data, true, 0));
        ASSERT_TRUE(find(list, "top.txt"));
        EXPECT_EQ(find(list, "top.txt")->dataLength, mode.expectedLength);
        EXPECT_EQ(find(list, "top.txt")->fileLength, 5u);
    }

    FileList flat;
    ASSERT_TRUE(flat.AddDirectory(root.str().c_str(), nullptr, false, false, false, 0));
    EXPECT_EQ(names(flat), std::vector<std::string>{"top.txt"});

    // Starting in a subfolder narrows the walk but does not shorten the names: they still begin
    // with sub/deeper/.
    FileList below;
    ASSERT_TRUE(below.AddDirectory(root.str().c_str(), "sub/deeper", false, false, true, 0));
    EXPECT_EQ(names(below), (std::vector<std::string>{"sub/deeper/.hidden.cfg", "sub/deeper/two.dat"}));

    FileList missing;
    EXPECT_FALSE(missing.AddDirectory(root.str().c_str(), "nothing-here", false, false, true, 0));
}

// The link loop.d leads from a back to the root, so following it would walk the same tree again
// and again. Both folder links have a dot in their names, so they are not left out merely for
// lacking one. A link to a file is listed like a file.
TEST(FileList, AddDirectoryDoesNotFollowLinksToFolders)
{
    TempFolder root;
    root.write("a/file.txt", "x");
    TempFolder outside;
    outside.write("secret.txt", "s");
    fs::create_directory_symlink("..", root.path / "a" / "loop.d");
    fs::create_directory_symlink(outside.path, root.path / "a" / "away.d");
    fs::create_symlink(root.path / "a" / "file.txt", root.path / "a" / "alias.txt");

    FileList list;
    ASSERT_TRUE(list.AddDirectory(root.str().c_str(), nullptr, false, false, true, 0));
    EXPECT_EQ(names(list), (std::vector<std::string>{"a/alias.txt", "a/file.txt"}));
}

// GetDelta collects the entries of the first list that the second lacks or holds with other
// contents. Names are compared without regard to case.
TEST(FileList, GetDeltaRules)
{
    const std::string digestA = digestOf("a"), digestB = digestOf("b");
    struct Row {
        const char* label;
        std::vector<std::pair<const char*, std::string>> mine;
        std::vector<std::pair<const char*, std::string>> theirs;
        // Restricts the comparison to entries below this folder; null and "" both take the whole
        // list. It matches whole folder names, so "sub" covers sub/y/z.txt but not subway/x.txt,
        // and a trailing separator makes no difference.
        const char* dirSubset;
        // The folder under which the other list keeps its copies. With the subset "sub" and this
        // set to "out/", sub/x.txt is looked up as out/x.txt: the subset prefix is dropped and
        // this one put in front. The separator is optional, and "" places the files at the top.
        const char* remoteSubdir;
        std::vector<std::string> expected;
    };
    const std::vector<Row> rows{
        {"missing file", {{"x.txt", digestA}}, {}, nullptr, nullptr, {"x.txt"}},
        {"identical file", {{"x.txt", digestA}}, {{"x.txt", digestA}}, nullptr, nullptr, {}},
        {"other digest", {{"x.txt", digestA}}, {{"x.txt", digestB}}, nullptr, nullptr, {"x.txt"}},
        {"case of the name", {{"Dir/X.txt", digestA}}, {{"dir/x.TXT", digestA}}, nullptr, nullptr, {}},
        {"subset", {{"sub/x.txt", digestA}, {"sub/y/z.txt", digestA}, {"subway/x.txt", digestA}, {"top.txt", digestA}},
         {}, "sub", nullptr, {"sub/x.txt", "sub/y/z.txt"}},
        {"subset with separator", {{"sub/x.txt", digestA}, {"subway/x.txt", digestA}}, {}, "sub/", nullptr,
         {"sub/x.txt"}},
        {"remote folder", {{"sub/x.txt", digestA}, {"sub/y.txt", digestA}}, {{"out/x.txt", digestA}}, "sub", "out/",
         {"sub/y.txt"}},
        {"remote folder, whole tree", {{"x.txt", digestA}, {"y.txt", digestA}}, {{"out/x.txt", digestA}}, "", "out",
         {"y.txt"}},
        {"subset into the top", {{"sub/x.txt", digestA}, {"sub/y.txt", digestA}}, {{"x.txt", digestA}}, "sub", "",
         {"sub/y.txt"}},
        {"name shorter than the remote prefix", {{"x", digestA}}, {{"ou", digestA}}, "", "outer", {"x"}},
    };
    for (const Row& row : rows) {
        FileList mine, theirs, delta;
        for (const auto& [name, data] : row.mine)
            addText(mine, name, data, 1);
        for (const auto& [name, data] : row.theirs)
            addText(theirs, name, data, 1);
        mine.GetDelta(&theirs, &delta, row.dirSubset, row.remoteSubdir);
        EXPECT_EQ(names(delta), row.expected) << row.label;
        // A delta says which files are needed, not what is in them, so its entries carry no data
        // even though the source entries hold digests.
        for (unsigned i = 0; i < delta.fileList.Size(); ++i)
            EXPECT_EQ(delta.fileList[i].dataLength, 0u) << row.label;
    }
}

TEST(FileList, GetDeltaOnLargeLists)
{
    // Ten thousand offered files (a tenth outside the folder asked for) against a request of as
    // many entries, in five kinds: missing, another digest, same file under a name in other case,
    // same file, another length. A later entry of a name that matches too never overrides the first.
    auto digest = [](unsigned i, char salt) {
        // Fills 20 bytes with the salt, then prints the number and its terminator over the front.
        // For 42 and 'a' that gives "42", a zero byte and seventeen 'a's, so a different number or
        // salt gives a different digest while the size stays 20.
        std::string d(20, salt);
        std::snprintf(d.data(), d.size(), "%u", i);
        return d;
    };
    // Lists are read from their wire form, as a request arrives: AddFile would compare every pair.
    struct Wire {
        void add(const std::string& name, const std::string& data, std::uint32_t fileLength)
        {
            ++count;
            entries.WritePacked(std::uint8_t{0});
            StringCompressor::Instance()->EncodeString(name.c_str(), 512, &entries, 0);
            entries.Write(true);
            entries.WritePacked(static_cast<std::uint32_t>(data.size()));
            entries.Write(data.data(), static_cast<unsigned>(data.size()));
            // This bit says that the file length is not the data length, 100 against 20 for
            // instance, so the file length has to follow.
            entries.Write(false);
            entries.WritePacked(fileLength);
        }
        // The count comes first on the wire but is known only after the last add, so entries are
        // gathered in their own stream and appended behind it. The append goes by bits because the
        // single-bit flags leave the stream off a byte boundary. A failed ASSERT here leaves only
        // this function, not the test.
        void readInto(FileList& list)
        {
            BitStream whole;
            whole.WritePacked(count);
            whole.AppendBits(entries.GetBuffer(), entries.GetUsedBitCount(), false);
            ASSERT_TRUE(list.Deserialize(&whole));
        }
        std::uint32_t count = 0;
        BitStream entries;
    };
    constexpr unsigned kFiles = 10000;
    FileList mine, theirs, delta; // first: they hold the string coder the wire form needs
    Wire mineWire, theirsWire;
    std::vector<std::string> expected;
    // Residues modulo 10 decide each outcome. 0 lies outside sub; 2, 7, 3 and 8 match the request;
    // 1 and 6 differ in digest, 4 and 9 in length, and 5 is missing. So 5000 of the 10000 files
    // are expected. The request also comes to exactly 10000 entries, as kind 0 adds none and kind
    // 3 adds two.
    for (unsigned i = 0; i < kFiles; ++i) {
        const std::string name = "sub/d" + std::to_string(i % 100) + "/f" + std::to_string(i) + ".txt";
        const std::string theirName = "out/d" + std::to_string(i % 100) + "/f" + std::to_string(i) + ".txt";
        mineWire.add(i % 10 == 0 ? "subway/" + std::to_string(i) + ".txt" : name, digest(i, 'a'), 100);
        switch (i % 5) {
        case 0:
            break;
        case 1:
            theirsWire.add(theirName, digest(i, 'b'), 100);
            break;
        case 2: {
            std::string upper = theirName;
            for (char& c : upper)
                c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
            theirsWire.add(upper, digest(i, 'a'), 100);
            break;
        }
        case 3:
            theirsWire.add(theirName, digest(i, 'a'), 100);
            theirsWire.add("OUT" + theirName.substr(3), digest(i, 'b'), 100);
            break;
        case 4:
            // The digest agrees, so the length of 101 against 100 is the only thing that marks
            // this file as changed.
            theirsWire.add(theirName, digest(i, 'a'), 101);
            break;
        }
        if (i % 10 != 0 && i % 5 != 2 && i % 5 != 3)
            expected.push_back(name);
    }
    mineWire.readInto(mine);
    theirsWire.readInto(theirs);
    mine.GetDelta(&theirs, &delta, "sub", "out/");
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(names(delta), expected);
    ASSERT_EQ(delta.fileList.Size(), expected.size());
    // The delta takes the file length from the offering list, so entries the request described as
    // 101 bytes long still say 100.
    for (unsigned i = 0; i < delta.fileList.Size(); ++i)
        EXPECT_EQ(delta.fileList[i].fileLength, 100u);
}

// An unchanged file is not listed. edited.txt keeps its length of 4, so only a digest can reveal
// the change, and that digest is stored. longer.txt already differs by length, 10 against 4, so
// its digest is stored only when always asked for. A vanished file is listed without data,
// whatever the flags.
TEST(FileList, ListChangedFilesRules)
{
    TempFolder root;
    root.write("same.txt", "same");
    root.write("edited.txt", "EDIT");
    root.write("longer.txt", "longer now");
    FileList known;
    addText(known, "same.txt", digestOf("same"), 4);
    addText(known, "edited.txt", digestOf("edit"), 4);
    addText(known, "longer.txt", digestOf("long"), 4);
    addText(known, "gone.txt", digestOf("gone"), 4);

    struct Row {
        bool alwaysWriteHash, neverWriteHash;
        std::vector<std::pair<std::string, std::uint32_t>> expected; // name, data length
    };
    const std::vector<Row> rows{
        {false, false, {{"edited.txt", 20}, {"gone.txt", 0}, {"longer.txt", 0}}},
        {false, true, {{"edited.txt", 0}, {"gone.txt", 0}, {"longer.txt", 0}}},
        {true, false, {{"edited.txt", 20}, {"gone.txt", 0}, {"longer.txt", 20}}},
    };
    for (const Row& row : rows) {
        FileList changed;
        known.ListChangedFiles(root.str().c_str(), &changed, row.alwaysWriteHash, row.neverWriteHash);
        std::vector<std::pair<std::string, std::uint32_t>> got;
        for (unsigned i = 0; i < changed.fileList.Size(); ++i)
            got.emplace_back(changed.fileList[i].filename, changed.fileList[i].dataLength);
        std::sort(got.begin(), got.end());
        EXPECT_EQ(got, row.expected) << row.alwaysWriteHash << row.neverWriteHash;
    }
    FileList changed;
    known.ListChangedFiles(root.str().c_str(), &changed, false, false);
    // The stored digest is that of the file now on disk, not the one in the known list.
    EXPECT_EQ(std::string(find(changed, "edited.txt")->data, 20), digestOf("EDIT"));
    EXPECT_EQ(find(changed, "longer.txt")->fileLength, 10u);
}

// The first call keeps the vanished file as an entry without data; the second drops it, because
// its last flag is set.
TEST(FileList, ReadDataFromDiskRefillsAndDropsVanishedFiles)
{
    TempFolder root;
    root.write("a.txt", "aaa");
    FileList list;
    list.AddFile("a.txt", nullptr, 0, 0, 0);
    list.AddFile("gone.txt", nullptr, 0, 5, 0);
    list.ReadDataFromDisk(root.str().c_str(), true, true, false);
    ASSERT_EQ(list.fileList.Size(), 2u);
    EXPECT_EQ(list.fileList[0].dataLength, 23u);
    EXPECT_EQ(std::string(list.fileList[0].data + 20, 3), "aaa");
    EXPECT_EQ(list.fileList[1].dataLength, 0u);

    // Here the flag for contents comes before the one for the digest, the reverse of AddDirectory.
    // With only the first set, the data starts directly with "aaa" instead of at offset 20.
    list.ReadDataFromDisk(root.str().c_str(), true, false, true);
    ASSERT_EQ(list.fileList.Size(), 1u);
    EXPECT_EQ(std::string(list.fileList[0].data, 3), "aaa");
}

TEST(FileList, WriteDataToDiskSkipsANameLeavingTheFolderAndGoesOn)
{
    TempFolder root;
    FileList list;
    addText(list, "a.txt", "a", 1);
    addText(list, "x/../b.txt", "b", 1);
    addText(list, "c.txt", "c", 1);
    EXPECT_FALSE(list.WriteDataToDisk((root.str() + "/").c_str()));
    EXPECT_EQ(root.listing(), (std::set<std::string>{"a.txt", "c.txt"}));
}

TEST(FilePaths, EveryWayToDiskRefusesTheSameNames)
{
    // The same names through the single-file writer, the list writer and remover, and the
    // directory download's handler: each is written by all of them or by none.
    struct Row {
        const char* name;
        const char* written; // below the folder; null when refused
    };
    const std::vector<Row> rows{
        {"/abs/y", nullptr},       {"\\abs\\y", nullptr},   {"..", nullptr},
        {"x/../y", nullptr},       {"../y", nullptr},         {"x\\..", nullptr},
        {"a..b", "a..b"},          {"ok", "ok"},              {"d..\\..e/f..txt", "d../..e/f..txt"},
        {"...", "..."},            {"./dot/x.txt", "dot/x.txt"},
    };
    TempFolder single, listed, delta;
    for (const Row& row : rows) {
        // Passes 3 bytes whatever the name's length. The shortest names have two characters, so
        // the third byte is their terminator, and the file for "ok" holds a zero byte at the end.
        const std::string path = WriteFileBelow(single.str().c_str(), row.name, row.name, 3);
        EXPECT_EQ(path, row.written ? single.str() + "/" + row.written : "") << row.name;
    }

    FileList list;
    for (const Row& row : rows)
        addText(list, row.name, row.name, static_cast<std::uint32_t>(std::strlen(row.name)));
    EXPECT_FALSE(list.WriteDataToDisk(listed.str().c_str()));

    RecordingHandler user;
    DDTCallback download;
    download.outputPath = delta.str() + "/";
    download.userHandler = &user;
    for (const Row& row : rows)
        download.OnFileReceived(0, row.name, row.name, 3, 3, 0, 1, 3, 3, 0);
    // The user's handler is told about refused files too, with an empty name, so it gets one
    // report for each row.
    ASSERT_EQ(user.files.size(), rows.size());

    std::set<std::string> expected;
    for (std::size_t i = 0; i < rows.size(); ++i) {
        const Row& row = rows[i];
        EXPECT_EQ(user.files[i].name, row.written ? delta.str() + "/" + row.written : "") << row.name;
        if (!row.written)
            continue;
        // Listings include folders, so each parent is expected as well: d../..e/f..txt also adds
        // d../..e and d.. before the path runs empty.
        for (fs::path p = row.written; !p.empty(); p = p.parent_path())
            expected.insert(p.generic_string());
        // The list writer was given the full name as contents and the download only 3 bytes, so
        // the two files are compared with different strings.
        EXPECT_EQ(listed.read(row.written), row.name);
        EXPECT_EQ(delta.read(row.written), std::string(row.name, 3));
    }
    EXPECT_EQ(single.listing(), expected);
    EXPECT_EQ(listed.listing(), expected);
    EXPECT_EQ(delta.listing(), expected);

    // Removal refuses the same names and still removes the others.
    EXPECT_FALSE(list.DeleteFiles(listed.str().c_str()));
    for (const Row& row : rows) {
        if (row.written) {
            EXPECT_FALSE(fs::exists(listed.path / row.written)) << row.name;
        }
    }
}

TEST(FileList, HostileNamesAreNeverWrittenOrDeleted)
{
    for (const char* name : {"../escape.txt", "/abs/path.txt", "..\\x.txt", "a/../../up.txt", "a\\..\\..\\up.txt",
                             "\\rooted.txt", ""}) {
        TempFolder base;
        base.write("victim.txt", "keep");
        base.write("out/keep.txt", "keep");
        // The output folder lies inside the watched one, so a file that climbed one level up would
        // appear in the base listing.
        const std::string output = base.str() + "/out";
        FileList list;
        addText(list, name, "bad", 3);
        EXPECT_FALSE(list.WriteDataToDisk(output.c_str())) << name;
        EXPECT_EQ(base.listing(), (std::set<std::string>{"out", "out/keep.txt", "victim.txt"})) << name;

        FileList removal;
        removal.AddFile(name, nullptr, 0, 0, 0);
        EXPECT_FALSE(removal.DeleteFiles(output.c_str())) << name;
        EXPECT_EQ(base.read("victim.txt"), "keep") << name;
    }
}

TEST(FileList, LinksBelowTheFolderAreNeverFollowed)
{
    // A sandbox outside the output folder, reached through links inside it: a folder link, a
    // file link and a dangling link. Nothing outside may change, and no such file is written.
    struct Row {
        const char* name;
    };
    for (Row row : {Row{"folder/new.txt"}, {"folder/kept.txt"}, {"file.txt"}, {"dangling.txt"}, {"a/folder/x.txt"}}) {
        TempFolder sandbox, output;
        sandbox.write("kept.txt", "outside");
        // Makes a real folder that holds a link, so the last row meets the link at the second
        // level of its path, not the first.
        fs::create_directories(output.path / "a");
        fs::create_directory_symlink(sandbox.path, output.path / "folder");
        fs::create_directory_symlink(sandbox.path, output.path / "a" / "folder");
        fs::create_symlink(sandbox.path / "kept.txt", output.path / "file.txt");
        fs::create_symlink(sandbox.path / "created.txt", output.path / "dangling.txt");
        // The listing records names only, so the contents of kept.txt are compared separately.
        const std::set<std::string> before = sandbox.listing();

        FileList list;
        addText(list, row.name, "from another system", 19);
        EXPECT_FALSE(list.WriteDataToDisk(output.str().c_str())) << row.name;
        EXPECT_TRUE(WriteFileBelow(output.str().c_str(), row.name, "x", 1).empty()) << row.name;
        EXPECT_EQ(sandbox.listing(), before) << row.name;
        EXPECT_EQ(sandbox.read("kept.txt"), "outside") << row.name;
    }
    // Removal never reaches through a folder link; a link itself is removed, not its target.
    TempFolder sandbox, output;
    sandbox.write("kept.txt", "outside");
    fs::create_directory_symlink(sandbox.path, output.path / "folder");
    fs::create_symlink(sandbox.path / "kept.txt", output.path / "file.txt");
    FileList removal;
    removal.AddFile("folder/kept.txt", nullptr, 0, 0, 0);
    EXPECT_FALSE(removal.DeleteFiles(output.str().c_str()));
    // Uses its own list, because one refused entry would make the whole result false and hide that
    // the link was removed.
    FileList linkRemoval;
    linkRemoval.AddFile("file.txt", nullptr, 0, 0, 0);
    EXPECT_TRUE(linkRemoval.DeleteFiles(output.str().c_str()));
    EXPECT_EQ(sandbox.read("kept.txt"), "outside");
    EXPECT_FALSE(fs::is_symlink(output.path / "file.txt"));
}

TEST(FileList, AFileWithAnotherNameLinkedToItKeepsItsContents)
{
    // A hard link inside the folder shares its contents with a file outside: the new contents
    // replace the name, never the shared data.
    TempFolder sandbox, output;
    sandbox.write("shared.txt", "outside");
    fs::create_hard_link(sandbox.path / "shared.txt", output.path / "shared.txt");
    EXPECT_EQ(WriteFileBelow(output.str().c_str(), "shared.txt", "new", 3), output.str() + "/shared.txt");
    EXPECT_EQ(output.read("shared.txt"), "new");
    EXPECT_EQ(sandbox.read("shared.txt"), "outside");
    // Nothing else may remain in the folder, such as a helper file from replacing the contents.
    // Writing through the existing name would have changed both files, since hard links share one
    // set of contents.
    EXPECT_EQ(output.listing(), std::set<std::string>{"shared.txt"});
}

TEST(FilePaths, WriteFileBelowReportsThePathItWrote)
{
    TempFolder root;
    struct Row {
        const char* name;
        // Backslashes become slashes, while doubled separators and "." parts vanish. "ends/" is
        // refused because no file name follows the separator.
        const char* written; // below root; "" when refused
    };
    for (Row row : {Row{"dir\\f.txt", "dir/f.txt"}, {"a//b/./c.txt", "a/b/c.txt"}, {"plain.txt", "plain.txt"},
                    {"x/../y.txt", ""}, {"ends/", ""}, {"", ""}}) {
        const std::string written = WriteFileBelow(root.str().c_str(), row.name, "abc", 3);
        if (*row.written == '\0') {
            EXPECT_EQ(written, "") << row.name;
            continue;
        }
        EXPECT_EQ(written, root.str() + "/" + row.written) << row.name;
        EXPECT_EQ(root.read(row.written), "abc") << row.name;
    }
}

TEST(FileList, AnEmptyFolderKeepsNamesRelative)
{
    TempFolder cwd;
    // The working directory belongs to the whole process, so it is restored before the checks and
    // before the temporary folder object ends. The write result is kept in a variable for that
    // reason.
    const fs::path before = fs::current_path();
    fs::current_path(cwd.path);
    FileList list;
    addText(list, "rel.txt", "r", 1);
    const bool written = list.WriteDataToDisk("");
    fs::current_path(before);
    EXPECT_TRUE(written);
    EXPECT_EQ(cwd.read("rel.txt"), "r");
}

TEST(FileList, WritesCreateFoldersAndEmptyFilesAndDeletesInsertTheSeparator)
{
    TempFolder root;
    FileList list;
    addText(list, "d/e/full.bin", "xyz", 3);
    // An entry without data still creates an empty regular file here, whereas
    // WriteFileCreatingDirectories makes a folder when given no bytes.
    list.AddFile("d/empty.txt", nullptr, 0, 0, 0);
    addText(list, "win\\style.txt", "w", 1);
    ASSERT_TRUE(list.WriteDataToDisk(root.str().c_str()));
    EXPECT_EQ(root.read("d/e/full.bin"), "xyz");
    EXPECT_TRUE(fs::is_regular_file(root.path / "d/empty.txt"));
    EXPECT_EQ(fs::file_size(root.path / "d/empty.txt"), 0u);
    EXPECT_EQ(root.read("win/style.txt"), "w");

    FileList removal;
    removal.AddFile("d/e/full.bin", nullptr, 0, 0, 0);
    EXPECT_TRUE(removal.DeleteFiles(root.str().c_str()));
    EXPECT_FALSE(fs::exists(root.path / "d/e/full.bin"));
}

TEST(FileList, AnUnwritableFileIsReportedAsNotWritten)
{
    TempFolder root;
    root.write("blocked", "a file where a folder is needed");
    FileList list;
    addText(list, "blocked/inner.txt", "x", 1);
    EXPECT_FALSE(list.WriteDataToDisk(root.str().c_str()));
}

TEST(FilePaths, WriteFileCreatingDirectories)
{
    TempFolder root;
    const std::string file = root.str() + "/d1/d2/f.bin";
    ASSERT_TRUE(WriteFileCreatingDirectories(file.c_str(), "abc", 3));
    EXPECT_EQ(root.read("d1/d2/f.bin"), "abc");
    const std::string folder = root.str() + "/e1/e2/g.bin";
    ASSERT_TRUE(WriteFileCreatingDirectories(folder.c_str(), "abc", 0));
    EXPECT_TRUE(fs::is_directory(root.path / "e1/e2/g.bin"));
    EXPECT_FALSE(WriteFileCreatingDirectories("", "abc", 3));
    EXPECT_FALSE(WriteFileCreatingDirectories(nullptr, "abc", 3));
}

// Only a whole part equal to ".." makes a name unacceptable, so a..b.txt passes, and both kinds of
// slash separate parts.
TEST(FilePaths, SafeNamesAndFolderPrefixes)
{
    struct SafeRow {
        const char* name;
        bool safe;
    };
    for (SafeRow row : {SafeRow{"a.txt", true}, {"a/b/c.txt", true}, {"a..b.txt", true}, {"./a.txt", true},
                        {"..", false}, {"../a", false}, {"a/..", false}, {"a\\..\\b", false}, {"/a", false},
                        {"\\a", false}, {"", false}})
        EXPECT_EQ(IsSafeRelativePath(row.name), row.safe) << row.name;

    struct PrefixRow {
        const char* name;
        const char* folder;
        // The number of characters to cut from the name, separator included: "sub/a.txt" in "sub"
        // gives 4. An empty folder gives 0, which is a match, while -1 means not below the folder;
        // the folder's own name counts as not below it. Case and the kind of slash are ignored.
        int length;
    };
    for (PrefixRow row : {PrefixRow{"sub/a.txt", "sub", 4}, {"sub/a.txt", "sub/", 4}, {"SUB\\a.txt", "sub", 4},
                          {"subway/a.txt", "sub", -1}, {"sub", "sub", -1}, {"su", "sub", -1},
                          {"other/a.txt", "sub", -1}, {"a.txt", "", 0}, {"a/b/c", "a\\b", 4}})
        EXPECT_EQ(FolderPrefixLength(row.name, row.folder), row.length) << row.name << " in " << row.folder;
}

// These helpers change the buffer in place, so it needs spare room: quoting "a b" takes 6 bytes
// with the terminator. A trailing backslash is replaced, not followed by a second separator. An
// empty path stays empty, since adding a slash would turn a relative place into the root.
TEST(FilePaths, SlashesQuotesAndFolders)
{
    char path[32] = "dir";
    AddSlash(path);
    EXPECT_STREQ(path, "dir/");
    char back[32] = "dir\\";
    AddSlash(back);
    EXPECT_STREQ(back, "dir/");
    char empty[4] = "";
    AddSlash(empty);
    EXPECT_STREQ(empty, "");
    char spaced[32] = "a b";
    QuoteIfSpaces(spaced);
    EXPECT_STREQ(spaced, "\"a b\"");
    EXPECT_TRUE(IsSlash('\\'));
    EXPECT_FALSE(IsSlash(':'));

    TempFolder root;
    EXPECT_TRUE(DirectoryExists(root.str().c_str()));
    EXPECT_FALSE(DirectoryExists((root.str() + "/none").c_str()));
}

TEST(DirectorySearch, ClosingAnUnknownSearchPrintsAndFails)
{
    // Capturing has to start before the call, because the message goes to standard output.
    testing::internal::CaptureStdout();
    EXPECT_EQ(_findclose(5), -1);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "Error _findclose\n");
}

// The first search call already delivers a result, so the loop stores before it asks for the next.
// Files need a dot to match the pattern, but folders are reported regardless.
TEST(DirectorySearch, ReportsMatchingFilesWithSizesAndEveryFolder)
{
    TempFolder root;
    root.write("a.txt", "abcd");
    root.write("noext", "x");
    fs::create_directory(root.path / "folder");
    FindData found{};
    const long handle = _findfirst((root.str() + "/*.*").c_str(), &found);
    ASSERT_NE(handle, -1);
    std::map<std::string, std::pair<std::uint32_t, std::uint32_t>> seen;
    do
        seen[found.name] = {found.attrib, found.size};
    while (_findnext(handle, &found) == 0);
    EXPECT_EQ(_findclose(handle), 0);
    // Uses count because indexing the map would insert the missing name.
    EXPECT_EQ(seen.count("noext"), 0u);
    EXPECT_EQ(seen["a.txt"], std::make_pair(0u, 4u));
    EXPECT_EQ(seen["folder"].first, kFindDirectory);
    EXPECT_EQ(_findfirst((root.str() + "/none/*.*").c_str(), &found), -1);
}
