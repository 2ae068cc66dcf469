/*
 * Checks how the binary placement streams of a San Andreas map are validated, decoded, patched and
 * written back into an IMG archive. The first tests work in memory: they build a stream, damage
 * chosen header fields and look at the outcome. The fixture tests build a temporary installation,
 * and there the order matters: set the stream bytes, call writeArchive(), then loadFile(), edit,
 * saveFile() and read the archive again. What has to stay the same matters there as much as what
 * has to change, so expected archives are made by replacing ranges in the bytes read earlier.
 */
#include "editor/archive/CIMGList.h"
#include "editor/data/CIPLFile.h"
#include "editor/data/IPLStream.h"
#include "editor/platform/SafeFile.h"
#include "tests/fixtures/ImgArchiveBuilder.h"
#include "tests/fixtures/FeedbackRecorder.h"
#include "tests/fixtures/IplFixtures.h"

#include <QDir>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <cstring>
#include <string>

using fixtures::IplPlacement;

namespace {

// Derives y as the negative of x, so a mix-up of the two axes shows. The fractions 2.5, 0.5 and
// 0.75 are exact in binary, which lets the tests compare them with plain equality after the step
// from float to double.
IplPlacement rec(std::int32_t id, float x, std::int32_t interior = 0, std::int32_t lod = -1)
{
    IplPlacement p;
    p.objectID = id;
    p.x = x;
    p.y = -x;
    p.z = 2.5f;
    p.rotZ = 0.5f;
    p.rotW = 0.75f;
    p.interior = interior;
    p.lod = lod;
    return p;
}

// Writes the lowest byte first: 4000 is 0x0FA0, so the bytes become A0 0F 00 00. The array must
// already hold at + 4 bytes. Writing detaches a shared QByteArray, so the one it was copied from
// keeps its contents.
void putU32(QByteArray& b, int at, std::uint32_t v)
{
    for (int i = 0; i < 4; ++i)
        b[at + i] = char((v >> (8 * i)) & 0xff);
}

bool parses(const QByteArray& b, std::vector<CIPLStreamRecord>& out)
{
    iplstream::Header h;
    QString why;
    const bool ok = iplstream::readStream(reinterpret_cast<const std::uint8_t*>(b.constData()),
                                          std::size_t(b.size()), h, out, &why);
    // A reason has to be given exactly when reading fails, so every use of this helper also checks
    // that success leaves the text empty.
    EXPECT_EQ(ok, why.isEmpty()) << why.toStdString();
    return ok;
}

QByteArray readBytes(const QString& path)
{
    QByteArray bytes;
    EXPECT_TRUE(platform::readWholeFile(path, bytes));
    return bytes;
}

} // namespace

TEST(IPLStream, HeaderIsCheckedAgainstTheEntry)
{
    const QByteArray good = fixtures::iplStream({rec(1, 1), rec(2, 2)});
    struct Case {
        const char* name;
        QByteArray bytes;
        bool ok;
    };
    // The good stream has a 76-byte header and two 40-byte records, 156 bytes in all. The record
    // count lies at byte 4 and the record offset at byte 28. Offset 8 falls within the header,
    // 4000 lies beyond the end, and three records would need 76 + 120 = 196 bytes.
    QByteArray badMagic = good, offsetInHeader = good, offsetPastEnd = good, tooMany = good, hugeCount = good;
    badMagic[0] = 'B';
    putU32(offsetInHeader, 28, 8);
    putU32(offsetPastEnd, 28, 4000);
    putU32(tooMany, 4, 3);
    // In 32-bit arithmetic this count would seem to fit: 0xFFFFFFFF * 40 + 76 wraps round to 36,
    // less than 156. The refusal depends on a bounds check that does not wrap.
    putU32(hugeCount, 4, 0xFFFFFFFFu);
    const Case cases[] = {
        {"good", good, true},
        {"records at a later offset", fixtures::iplStream({rec(1, 1)}, 200), true},
        {"no records", fixtures::iplStream({}), true},
        {"empty", QByteArray(), false},
        {"shorter than the header", good.left(75), false},
        {"bad magic", badMagic, false},
        {"offset inside the header", offsetInHeader, false},
        {"offset past the end", offsetPastEnd, false},
        {"count past the end", tooMany, false},
        {"huge count", hugeCount, false},
        {"last record cut short", good.left(good.size() - 1), false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<CIPLStreamRecord> records;
        EXPECT_EQ(parses(c.bytes, records), c.ok);
    }
}

TEST(IPLStream, RecordsDecodeLikeThePlacementFields)
{
    std::vector<CIPLStreamRecord> records;
    // The records start at 120 instead of directly behind the header, so decoding has to follow
    // the offset stored there. ID -7 and LOD -2 have to keep their signs.
    ASSERT_TRUE(parses(fixtures::iplStream({rec(-7, 10.25f, 300, 70000), rec(5, -1, 0, -2)}, 120), records));
    ASSERT_EQ(records.size(), 2u);
    CIPLInstance inst;
    records[0].toInstance(inst);
    EXPECT_EQ(inst.objectID, -7);
    EXPECT_EQ(inst.x, 10.25);
    EXPECT_EQ(inst.y, -10.25);
    EXPECT_EQ(inst.z, 2.5);
    EXPECT_EQ(inst.rotation.z, 0.5);
    EXPECT_EQ(inst.rotation.w, 0.75);
    EXPECT_EQ(inst.interior, 44);       // low 8 bits of 300
    EXPECT_EQ(inst.lodIndex, 4464);     // low 16 bits of 70000, signed
    // Decodes into the same object again, so what record 0 left behind has to be overwritten.
    records[1].toInstance(inst);
    EXPECT_EQ(inst.lodIndex, -2);

    // Written back: interior widened with zeros, LOD with its sign.
    std::uint8_t out[40];
    CIPLStreamRecord::fromInstance(inst).encode(out);
    // In the default layout the first record takes up bytes 76 to 115.
    const QByteArray expected = fixtures::iplStream({rec(5, -1, 0, -2)}).mid(76, 40);
    EXPECT_EQ(QByteArray(reinterpret_cast<const char*>(out), 40), expected);
}

TEST(IPLStream, PatchStaysInsideTheEntry)
{
    iplstream::Header h{3, 76};
    std::vector<CIPLStreamRecord> two(2);
    iplstream::Patch patch;
    QString why;
    // 76 + 2 * 40 = 156, so an entry of 156 bytes is just large enough and one of 155 is a byte
    // short.
    EXPECT_TRUE(iplstream::makePatch(h, 156, two, patch, &why));
    EXPECT_FALSE(iplstream::makePatch(h, 155, two, patch, &why));
    EXPECT_FALSE(why.isEmpty());
    // In 32 bits 0xFFFFFFF0 + 80 wraps to 64 and would seem to lie inside the entry, so the
    // refusal needs a sum that cannot wrap.
    h.recordOffset = 0xFFFFFFF0u;
    EXPECT_FALSE(iplstream::makePatch(h, 0xFFFFFFFFu, two, patch, &why));
}

TEST(IPLStream, EntryNamesFollowTheTextFile)
{
    // The name is the text file's own name in lower case, without directories, extension or
    // surrounding spaces, followed by _stream, the number and .ipl. The root /srv/Maps shows that
    // a maps folder above the installation does not affect the result.
    const struct {
        const char* root;
        const char* relative;
        int n;
        const char* name;
    } cases[] = {
        {"/games/sa", "DATA\\MAPS\\LA\\LAn.IPL", 0, "lan_stream0.ipl"},
        {"/games/sa", "DATA\\MAPS\\LA\\LAn.IPL", 14, "lan_stream14.ipl"},
        {"/games/sa", "data/maps/interior/gen_int1.ipl", 3, "gen_int1_stream3.ipl"},
        {"/games/sa", " data/maps/country/countn2.ipl ", 1, "countn2_stream1.ipl"},
        {"/games/sa", "maps/x.ipl", 0, "x_stream0.ipl"},
        {"/srv/Maps", "data/maps/vegas/vegasw.ipl", 2, "vegasw_stream2.ipl"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(iplstream::entryName(c.root, c.relative, c.n), c.name) << c.relative;
}

// A San Andreas installation made in code: a text file and its streams in an archive.
class IPLStreamArchiveTest : public testing::Test {
protected:
    // Prepares the text file and the stream bytes but no archive, so that a test can replace
    // stream0 or stream1 before it calls writeArchive().
    void SetUp() override
    {
        ASSERT_TRUE(dir.isValid());
        ASSERT_TRUE(QDir(dir.path()).mkpath("models"));
        text = fixtures::iplText({"# la", "inst", fixtures::iplLine(3, rec(900, 9)), "end"});
        ASSERT_TRUE(fixtures::writeFile(dir.filePath("data/maps/la/LAn.ipl"), text));
        stream0 = fixtures::iplStream({rec(10, 1, 300), rec(11, 2, 0, 0), rec(12, 3)}, 76, 8);
        stream1 = fixtures::iplStream({rec(20, 4), rec(21, 5)}, 120);
        stream3 = fixtures::iplStream({rec(30, 6)});
    }

    // Streams 0, 1 and 3 (so 3 is never looked for).
    void writeArchive(bool reopen = true)
    {
        // The order of the add() calls fixes the directory indices passed to entryStart(): 1 for
        // stream 0, 2 for stream 1 and 3 for stream 3. Stream 0 is stored under a name in capitals
        // and still has to be found.
        fixtures::ImgArchiveBuilder img(2);
        img.add("other.dff", QByteArray(100, 'd'))
            .add("LAN_STREAM0.IPL", stream0)
            .add("lan_stream1.ipl", stream1)
            .add("lan_stream3.ipl", stream3);
        // A failed ASSERT leaves only this helper; the test that called it runs on.
        ASSERT_TRUE(img.write(dir.filePath("models/gta3")));
        // Without reopening, archives keeps the directory it read earlier, and files already
        // loaded go on using that same list.
        if (!reopen)
            return;
        archives = std::make_unique<CIMGList>();
        archives->addIMG(dir.filePath("models/gta3"));
        ASSERT_EQ(archives->archives.size(), 1);
    }

    // Needs writeArchive() first, because the file is given the pointer held in archives.
    // Placements get unique IDs counted up from base in load order.
    CIPLFile loadFile(int base = 100)
    {
        CIPLFile file(dir.path(), "DATA\\MAPS\\LA\\LAn.IPL", archives.get(), 3);
        file.uniqueIDBase = base;
        testing::internal::CaptureStderr();
        EXPECT_EQ(file.load(), 1);
        loadErrors = testing::internal::GetCapturedStderr();
        return file;
    }

    int saveFile(CIPLFile& file, std::string* printed = nullptr)
    {
        // Googletest allows one capture of each stream at a time, so both are collected before
        // returning, whatever save() reports.
        testing::internal::CaptureStdout();
        testing::internal::CaptureStderr();
        const int result = file.save();
        const std::string out = testing::internal::GetCapturedStdout();
        saveErrors = testing::internal::GetCapturedStderr();
        if (printed)
            *printed = out;
        return result;
    }

    QString imgPath() const { return dir.filePath("models/gta3.img"); }
    // Directory offsets count sectors of 2048 bytes, so offset 3 means byte 6144. Widening before
    // the multiplication keeps the product from overflowing 32 bits.
    qint64 entryStart(int index) const { return qint64(archives->archives[0]->entries[index].offset) * 2048; }

    // Declared first and therefore destroyed last, so the archive list is gone before the
    // directory is deleted.
    QTemporaryDir dir;
    QByteArray text, stream0, stream1, stream3;
    std::unique_ptr<CIMGList> archives;
    std::string loadErrors, saveErrors;
};

TEST_F(IPLStreamArchiveTest, StreamsReadAfterTheTextPlacements)
{
    writeArchive();
    CIPLFile file = loadFile();
    EXPECT_EQ(loadErrors, "");
    // One text placement, three from stream 0 and two from stream 1.
    ASSERT_EQ(file.instances.size(), 6);
    const struct {
        std::int32_t objectID;
        int stream;
        int interior;
    } expected[] = {{900, -1, 0}, {10, 0, 44}, {11, 0, 0}, {12, 0, 0}, {20, 1, 0}, {21, 1, 0}};
    for (int i = 0; i < 6; ++i) {
        SCOPED_TRACE(i);
        const CIPLInstance& inst = file.instances[i];
        EXPECT_EQ(inst.objectID, expected[i].objectID);
        EXPECT_EQ(inst.streamNumber, expected[i].stream);
        EXPECT_EQ(inst.fromStream != 0, expected[i].stream >= 0);
        EXPECT_EQ(inst.interior, expected[i].interior);
        EXPECT_EQ(inst.uniqueID, 100 + i);
        // Ten 4-byte values fill the 40 bytes of a record: ID, position, rotation, interior and
        // LOD. That leaves no room for a model name, so stream placements show NULL.
        EXPECT_EQ(inst.modelName, i == 0 ? "box" : "NULL");
    }
    EXPECT_EQ(file.instances[2].lodIndex, 0);
    EXPECT_EQ(file.instances[5].x, 5);
    EXPECT_EQ(file.instances[5].z, 2.5);
    EXPECT_EQ(file.undoCopy.size(), 6);
}

TEST_F(IPLStreamArchiveTest, RewriteChangesOnlyTheCountAndTheRecords)
{
    writeArchive();
    const QByteArray before = readBytes(imgPath());
    CIPLFile file = loadFile();

    // Shrinks stream 0 from three records to two, so its count has to be rewritten along with its
    // records.
    file.deleteInstance(2);          // the second record of stream 0
    file.instances[3].x = 44;        // the first record of stream 1 (now index 3)
    const int added = file.addInstance();
    file.instances[added].objectID = 12; // a copy of a stream placement is a text placement
    file.instances[added].x = 3;

    std::string printed;
    ASSERT_EQ(saveFile(file, &printed), 1) << file.errorString().toStdString();
    EXPECT_EQ(printed, "lan_stream0.ipl\nlan_stream1.ipl\n");
    EXPECT_EQ(saveErrors, "");

    QByteArray expected = before;
    // Record 10 was not edited: its interior keeps the bits the placement cannot hold.
    const QByteArray new0 = fixtures::iplStream({rec(10, 1, 300), rec(12, 3)});
    // The count goes from 3 to 2. Only these four bytes and the records are taken from new0, so
    // the rest of the header has to survive the save.
    expected.replace(entryStart(1) + 4, 4, new0.mid(4, 4));
    expected.replace(entryStart(1) + 76, 80, new0.mid(76, 80)); // the old third record stays at 156
    IplPlacement moved = rec(20, 4);
    moved.x = 44;
    const QByteArray new1 = fixtures::iplStream({moved, rec(21, 5)}, 120);
    // Stream 1 still has two records, so its count stays and only the 80 bytes from 120 on can
    // differ.
    expected.replace(entryStart(2) + 120, 80, new1.mid(120, 80));
    // Comparing the whole archive also catches a stray write into another entry or into the
    // padding.
    EXPECT_EQ(readBytes(imgPath()), expected);

    EXPECT_EQ(readBytes(dir.filePath("data/maps/la/LAn.ipl")),
              fixtures::iplText({"# la", "inst", fixtures::iplLine(3, rec(900, 9)),
                                 "12, NULL, 0, 3, 0, 0, 0, 0, 0, 1, -1", "end"}));

    // The saved streams read back as edited.
    archives = std::make_unique<CIMGList>();
    // A new list reads the directory from disk again, so the check does not lean on what the first
    // list held in memory.
    archives->addIMG(dir.filePath("models/gta3"));
    CIPLFile again = loadFile();
    ASSERT_EQ(again.instances.size(), 6);
    EXPECT_EQ(again.instances[1].objectID, 12); // the added text placement comes before the streams
    EXPECT_EQ(again.instances[1].streamNumber, -1);
    EXPECT_EQ(again.instances[2].objectID, 10);
    EXPECT_EQ(again.instances[3].objectID, 12);
    EXPECT_EQ(again.instances[4].x, 44);
}

// A record whose LOD index names no placement of the file can be moved; a new index outside the
// list is refused and the user told. Records nobody edited keep every byte they had.
TEST_F(IPLStreamArchiveTest, OutOfRangeLodMovesAndUneditedRecordsKeepTheirBytes)
{
    // Some of these values do not fit a placement: LOD 40000 becomes -25536 in 16 signed bits, and
    // interior 70000 becomes 112 in 8 bits. LOD 9 fits but points beyond the six placements.
    stream0 = fixtures::iplStream({rec(10, 1, 300, 40000), rec(11, 2, 0, 9), rec(12, 3, 70000)}, 76, 8);
    writeArchive();
    const QByteArray before = readBytes(imgPath());
    CIPLFile file = loadFile();
    ASSERT_EQ(file.instances.size(), 6);
    // updateInstance() is given the unique ID, here 100 + 2 = 102, and not the index in the list.
    const std::int32_t far = file.instances[2].uniqueID;
    ASSERT_EQ(file.instances[2].lodIndex, 9);

    fixtures::FeedbackRecorder feedback;
    CIPLInstance moved = file.instances[2];
    moved.x = 50;
    EXPECT_TRUE(file.updateInstance(far, moved));
    EXPECT_TRUE(feedback.notices.isEmpty());
    CIPLInstance relinked = file.instances[2];
    relinked.lodIndex = 10;
    EXPECT_FALSE(file.updateInstance(far, relinked));
    ASSERT_EQ(feedback.notices.size(), 1);
    EXPECT_TRUE(feedback.notices[0].contains("LOD index 10")) << feedback.notices[0].toStdString();
    // The refused change has to leave the old LOD index and the earlier move in place.
    EXPECT_EQ(file.instances[2].lodIndex, 9);
    EXPECT_EQ(file.instances[2].x, 50);

    ASSERT_EQ(saveFile(file), 1) << file.errorString().toStdString();
    IplPlacement edited = rec(11, 2, 0, 9);
    edited.x = 50;
    const QByteArray now0 = fixtures::iplStream({rec(10, 1, 300, 40000), edited, rec(12, 3, 70000)}, 76, 8);
    QByteArray expected = before;
    // The number of records is the same as before, so the entry is compared from its first byte,
    // header included.
    expected.replace(entryStart(1), now0.size(), now0);
    EXPECT_EQ(readBytes(imgPath()), expected);

    // A second save, now that the moved record stands in the entry, changes nothing.
    ASSERT_EQ(saveFile(file), 1);
    EXPECT_EQ(readBytes(imgPath()), expected);
}

TEST_F(IPLStreamArchiveTest, BrokenStreamsAreSkippedAndLeftAlone)
{
    QByteArray broken = stream1;
    putU32(broken, 4, 1000); // more records than the entry holds
    stream1 = broken;
    writeArchive();
    const QByteArray before = readBytes(imgPath());
    CIPLFile file = loadFile();
    EXPECT_NE(loadErrors.find("lan_stream1.ipl"), std::string::npos) << loadErrors;
    ASSERT_EQ(file.instances.size(), 4); // text + stream 0; stream 1 left out
    EXPECT_EQ(file.instances[3].objectID, 12);

    // No placement was edited, so the flag is set by hand to mark the file as changed.
    file.modified = true;
    ASSERT_EQ(saveFile(file), 1);
    const QByteArray after = readBytes(imgPath());
    EXPECT_EQ(after.mid(entryStart(2), 2048), before.mid(entryStart(2), 2048)); // the broken entry is untouched
    EXPECT_EQ(after.mid(entryStart(3)), before.mid(entryStart(3)));
}

TEST_F(IPLStreamArchiveTest, EntryChangedSinceLoadIsNotOverwritten)
{
    writeArchive();
    CIPLFile file = loadFile();
    // Another writer puts a different stream 0 in place.
    stream0 = fixtures::iplStream({rec(10, 1)}, 76, 8);
    // Both versions of stream 0 fit into one 2048-byte sector, which is why the later entries keep
    // their offsets.
    writeArchive(false); // same layout, so the open list still describes it
    const QByteArray before = readBytes(imgPath());
    file.instances[1].x = 77;
    // The save has to return 0, name the entry on stderr, set the error text and leave the other
    // writer's bytes in place.
    EXPECT_EQ(saveFile(file), 0);
    EXPECT_NE(saveErrors.find("lan_stream0.ipl"), std::string::npos);
    EXPECT_FALSE(file.errorString().isEmpty());
    EXPECT_EQ(readBytes(imgPath()), before);
}

TEST_F(IPLStreamArchiveTest, ADirectoryClaimingMoreThanTheFileHoldsReadsOnlyWhatIsThere)
{
    writeArchive();
    CIPLFile file = loadFile();
    const QByteArray before = readBytes(imgPath());
    // The open directory now says stream 0 runs for a terabyte: only what the file holds is read,
    // the edit lands inside the stream and nothing after it changes.
    archives->archives[0]->entries[1].size = 0x20000000;
    // The size set above is 2^29 sectors of 2^11 bytes, which makes 2^40 bytes.
    file.instances[1].x = 77;
    ASSERT_EQ(saveFile(file), 1) << saveErrors;
    const QByteArray after = readBytes(imgPath());
    // Writing in place must not stretch the archive towards the size the directory claims.
    EXPECT_EQ(after.size(), before.size());
    EXPECT_NE(after.mid(entryStart(1), 2048), before.mid(entryStart(1), 2048));
    EXPECT_EQ(after.mid(entryStart(2)), before.mid(entryStart(2)));
}
