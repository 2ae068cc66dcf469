// Loading whole generated installations: what the data model holds afterwards, the progress
// window's steps, cancelling in each phase and a missing dat file.
#include "GameDataTestSupport.h"

#include "editor/archive/CIMGList.h"
#include "editor/models/CCOL.h"
#include "editor/models/CDFF.h"
#include "editor/models/TXDReader.h"
#include "editor/platform/PathResolver.h"
#include "tests/fixtures/FixtureFiles.h"

#include <QSet>

#include <algorithm>

#include <gtest/gtest.h>

using namespace gamedatatest;

namespace {

using Step = fixtures::FeedbackRecorder::Step;

} // namespace

namespace fixtures {
// GoogleTest finds this by argument-dependent lookup, so it has to stand in the namespace of the
// recorder and not in the unnamed one. With it a failed comparison of step lists prints each label
// and value in readable form.
void PrintTo(const FeedbackRecorder::Step& s, std::ostream* os)
{
    *os << '"' << s.label.toStdString() << "\" " << s.value;
}
} // namespace fixtures

namespace {

// Records every progress step and notice; cancels at the first step whose label starts with
// `cancelAt` (when given).
struct ProgressWatch : fixtures::FeedbackRecorder {
    // An empty `cancelAt` leaves cancelWhen as it was, so that watch only records. The lambda
    // takes its text by value because it is called during the load, long after this constructor's
    // argument may be gone.
    explicit ProgressWatch(const QString& cancelAt = {})
    {
        if (!cancelAt.isEmpty())
            cancelWhen = [cancelAt](const QString& label, int) { return label.startsWith(cancelAt); };
    }
    std::vector<Step> steps() const { return allSteps(); }
    // One task over 0 to 4000, ended when the load returned.
    bool oneLoadTask() const
    {
        // The count of tasks comes first because tasks[0] may be read only when there is one. An
        // ended task also counts after a cancelled load, so both kinds of test can use this.
        return tasks.size() == 1 && tasks[0].minimum == 0 && tasks[0].maximum == 4000 && tasks[0].ended &&
               strayCalls == 0;
    }
};

// The store keeps two model types in two lists, hence the two overloads. The names stay in list
// order, so comparing them checks the order of reading as well as the content.
QStringList names(const QList<CCOLLModel>& models)
{
    QStringList out;
    for (const CCOLLModel& m : models)
        out << m.name();
    return out;
}

QStringList names(const QList<CCOL3Model>& models)
{
    QStringList out;
    for (const CCOL3Model& m : models)
        out << m.name();
    return out;
}

} // namespace

TEST(GameDataLoad, EachGameKindLoadsExactlyWhatWasGenerated)
{
    struct Case {
        int kind;
        int archives; // default ones plus the one the dat file names
        std::vector<Step> steps;
    };
    // The steps are compared in full, so order, spelling and values all count. The collision files
    // share the last thousand of the 4000 evenly, fractions dropped: two files give 3000 and 3500,
    // three give 3000, 3333 and 3666. Kinds 2 and 3 show some collision names in lower case.
    const Case cases[] = {
        {1, 3,
         {{"Reading IDE Files...", -1},
          {"Loading Definition Files - DEFAULT.IDE", 400},
          {"Loading Definition Files - HARBOUR.IDE", 466},
          {"Loading Placement Files - HARBOUR.IPL", 1666},
          {"Loading Placement Files - HILLS.IPL", 1733},
          {"Loading Collision Files - GENERIC.COL", 3000},
          {"Loading Collision Files - HARBOUR.COL", 3500}}},
        {2, 2,
         {{"Reading IDE Files...", -1},
          {"Loading Definition Files - DEFAULT.IDE", 357},
          {"Loading Definition Files - HARBOUR.IDE", 428},
          {"Loading Placement Files - HARBOUR.IPL", 1642},
          {"Loading Placement Files - HILLS.IPL", 1714},
          {"Loading Collision Files - GENERIC.COL", 3000},
          {"Loading Collision Files - default.col", 3333},
          {"Loading Collision Files - harbour.col", 3666}}},
        {3, 4,
         {{"Reading IDE Files...", -1},
          {"Loading Definition Files - DEFAULT.IDE", 357},
          {"Loading Definition Files - HARBOUR.IDE", 428},
          {"Loading Placement Files - HARBOUR.IPL", 1642},
          {"Loading Placement Files - HILLS.IPL", 1714},
          {"Loading Collision Files - generic.col", 3000},
          {"Loading Collision Files - harbour.col", 3333},
          {"Loading Collision Files - hills.col", 3666}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.kind);
        Scratch scratch;
        const fixtures::Installation inst = fixtures::sampleInstallation(c.kind);
        ASSERT_TRUE(scratch.write(inst));
        // The watch is made before the load so that it sees the first step. `notices` below is a
        // reference into it and fills as the load runs.
        ProgressWatch watch;
        const QStringList& notices = watch.notices;

        CGameData data(scratch.root(), c.kind);
        ASSERT_TRUE(data.load());
        EXPECT_TRUE(notices.isEmpty());
        EXPECT_EQ(watch.steps(), c.steps);
        EXPECT_TRUE(watch.oneLoadTask());

        // The model holds the dat text with plain line feeds and one at the end, so the expected
        // text is joined the same way.
        EXPECT_EQ(data.datText, inst.datLines.join('\n') + '\n');
        EXPECT_FALSE(data.datChanged);
        ASSERT_NE(data.archives, nullptr);
        EXPECT_EQ(data.archives->archives.size(), c.archives);
        EXPECT_NE(data.textures, nullptr);
        expectLoaded(data, inst);

        ASSERT_NE(data.collision, nullptr);
        // The expected names follow the generated collision files, and within each file its
        // models. A file read out of turn would fail the comparison even if no model were lost.
        QStringList expectedModels;
        for (const fixtures::InstallationCOL& col : inst.colFiles) {
            for (const fixtures::ColModel& m : col.models)
                expectedModels << m.name;
        }
        // Kind 3 fills models3 and the other two kinds fill models1. The unused list must stay
        // empty, or a model would have been read in the wrong format.
        if (c.kind == 3) {
            EXPECT_EQ(names(data.collision->models3), expectedModels);
            EXPECT_TRUE(data.collision->models1.isEmpty());
        } else {
            EXPECT_EQ(names(data.collision->models1), expectedModels);
            EXPECT_TRUE(data.collision->models3.isEmpty());
        }

        // Every definition's model and dictionary are in the archives and read cleanly.
        for (const CIDEFile* file : data.ideFiles) {
            for (const CIDEObject& def : file->definitions) {
                // One buffer serves both reads, first for the model and then for the dictionary.
                // The reads are asserted, since parsing the bytes left from an earlier read would
                // tell nothing.
                QByteArray bytes;
                ASSERT_TRUE(data.archives->readFile(def.modelName + ".dff", bytes)) << def.modelName.toStdString();
                CDFF model;
                EXPECT_TRUE(model.read(bytes)) << def.modelName.toStdString();
                EXPECT_GT(model.geometryCount(), 0);
                ASSERT_TRUE(data.archives->readFile(def.txdName + ".txd", bytes)) << def.txdName.toStdString();
                const TXDDictionary dictionary =
                    readTXD(reinterpret_cast<const std::uint8_t*>(bytes.constData()), std::size_t(bytes.size()));
                // Texture names in the dictionary are lower case while a definition's model name
                // may not be, so the name is lowered before the exact comparison. The fixture
                // names a texture after each model, which ties the dictionary to its own
                // definition.
                const bool hasTexture = std::any_of(dictionary.textures.begin(), dictionary.textures.end(),
                                                    [&](const TXDTexture& t) {
                                                        return t.name == def.modelName.toLower().toStdString();
                                                    });
                EXPECT_TRUE(hasTexture) << def.modelName.toStdString();
            }
        }
    }
}

// The counts in each case are the files held once load has returned false. A step is shown before
// its file is read, so the file named in the cancelled step is not counted.
TEST(GameDataLoad, CancelInEachPhaseStopsThereAndReturnsFalse)
{
    struct Case {
        int kind;
        QString cancelAt;
        int ideFiles;
        int iplFiles;
        bool collisionStore;
    };
    // In the first case DEFAULT.IDE is in and HARBOUR.IDE is not, which gives 1. The second prefix
    // fits either placement file and so stops at HARBOUR.IPL: both definition files, no placement
    // file. The store exists once the collision phase has begun, even when the cancel comes at its
    // first file, as in the fourth case.
    const Case cases[] = {
        {1, "Loading Definition Files - HARBOUR", 1, 0, false},
        {2, "Loading Placement Files", 2, 0, false},
        {3, "Loading Placement Files - HILLS", 2, 1, false},
        {1, "Loading Collision Files", 2, 2, true},
        {3, "Loading Collision Files - hills", 2, 2, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.cancelAt.toStdString());
        Scratch scratch;
        ASSERT_TRUE(scratch.write(fixtures::sampleInstallation(c.kind)));
        ProgressWatch watch(c.cancelAt);

        CGameData data(scratch.root(), c.kind);
        EXPECT_FALSE(data.load());
        EXPECT_EQ(data.ideFiles.size(), c.ideFiles);
        EXPECT_EQ(data.iplFiles.size(), c.iplFiles);
        // The comparison with the flag works both ways: a cancel in an earlier phase must leave
        // the pointer null, not an empty store.
        EXPECT_EQ(data.collision != nullptr, c.collisionStore);
        // The step that was cancelled is the last one shown.
        ASSERT_FALSE(watch.steps().empty());
        EXPECT_TRUE(watch.steps().back().label.startsWith(c.cancelAt));
        EXPECT_TRUE(watch.oneLoadTask()) << "the window is closed";
    }
    // Collision files read before the cancel stay in the store.
    Scratch scratch;
    ASSERT_TRUE(scratch.write(fixtures::sampleInstallation(3)));
    ProgressWatch watch("Loading Collision Files - hills");
    CGameData data(scratch.root(), 3);
    EXPECT_FALSE(data.load());
    // The first three names come from generic.col and the last two from harbour.col. Nothing from
    // hills.col may appear, as the cancel came at its step.
    EXPECT_EQ(names(data.collision->models3), QStringList({"crate", "barrel", "lamppost", "pier", "crane"}));
}

// The dat file is looked for before any progress is shown, so this failure leaves one notice and
// no steps. The message names gta3.dat for every kind, also for those whose file has another name.
TEST(GameDataLoad, MissingDatFileIsReportedAndNothingIsRead)
{
    for (int kind : {1, 2, 3, 0, 4}) {
        SCOPED_TRACE(kind);
        Scratch scratch;
        // Only kind 2 needs its own sample; the others borrow the content of kind 1 and get their
        // number on the next line. What the files hold does not matter here, because nothing is
        // read.
        fixtures::Installation inst = fixtures::sampleInstallation(kind == 2 ? 2 : 1);
        inst.gameKind = kind;
        ASSERT_TRUE(scratch.write(inst)); // kinds 0 and 4 have no dat file to write
        if (kind >= 1 && kind <= 3) {
            ASSERT_TRUE(QFile::remove(scratch.path(fixtures::datFileName(kind))));
        }
        ProgressWatch watch;
        const QStringList& notices = watch.notices;

        CGameData data(scratch.root(), kind);
        EXPECT_FALSE(data.load());
        EXPECT_EQ(notices, QStringList({"Error|Could not find gta3.dat file"}));
        EXPECT_TRUE(watch.steps().empty());
        EXPECT_TRUE(data.ideFiles.isEmpty());
        EXPECT_TRUE(data.iplFiles.isEmpty());
        EXPECT_EQ(data.collision, nullptr);
    }
}

// Each line in the dat text tries one rule of the parser, and the checks count what gets through:
// one definition file, one placement file and one collision file.
TEST(GameDataLoad, DatLineRules)
{
    Scratch scratch;
    fixtures::Installation inst = fixtures::sampleInstallation(1);
    inst.datLines = {
        "#IDE DATA\\DEFAULT.IDE",                  // commented out
        "xx IDE DATA\\DEFAULT.IDE",                // keyword after other text, removed
        "IPL DATA\\MAPS\\HILLS\\HILLS.IPL.ZON",    // .ZON: no placement file
        "IPL DATA\\MAPS\\HILLS\\hills.ipl.zon",    // lower case .zon is not the rule
        "IPL ",                                   // four characters: no placement file
        "COLFILE 2 MODELS\\COLL\\GENERIC.COL",
        "COLFILE 0 MODELS\\COLL\\HARBOUR.COL # off",
    };
    // The second placement file is moved to the .zon name, so the line with the lower case ending
    // leads to a real file with placements in it.
    inst.iplFiles[1].diskPath = "data/maps/hills/hills.ipl.zon";
    ASSERT_TRUE(scratch.write(inst));
    NoticeLog notices;

    CGameData data(scratch.root(), 1);
    ASSERT_TRUE(data.load());
    ASSERT_EQ(data.ideFiles.size(), 1);
    // The keyword is cut out where it stands and the text before it stays, so `xx IDE
    // DATA\DEFAULT.IDE` gives a path that begins with `xx`. The entry is listed with that path all
    // the same, and the load still succeeds.
    EXPECT_EQ(data.ideFiles[0]->relativePath, "xx DATA\\DEFAULT.IDE");
    ASSERT_EQ(data.iplFiles.size(), 1);
    // Placement paths come out with forward slashes, while the definition path above keeps its
    // backslashes. The case of the letters is left alone in both.
    EXPECT_EQ(data.iplFiles[0]->relativePath, "DATA/MAPS/HILLS/hills.ipl.zon");
    EXPECT_EQ(data.iplFiles[0]->instances.size(), 3);
    // These are the models of GENERIC.COL alone, so the line marked `# off` has added nothing.
    EXPECT_EQ(names(data.collision->models1), QStringList({"crate", "barrel", "lamppost"}));
}

// With an empty dat file the default archives still open and their collision entries are still
// read. An entry counts when its name contains `.col` in lower case, wherever that stands:
// notes.col.txt is read and harbour.COL is not.
TEST(GameDataLoad, SanAndreasReadsOnlyLowerCaseColEntriesAndEmptyDatStillLoads)
{
    Scratch scratch;
    fixtures::Installation inst = fixtures::sampleInstallation(3);
    inst.datLines = {};
    inst.colFiles[1].entryName = "harbour.COL"; // capitals: not a collision entry
    inst.archives[2].entries << qMakePair(QString("notes.col.txt"), fixtures::colRecord3({"notes"}));
    ASSERT_TRUE(scratch.write(inst));
    // The dat file is written over with no bytes at all, so the test does not depend on what the
    // fixture writes for an empty list of lines.
    ASSERT_TRUE(fixtures::writeFile(scratch.path("data/gta.dat"), {}));

    CGameData data(scratch.root(), 3);
    ASSERT_TRUE(data.load());
    // An empty file gives an empty text, without the final line feed the text has in the ordinary
    // load.
    EXPECT_EQ(data.datText, "");
    EXPECT_TRUE(data.ideFiles.isEmpty());
    EXPECT_TRUE(data.iplFiles.isEmpty());
    // This is one fewer than the four in the full load of kind 3, since the dat file no longer
    // names an archive.
    EXPECT_EQ(data.archives->archives.size(), 3);
    EXPECT_EQ(names(data.collision->models3), QStringList({"crate", "barrel", "lamppost", "notes"}));
}

TEST(GameDataLoad, UniqueIDBasesFollowEachFile)
{
    Scratch scratch;
    fixtures::Installation inst = fixtures::sampleInstallation(1);
    // The added placements are copies of the first one. They still need IDs of their own, so the
    // next free ID must come out as 25.
    inst.iplFiles[0].placements.resize(25, inst.iplFiles[0].placements.front());
    ASSERT_TRUE(scratch.write(inst));

    CGameData data(scratch.root(), 1);
    ASSERT_TRUE(data.load());
    ASSERT_EQ(data.iplFiles.size(), 2);
    EXPECT_EQ(data.iplFiles[0]->uniqueIDBase, 0);
    EXPECT_EQ(data.iplFiles[0]->nextUniqueID, 25);
    // The 25 placements of the first file take 0 to 24. The next file starts 10000 above the first
    // free ID, 25 + 10000 = 10025, which leaves the first file room to grow.
    EXPECT_EQ(data.iplFiles[1]->uniqueIDBase, 10025);
    EXPECT_EQ(data.iplFiles[1]->instances.first().uniqueID, 10025);
}

// A file that uses up its block of unique IDs goes on in a new block above every other file's,
// so neither its neighbour's IDs nor those of a file added later are ever handed out twice.
TEST(GameDataLoad, AFileThatOutgrowsItsBlockNeverTakesAnotherFilesIDs)
{
    Scratch scratch;
    ASSERT_TRUE(scratch.write(fixtures::sampleInstallation(1)));
    CGameData data(scratch.root(), 1);
    ASSERT_TRUE(data.load());
    ASSERT_EQ(data.iplFiles.size(), 2);
    CIPLFile* first = data.iplFiles[0];
    CIPLFile* second = data.iplFiles[1];
    // The limit is the first ID a file does not own, so it may equal the neighbour's base without
    // the two overlapping.
    EXPECT_EQ(first->uniqueIDLimit, second->uniqueIDBase);

    // The first file is two IDs short of its neighbour's base; it adds five placements.
    first->nextUniqueID = first->uniqueIDLimit - 2;
    // The set starts with every loaded ID and grows with each new one, so a repeat is caught
    // whichever file hands it out.
    QSet<qint32> seen;
    for (const CIPLFile* file : data.iplFiles)
        for (const CIPLInstance& p : file->instances)
            seen.insert(p.uniqueID);
    // The lookup by ID is checked along with uniqueness. Once a file has IDs in two separate
    // blocks, finding the owner by a single range from its base would name the wrong file.
    auto addTo = [&](CIPLFile* file, int n) {
        for (int i = 0; i < n; ++i) {
            const qint32 id = file->instances[file->addInstance()].uniqueID;
            EXPECT_FALSE(seen.contains(id)) << id;
            seen.insert(id);
            EXPECT_EQ(data.findIPLByUniqueID(id), file);
        }
    };
    // Two of the five IDs still fit below the limit and the third has to open the new block. The
    // second file then adds three, to show that its own block was left alone.
    addTo(first, 5);
    addTo(second, 3);
    EXPECT_GE(first->instances.last().uniqueID, second->uniqueIDLimit);

    // A file added now starts above the first file's new block, and copies keep to the rule.
    NoticeLog notices;
    ASSERT_TRUE(data.addIPL("data/maps/fresh.ipl"));
    CIPLFile* fresh = data.iplFiles.last();
    EXPECT_GE(fresh->uniqueIDBase, first->uniqueIDLimit);
    addTo(fresh, 2);
    // Setting the next ID to the limit uses up the block at once, so the copy needs a new one.
    // That block must lie above the fresh file, which by now holds the highest range.
    first->nextUniqueID = first->uniqueIDLimit;
    const int copy = first->appendCopy(first->instances[0], false);
    ASSERT_GE(copy, 0);
    EXPECT_FALSE(seen.contains(first->instances[copy].uniqueID));
    EXPECT_GE(first->instances[copy].uniqueID, fresh->uniqueIDLimit);
    EXPECT_TRUE(notices.list.isEmpty());
}

// With folders settled, listings are kept and a load trusts each one once checked: the data
// must be the same on a first and a second load, and no archive stays open after either.
TEST(GameDataLoad, SettledFoldersLoadTheSameAndLetTheArchivesGo)
{
    // The setting outlives this test, so the destructor puts it back. That also works when an
    // ASSERT returns early, which a plain call at the end would not survive.
    struct SettleTime {
        SettleTime() { platform::setListingSettleTime(0); }
        ~SettleTime() { platform::setListingSettleTime(3000); }
    } settled;
    for (int kind : {1, 2, 3}) {
        SCOPED_TRACE(kind);
        Scratch scratch;
        const fixtures::Installation inst = fixtures::sampleInstallation(kind);
        ASSERT_TRUE(scratch.write(inst));
        // Both loads use the same scratch folder but a new model. The second can therefore rely on
        // listings kept from the first and must give the same data.
        for (int load = 0; load < 2; ++load) {
            SCOPED_TRACE(load);
            ProgressWatch watch;
            CGameData data(scratch.root(), kind);
            ASSERT_TRUE(data.load());
            EXPECT_TRUE(watch.notices.isEmpty()) << watch.notices.join('\n').toStdString();
            expectLoaded(data, inst);
            ASSERT_NE(data.archives, nullptr);
            ASSERT_FALSE(data.archives->archives.isEmpty());
            // The check runs while `data` is still alive, so it is the load that must have let the
            // files go, not a destructor. The const view keeps Qt from detaching the list during
            // the loop.
            for (CIMG* img : std::as_const(data.archives->archives))
                EXPECT_FALSE(fixtures::isFileOpen(img->imgPath())) << img->imgPath().toStdString();
        }
    }
}
