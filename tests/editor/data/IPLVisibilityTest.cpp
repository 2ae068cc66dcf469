/*
 * Checks which placements are shown for a viewing distance and an hour, and what that choice means
 * for loading models. Scenes are made in memory from definitions and placement IDs, with no files
 * on disk. setVisibility() sets the flag of placements that have a definition, and loadModels()
 * then works on the flagged ones, so the first has to run before the second. A separate table
 * covers the hours at which light effects show.
 */
#include "editor/data/CGameData.h"
#include "editor/data/CIDEFile.h"
#include "editor/data/CIPLFile.h"
#include "tests/fixtures/FeedbackRecorder.h"

#include <gtest/gtest.h>

#include <functional>

namespace {

// An installation with one IDE file holding `defs` and one IPL file placing `objectIDs`.
struct Scene {
    CGameData data;
    // Points at the same file that data.iplFiles holds, so a test can change placements here and
    // pass data along.
    CIPLFile* ipl;

    Scene(int gameKind, const std::vector<CIDEObject>& defs, const std::vector<qint32>& objectIDs)
        : data("", gameKind)
    {
        auto* ide = new CIDEFile("", "data/maps/a.ide", nullptr, gameKind, nullptr);
        // Takes a copy, because the lights pointer has to be set to the list of this IDE file
        // before the definition is appended.
        for (CIDEObject def : defs) {
            def.lights = &ide->lights;
            ide->definitions.append(def);
        }
        data.ideFiles.append(ide);
        ipl = new CIPLFile("", "DATA\\MAPS\\map.ipl", nullptr, gameKind);
        for (qint32 id : objectIDs) {
            CIPLInstance p;
            p.objectID = id;
            ipl->instances.append(p);
        }
        data.iplFiles.append(ipl);
    }
};

// With both hours at 0 the object has no time control and shows at noon in the table below. Equal
// hours other than 0 do restrict it.
CIDEObject definition(qint32 id, qint16 drawDistance, quint8 on = 0, quint8 off = 0)
{
    CIDEObject def;
    def.objectID = id;
    def.modelName = QString("model%1").arg(id);
    def.drawDistance = drawDistance;
    def.timeOn = on;
    def.timeOff = off;
    return def;
}

} // namespace

TEST(IPLVisibility, DistanceLevelOfDetailAndHours)
{
    struct Case {
        qint16 drawDistance;
        quint8 on, off;
        int gameKind;
        bool lodTarget; // another placement names this one as its LOD
        int view;
        int hour;
        bool visible;
    };
    // At views 300 and 1000 a draw distance up to the view passes; at 3000 it has to be at least
    // 300, so exactly 300 passes at both 300 and 3000. A negative distance fails at both for kind
    // 1. Hours run from on up to but not including off, and wrap past midnight if on is later: 20
    // to 6 includes 23 and 5 but not 6. With both at 5, hour 5 passes and 6 does not. Hours also
    // apply to what San Andreas would show at near distance.
    const std::vector<Case> cases = {
        {300, 0, 0, 1, false, 300, 12, true},     {300, 0, 0, 1, false, 3000, 12, true},
        {299, 0, 0, 1, false, 300, 12, true},     {299, 0, 0, 1, false, 3000, 12, false},
        {301, 0, 0, 1, false, 300, 12, false},    {301, 0, 0, 1, false, 3000, 12, true},
        {5000, 0, 0, 2, false, 3000, 12, true},   {2000, 0, 0, 2, false, 1000, 12, false},
        {800, 0, 0, 2, false, 1000, 12, true},    {-5, 0, 0, 1, false, 300, 12, false},
        {-5, 0, 0, 1, false, 3000, 12, false},    {0, 0, 0, 1, false, 300, 12, true},
        // San Andreas at near distance: only placements serving as a LOD stay hidden.
        {1000, 0, 0, 3, false, 300, 12, true},    {1000, 0, 0, 3, true, 300, 12, false},
        {1000, 0, 0, 2, false, 300, 12, false},   {-5, 0, 0, 3, false, 300, 12, true},
        {200, 0, 0, 3, true, 300, 12, true},      {299, 0, 0, 3, false, 3000, 12, false},
        // Hours of time-controlled objects.
        {100, 20, 6, 1, false, 300, 20, true},    {100, 20, 6, 1, false, 300, 23, true},
        {100, 20, 6, 1, false, 300, 0, true},     {100, 20, 6, 1, false, 300, 5, true},
        {100, 20, 6, 1, false, 300, 6, false},    {100, 20, 6, 1, false, 300, 12, false},
        {100, 6, 20, 1, false, 300, 6, true},     {100, 6, 20, 1, false, 300, 19, true},
        {100, 6, 20, 1, false, 300, 20, false},   {100, 6, 20, 1, false, 300, 5, false},
        {100, 5, 5, 1, false, 300, 5, true},      {100, 5, 5, 1, false, 300, 6, false},
        {100, 0, 6, 1, false, 300, 0, true},      {100, 0, 6, 1, false, 300, 6, false},
        {1000, 20, 6, 3, false, 300, 12, false},  {1000, 20, 6, 3, false, 300, 21, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "distance " << c.drawDistance << " on " << int(c.on) << " off "
                                        << int(c.off) << " game " << c.gameKind << " lod " << c.lodTarget
                                        << " view " << c.view << " hour " << c.hour);
        // Index 0 is the placement under test; 999 and 777 have no definition. When lodTarget is
        // set, 999 names index 0 as its LOD, and that link has to count although 999 itself has no
        // definition.
        Scene scene(c.gameKind, {definition(1, c.drawDistance, c.on, c.off)}, {1, 999, 777});
        if (c.lodTarget)
            scene.ipl->instances[1].lodIndex = 0;
        scene.ipl->instances[2].visible = 1; // no definition: keeps its flag
        scene.ipl->setVisibility(c.view, c.hour, scene.data);
        EXPECT_EQ(scene.ipl->instances[0].visible, c.visible ? 1 : 0);
        EXPECT_EQ(scene.ipl->instances[2].visible, 1);
    }
}

TEST(IPLVisibility, LoadModelsChecksCancelEveryFiftyPlacements)
{
    std::vector<qint32> ids;
    // Gives 60 placements of each ID. At view 300 the ones with ID 2 are hidden, as their distance
    // is 2000, which leaves 60 to load.
    for (int i = 0; i < 120; ++i)
        ids.push_back(i % 2 ? 1 : 2);
    Scene scene(1, {definition(1, 100), definition(2, 2000)}, ids);
    scene.ipl->setVisibility(300, 12, scene.data);

    // 1050 is the start value 1000 plus index 50. The value -1 also matches the opening step, yet
    // that run is expected to finish, so a cancel there has no effect.
    for (int cancelAt : {-1, 1050}) {
        SCOPED_TRACE(cancelAt);
        fixtures::FeedbackRecorder feedback;
        feedback.cancelWhen = [&](const QString&, int value) { return value == cancelAt; };
        testing::internal::CaptureStderr();
        const int result = scene.ipl->loadModels(200, 1000, 1200, scene.data);
        const std::string err = testing::internal::GetCapturedStderr();
        ASSERT_EQ(feedback.tasks.size(), 1u);
        const fixtures::FeedbackRecorder::Task& task = feedback.tasks[0];
        std::vector<int> seen;
        for (const auto& step : task.steps)
            seen.push_back(step.value);
        if (cancelAt < 0) {
            // The steps fall on indices 0, 50 and 100 of all 120 placements, hidden ones included.
            // The result counts the 60 visible ones even though their model cannot be read.
            EXPECT_EQ(result, 60);
            EXPECT_EQ(seen, (std::vector<int>{-1, 1000, 1050, 1100}));
        } else {
            EXPECT_EQ(result, -1);
            EXPECT_EQ(seen, (std::vector<int>{-1, 1000, 1050}));
        }
        EXPECT_EQ(task.steps.back().label, "Rendering - map.ipl");
        EXPECT_EQ(task.maximum, 1200);
        // The missing model has to be reported in the second pass as well, while the hidden one
        // must not even be tried.
        EXPECT_NE(err.find("Error with file model1.dff\n"), std::string::npos);
        EXPECT_EQ(err.find("model2.dff"), std::string::npos);
        // The progress task has to be closed after a cancel too.
        EXPECT_TRUE(task.ended);
    }
}

TEST(IPLVisibility, UnloadModelsAsksEveryPlacedDefinition)
{
    // Two placements share one definition and ID 5 has none, so unloading meets both a repeated
    // and a missing definition.
    Scene scene(1, {definition(1, 100)}, {1, 1, 5});
    // The pointer has to lead to the stored definition and not to a copy, or the last check would
    // not see the change.
    CIDEObject* def = scene.data.findObject(1);
    def->loaded = 1; // nothing to free: no model was read
    scene.ipl->unloadModels(scene.data);
    EXPECT_EQ(def->loaded, 0);
}

TEST(IDELights, FlashTypeDecidesTheHours)
{
    struct Case {
        int flashType;
        std::vector<int> shows, hidden;
    };
    // Hours in neither list go unchecked. Type 5 shows at 20 but not at 19 or 0; type 4 still
    // shows at 20 and is hidden at 21, so the two overlap at hour 20.
    const std::vector<Case> cases = {
        {5, {20, 23}, {19, 0}},
        {4, {0, 12, 20}, {21, 23}},
        {12, {0, 12, 20, 23}, {}},
        {13, {}, {0, 12, 20, 23}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.flashType);
        CIDE2DFX light;
        light.flashType = quint8(c.flashType);
        for (int h : c.shows)
            EXPECT_TRUE(light.showsAt(h)) << h;
        for (int h : c.hidden)
            EXPECT_FALSE(light.showsAt(h)) << h;
    }
}
