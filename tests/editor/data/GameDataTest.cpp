/*
 * Checks how CGameData finds files, definitions and placements across an installation, mostly on
 * lists filled in memory by addIDE and addIPL. Both helpers append to data.ideFiles or
 * data.iplFiles, and the order of appending matters because the lookups return the first match in
 * list order. The later tests add, change and delete definitions between lookups, to prove that no
 * answer rests on a stale position or pointer. One test writes real files first and loads them, so
 * that placements read from disk are resolved through definitionOf as well.
 */
#include "editor/data/CGameData.h"
#include "editor/data/CIDEFile.h"
#include "editor/data/CIPLFile.h"
#include "tests/fixtures/IDEGenerator.h"
#include "tests/fixtures/IplFixtures.h"

#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace {

// Builds a definition file without touching the disk. Each model name is made from the tag and the
// ID, such as "first_20", so a test can tell which file a found definition came from even when two
// files define the same ID.
CIDEFile* addIDE(CGameData& data, const QString& path, const QVector<qint32>& ids, const QString& tag)
{
    auto* file = new CIDEFile(data.rootFolder, path, data.archives, data.gameKind, data.textures);
    for (qint32 id : ids) {
        // addObject appends a record with an empty model name, so last() on the next line is the
        // record just made.
        file->addObject(id);
        file->definitions.last().modelName = QString("%1_%2").arg(tag).arg(id);
    }
    data.ideFiles.append(file);
    return file;
}

// Gives the file a range of unique IDs that starts at base. With base 10003 and 2 placements the
// IDs are 10003 and 10004, and nextUniqueID ends at 10005, the first one not handed out.
CIPLFile* addIPL(CGameData& data, const QString& path, qint32 base, int placements)
{
    auto* file = new CIPLFile(data.rootFolder, path, data.archives, data.gameKind);
    file->uniqueIDBase = base;
    file->nextUniqueID = base;
    // Numbered as the reader numbers them (addInstance would keep an undo copy of each step).
    for (int i = 0; i < placements; ++i) {
        CIPLInstance p;
        p.uniqueID = file->nextUniqueID++;
        file->instances.append(p);
    }
    data.iplFiles.append(file);
    return file;
}

} // namespace

TEST(GameData, ConstructorAndDatPath)
{
    struct Case
    {
        int kind;
        // The kind is kept in 8 bits, so 259 (256 + 3) is stored as 3 and gets the same dat path
        // as kind 3. Kinds 0 and 4 have no dat file, and datPath() then gives just the root
        // folder.
        quint8 stored;
        QString datPath;
    };
    const Case cases[] = {
        {1, 1, "/games/III/data/gta3.dat"}, {2, 2, "/games/III/data/gta_vc.dat"}, {3, 3, "/games/III/data/gta.dat"},
        {0, 0, "/games/III"},               {4, 4, "/games/III"},                 {259, 3, "/games/III/data/gta.dat"},
    };
    for (const Case& c : cases) {
        CGameData data("/games/III", c.kind);
        EXPECT_EQ(data.gameKind, c.stored);
        EXPECT_EQ(data.datPath(), c.datPath);
        EXPECT_EQ(data.rootFolder, "/games/III");
        EXPECT_TRUE(data.ideFiles.isEmpty());
        EXPECT_TRUE(data.iplFiles.isEmpty());
        EXPECT_TRUE(data.datText.isEmpty());
        EXPECT_EQ(data.datChanged, 0);
        EXPECT_EQ(data.archives, nullptr);
        EXPECT_EQ(data.textures, nullptr);
        EXPECT_EQ(data.collision, nullptr);
    }
}

TEST(GameData, LookupsOnAnEmptyInstallation)
{
    // ID 0 is looked up as well because it is a legal ID: the first placement of a file with base
    // 0 carries it. Not found must therefore show as a null pointer.
    CGameData data("/nowhere", 3);
    EXPECT_EQ(data.findIDE("DATA\\MAPS\\a.IDE"), nullptr);
    EXPECT_EQ(data.findIPL("DATA\\MAPS\\a.IPL"), nullptr);
    EXPECT_EQ(data.findIPLByUniqueID(0), nullptr);
    EXPECT_EQ(data.findObject(0), nullptr);
    EXPECT_EQ(data.findIDEByID(0), nullptr);
}

// Paths must match character for character: other case, other separators or a leading separator
// all miss. The lookup does not normalise, so callers have to pass the path in the form in which
// the file was registered.
TEST(GameData, PathLookupsCompareWholeTexts)
{
    CGameData data("/games/sa", 3);
    CIDEFile* ide = addIDE(data, "DATA\\MAPS\\a.IDE", {}, "a");
    CIDEFile* sameIde = addIDE(data, "DATA\\MAPS\\a.IDE", {}, "b");
    CIPLFile* ipl = addIPL(data, "DATA\\MAPS\\a.IPL", 0, 0);
    // The removed marks are set to show that a path lookup takes no notice of them.
    ide->removed = 1;
    ipl->removed = true;

    struct Case
    {
        QString path;
        bool found;
    };
    const Case cases[] = {
        {"DATA\\MAPS\\a", true}, {"DATA/MAPS/a", false}, {"data\\maps\\a", false}, {"\\DATA\\MAPS\\a", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path.toStdString());
        EXPECT_EQ(data.findIDE(c.path + ".IDE"), c.found ? ide : nullptr); // the first, removed or not
        EXPECT_EQ(data.findIPL(c.path + ".IPL"), c.found ? ipl : nullptr);
    }
    // Guards the check above: two files share the path, and getting the first back means something
    // only if they are different objects.
    EXPECT_NE(sameIde, ide);
}

TEST(GameData, IDLookupsReturnTheFirstMatch)
{
    CGameData data("/games/vc", 2);
    // ID 20 is defined twice in this file and once more in the next, so the lookup has to settle
    // both a tie within a file and a tie between files. The answer is index 1 of the first file.
    CIDEFile* first = addIDE(data, "a.ide", {10, 20, 20}, "first");
    CIDEFile* second = addIDE(data, "b.ide", {20, 30}, "second");
    first->removed = 1; // removed files are still searched

    struct Case
    {
        qint32 id;
        CIDEFile* file;
        // Position of the expected record in its file. The -1 of the last case is never used as an
        // index, because its file is null.
        int index;
    };
    const Case cases[] = {{10, first, 0}, {20, first, 1}, {30, second, 1}, {40, nullptr, -1}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.id);
        EXPECT_EQ(data.findIDEByID(c.id), c.file);
        // Compares addresses, not values: the two records for 20 in the first file have the same
        // ID and the same name, and only the address tells them apart.
        EXPECT_EQ(data.findObject(c.id), c.file ? &c.file->definitions[c.index] : nullptr);
    }

    CIPLFile* a = addIPL(data, "a.ipl", 0, 3);      // unique IDs 0, 1, 2
    CIPLFile* b = addIPL(data, "b.ipl", 10003, 2);  // 10003, 10004
    CIPLFile* c = addIPL(data, "c.ipl", 2, 2);      // 2 again, 3
    // A disabled file still takes part: ID 3 is found in it below. ID 2 goes to the first file,
    // which holds it too and comes earlier in the list.
    c->enabled = false;
    EXPECT_EQ(data.findIPLByUniqueID(2), a);
    EXPECT_EQ(data.findIPLByUniqueID(3), c);
    EXPECT_EQ(data.findIPLByUniqueID(10004), b);
    EXPECT_EQ(data.findIPLByUniqueID(10005), nullptr);
    // 10004 still lies in the range this file has handed out, but the lookup goes by the
    // placements that exist, so a deleted one is no longer found.
    b->deleteInstance(b->indexOf(10004));
    EXPECT_EQ(data.findIPLByUniqueID(10004), nullptr);
}

// The expected values follow from two numbers. The first candidate is the highest base plus 10000,
// counting from 0 if there is no higher base. If some file's nextUniqueID has reached that
// candidate, the result is the highest nextUniqueID plus 10000 instead. With base 20040 the
// candidate is 30040: 9999 placements end at 30039 and keep it, 10000 reach 30040 and give 40040,
// and 12000 reach 32040 and give 42040.
TEST(GameData, NewIPLBaseLiesAboveEveryIDInUse)
{
    struct File
    {
        qint32 base;
        int placements;
    };
    struct Case
    {
        const char* what;
        QVector<File> files;
        qint32 base;
    };
    const Case cases[] = {
        {"no files", {}, 10000},
        {"negative base", {{-50000, 3}}, 10000},
        {"highest base plus 10000", {{0, 25}, {10025, 15}, {20040, 0}}, 30040},
        {"same with the last file filled", {{0, 25}, {10025, 15}, {20040, 9999}}, 30040},
        {"file at its limit", {{0, 25}, {10025, 15}, {20040, 10000}}, 40040},
        {"file past its limit", {{0, 25}, {10025, 15}, {20040, 12000}}, 42040},
        {"earlier file outgrew its range", {{0, 35000}, {10025, 0}}, 45000},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        CGameData data("/games/sa", 3);
        for (const File& f : c.files)
            addIPL(data, "x.ipl", f.base, f.placements);
        const qint32 base = data.newIPLBase();
        EXPECT_EQ(base, c.base);

        // The new file's placements collide with none that exist.
        CIPLFile* fresh = addIPL(data, "new.ipl", base, 1);
        EXPECT_EQ(data.findIPLByUniqueID(fresh->instances[0].uniqueID), fresh);
    }
}

// Placements keep the object ID and resolve it through the data model, so adding and deleting
// definitions in any file never leaves one pointing at a moved or freed record.
TEST(GameData, PlacementsResolveAfterDefinitionsChange)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    CGameData data(dir.path(), 2);
    const QVector<fixtures::IDEDefinition> generic{{100, "crate", "boxes"}, {101, "barrel", "boxes"},
                                                   {102, "lamp", "street", 1, 100, 0, 20, 6}};
    const QVector<fixtures::IDEDefinition> industry{{200, "crane", "docks"}, {201, "ship", "docks"}};
    ASSERT_TRUE(fixtures::writeIDE(dir.filePath("data/maps/generic.ide"), 2, generic));
    ASSERT_TRUE(fixtures::writeIDE(dir.filePath("data/maps/industry.ide"), 2, industry));
    std::vector<fixtures::IplPlacement> placed;
    // 100 is placed twice and 999 has no definition yet, so shared and unresolved placements are
    // both covered.
    for (qint32 id : {100, 200, 101, 102, 201, 100, 999}) {
        fixtures::IplPlacement p;
        p.objectID = id;
        p.model = "as_read";
        placed.push_back(p);
    }
    ASSERT_TRUE(fixtures::writeFile(dir.filePath("data/maps/map.ipl"), fixtures::iplFile(2, placed)));

    for (const char* path : {"DATA\\MAPS\\generic.ide", "DATA\\MAPS\\industry.ide"}) {
        data.ideFiles.append(new CIDEFile(data.rootFolder, path, data.archives, data.gameKind, data.textures));
        ASSERT_TRUE(data.ideFiles.last()->load());
    }
    // The placement file is built and loaded without being given the data model, so its placements
    // cannot have been tied to definitions here. That happens later, when definitionOf looks up
    // their object ID.
    auto* map = new CIPLFile(data.rootFolder, "DATA\\MAPS\\map.ipl", data.archives, data.gameKind);
    ASSERT_EQ(map->load(), 1);
    data.iplFiles.append(map);
    ASSERT_EQ(map->instances.size(), 7);

    // The model each placement should resolve to; an empty name means no definition.
    auto expectResolved = [&](const QMap<qint32, QString>& models) {
        for (const CIPLInstance& p : map->instances) {
            SCOPED_TRACE(p.objectID);
            const CIDEObject* def = data.definitionOf(p);
            const QString want = models.value(p.objectID);
            if (want.isEmpty()) {
                EXPECT_EQ(def, nullptr);
                continue;
            }
            ASSERT_NE(def, nullptr);
            EXPECT_EQ(def->objectID, p.objectID);
            EXPECT_EQ(def->modelName, want);
            // A definition points at the lights list of the file that owns it, so this also checks
            // that findIDEByID and definitionOf agree on the file.
            EXPECT_EQ(def->lights, &data.findIDEByID(p.objectID)->lights);
        }
    };
    expectResolved({{100, "crate"}, {101, "barrel"}, {102, "lamp"}, {200, "crane"}, {201, "ship"}});

    // Grow both files well past their first storage, and delete in the middle of each.
    CIDEFile* generic_ = data.ideFiles[0];
    CIDEFile* industry_ = data.ideFiles[1];
    // The first file gains 5000 to 5199 and the second 6000 to 6199. Growing a vector can move its
    // records to new storage, which would leave a kept pointer dangling, and the deletions
    // afterwards shift the records behind them.
    for (qint32 id = 5000; id < 5200; ++id) {
        generic_->addObject(id);
        industry_->addObject(id + 1000);
    }
    ASSERT_TRUE(generic_->deleteObject(101));
    ASSERT_TRUE(industry_->deleteObject(200));
    expectResolved({{100, "crate"}, {102, "lamp"}, {201, "ship"}});

    // A placement whose definition is defined again elsewhere follows the first match.
    industry_->addObject(101);
    industry_->definitions.last().modelName = "new_barrel";
    generic_->addObject(999);
    generic_->definitions.last().modelName = "late";
    expectResolved({{100, "crate"}, {101, "new_barrel"}, {102, "lamp"}, {201, "ship"}, {999, "late"}});

    // No other file defines 100 or 102, so their placements go back to having no definition.
    ASSERT_TRUE(generic_->deleteObject(100));
    ASSERT_TRUE(generic_->deleteObject(102));
    expectResolved({{101, "new_barrel"}, {201, "ship"}, {999, "late"}});
}

// The look-up table by object ID follows every change made through the files' operations.
TEST(GameData, LookUpTableFollowsTheEdits)
{
    CGameData data("/games/vc", 2);
    CIDEFile* first = addIDE(data, "a.ide", {10, 20}, "first");
    CIDEFile* second = addIDE(data, "b.ide", {20, 30}, "second");
    // "-" means that no definition was found. An empty text means one was found that has no model
    // name yet, as after addObject.
    auto model = [&](qint32 id) {
        const CIDEObject* def = data.findObject(id);
        return def ? def->modelName : QString("-");
    };
    // Looked up before the first edit, so that a table filled at this point would give wrong
    // answers below if the edits did not reach it.
    EXPECT_EQ(model(20), "first_20");

    // Only the ID of the copy changes. Record 1 becomes 21 but keeps the name "first_20", and 20
    // falls through to the second file.
    CIDEObject value = first->definitions[1];
    value.objectID = 21;
    ASSERT_TRUE(first->updateObjectAt(1, value));
    EXPECT_EQ(model(20), "second_20");
    EXPECT_EQ(model(21), "first_20");
    EXPECT_EQ(data.findIDEByID(21), first);

    // Removing record 0 moves 21 from position 1 to position 0, so a remembered position has to be
    // corrected as well.
    ASSERT_TRUE(first->deleteObjectAt(0));
    EXPECT_EQ(model(10), "-");
    EXPECT_EQ(model(21), "first_20");

    first->addObject(30); // the earlier file wins
    EXPECT_EQ(model(30), "");
    EXPECT_EQ(data.findIDEByID(30), first);
    ASSERT_TRUE(first->deleteObject(30));
    EXPECT_EQ(model(30), "second_30");

    // This file joins the list after lookups have been made, and its definition must still be
    // found.
    CIDEFile* third = addIDE(data, "c.ide", {40}, "third");
    EXPECT_EQ(model(40), "third_40");
    EXPECT_TRUE(third->removeLast());
    EXPECT_EQ(model(40), "-");

    // A list changed behind the operations is read again when a hit no longer matches.
    second->definitions.prepend(second->definitions.first());
    second->definitions[0].objectID = 99;
    EXPECT_EQ(model(20), "second_20");
    EXPECT_EQ(data.findObject(20), &second->definitions[1]);
}
