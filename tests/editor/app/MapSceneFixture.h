#pragma once
// A small installation held in memory for the map view and the placement window: one IDE
// file of coloured square models and one enabled IPL file placing them.
#include "editor/app/CMapView.h"
#include "editor/data/CGameData.h"
#include "editor/data/CIDEFile.h"
#include "editor/data/CIDEObject.h"
#include "editor/data/CIPLFile.h"
#include "tests/fixtures/DffBuilder.h"

#include <QOpenGLWidget>
#include <QTest>
#include <QTimer>

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <memory>

namespace mapscene {

using Colour = std::array<std::uint8_t, 4>;

struct Scene {
    std::unique_ptr<CGameData> data;
    CIDEFile* ide = nullptr;
    CIPLFile* ipl = nullptr;

    explicit Scene(int gameKind = 3, const QString& root = QString())
        : data(std::make_unique<CGameData>(root, gameKind))
    {
        ide = new CIDEFile(root, "DATA/MAPS/test.ide", nullptr, gameKind, nullptr);
        data->ideFiles << ide;
        ipl = new CIPLFile(root, "DATA/MAPS/test.ipl", nullptr, gameKind);
        ipl->enabled = true;
        ipl->nextUniqueID = 100;
        data->iplFiles << ipl;
    }

    // A definition whose model is a flat square of `half` half-width in one vertex colour.
    void define(std::int32_t objectID, const QString& model, std::int32_t flags, Colour colour, float half = 5)
    {
        ASSERT_TRUE(ide->addObject(objectID));
        const int index = ide->indexOf(objectID);
        CIDEObject d = ide->definitions[index];
        d.modelName = model;
        d.txdName = model;
        d.flags = flags;
        d.meshCount = 1;
        ASSERT_TRUE(ide->updateObjectAt(index, d));
        fixtures::DffModel m;
        m.geometries = {fixtures::quadGeometry(half, "", colour)};
        CDFF& loaded = ide->definitions[index].model;
        loaded = CDFF(QString(), nullptr, nullptr);
        loaded.read(fixtures::writeDff(m));
    }

    // A visible placement of `objectID`; returns its unique ID.
    std::int32_t place(std::int32_t objectID, double x, double y, double z, CIPLFile* file = nullptr)
    {
        CIPLFile* into = file ? file : ipl;
        const int index = into->addInstance();
        CIPLInstance& p = into->instances[index];
        p.objectID = objectID;
        p.x = x;
        p.y = y;
        p.z = z;
        p.rotation = TQuaternion(0, 0, 0, 1);
        p.visible = 1;
        if (const CIDEObject* d = data->findObject(objectID))
            p.modelName = d->modelName;
        return p.uniqueID;
    }

    // Compiles every model in the widget's context, with its exact vertex colours.
    void compile(QOpenGLWidget& view)
    {
        view.makeCurrent();
        for (CIDEObject& d : ide->definitions) {
            d.lights = &ide->lights;
            d.loaded = d.model.compile(1, 0) ? 1 : 0;
        }
        view.doneCurrent();
    }
};

// A map view on screen whose keyboard poll runs only when the test asks.
struct ShownView {
    CMapView view;
    explicit ShownView(CGameData* data, QSize size = {200, 200}) : view(nullptr, data)
    {
        view.resize(size);
        view.show();
        EXPECT_TRUE(QTest::qWaitForWindowExposed(&view));
        if (QTimer* poll = view.findChild<QTimer*>())
            poll->stop();
    }
};

// Compiles the scene's models, builds the scene list at noon and looks at the origin.
inline void showScene(Scene& scene, CMapView& view)
{
    scene.compile(view);
    view.buildScene(12);
    view.Move(0, 0, 0);
}

} // namespace mapscene
