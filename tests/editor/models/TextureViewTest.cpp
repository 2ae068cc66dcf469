/*
 * Opens the texture window on a small generated archive and checks its list, preview, property
 * text and the lifetime of its GL textures. The fixture writes one dictionary of four textures
 * into an archive and points a CGameData at it; a test then constructs a TextureView, which reads
 * the dictionary by name. List rows and the store's glNames share the same order, but a choice is
 * resolved by texture name, so duplicates lead to the last one. The view has its own GL context,
 * so the fixture's must be made current before a test calls GL itself.
 */
#include "GLTestSupport.h"

#include "editor/data/CGameData.h"
#include "editor/archive/CIMGList.h"
#include "editor/models/CTXD.h"
#include "editor/models/CTexView.h"
#include "editor/models/TextureView.h"
#include "tests/fixtures/ImgArchiveBuilder.h"
#include "tests/fixtures/TXDBuilder.h"

#include <QApplication>
#include <QScreen>
#include <QWindow>
#include <QLabel>
#include <QTemporaryDir>
#include <QTreeWidget>

using namespace fixtures;

namespace {

// A 32-bit texture whose top half is red and bottom half blue, so the preview's orientation shows.
TXDTextureSpec halves(const std::string& name, std::uint16_t side)
{
    TXDTextureSpec spec = rgbaTexture(name, side, side, 1);
    auto& data = spec.levels[0].data;
    for (std::size_t k = 0; k < data.size(); k += 4) {
        // k / 4 is the pixel and dividing by the side gives its row. With side 128, row 63 is the
        // last red one and row 64 the first blue one.
        const bool top = k / 4 / side < side / 2u;
        data[k + 0] = top ? 0 : 255; // stored BGRA
        data[k + 1] = 0;
        data[k + 2] = top ? 255 : 0;
        data[k + 3] = 255;
    }
    return spec;
}

class TextureViewTest : public GLContextTest {
protected:
    void SetUp() override
    {
        GLContextTest::SetUp();
        ASSERT_TRUE(dir.isValid());
        // Differs from the second texture's name just in case, so the two become duplicates once
        // the reader lowers them. The sizes, 4x4 against 8x16, tell which one is shown.
        TXDTextureSpec dxt = dxt1Texture("Dup", 4, 4, 1);
        dxt.compression = 8;
        ImgArchiveBuilder img(2);
        img.add("view.txd", TXDBuilder()
                                .add(halves("Halves", 128))
                                .add(rgbaTexture("dup", 8, 16, 2))
                                .add(paletteTexture("other", 4, 4, 1))
                                .add(dxt)
                                .build());
        ASSERT_TRUE(img.write(dir.path() + "/gta3"));
        data.rootFolder = dir.path();
        data.archives = new CIMGList;
        data.archives->addIMG(dir.path() + "/gta3");
        ASSERT_EQ(data.archives->archives.size(), 1);
    }

    // A failed ASSERT_TRUE returns from this helper, not from the test that called it.
    void makeTestContextCurrent() { ASSERT_TRUE(context->makeCurrent(surface.get())); }

    // Declared before `data`, so it is destroyed after it and the archive's folder outlasts the
    // object that refers to it.
    QTemporaryDir dir;
    CGameData data{QString(), 3};
};

// Colours as text, so that a failed comparison prints readable channel values. Alpha is left out.
QString rgb(QRgb c)
{
    return QString("%1,%2,%3").arg(qRed(c)).arg(qGreen(c)).arg(qBlue(c));
}

} // namespace

TEST_F(TextureViewTest, ListsTheTexturesAndShowsTheLastDuplicate)
{
    TextureView view(nullptr, &data, "view.txd");
    ASSERT_EQ(view.list->topLevelItemCount(), 4);
    const char* names[] = {"halves", "dup", "other", "dup"};
    for (int i = 0; i < 4; ++i) {
        EXPECT_EQ(view.list->topLevelItem(i)->text(0), QString::number(i));
        EXPECT_EQ(view.list->topLevelItem(i)->text(1), names[i]);
    }
    // The first row is chosen on opening, without a click.
    EXPECT_EQ(view.list->currentItem(), view.list->topLevelItem(0));
    EXPECT_EQ(view.preview->texture, view.store->glNames[0]);
    EXPECT_EQ(view.properties->text(),
              "<table width=100% border=1 cellspacing=0 cellpadding=1><tr><td colspan=2><font color='dark "
              "blue'>Texture Name: </font></td><td colspan=2> <font color='red'>halves</font></td></tr>"
              "<tr><td colspan=2><font color='dark blue'>Alpha Name: </font></td><td colspan=2><font "
              "color='red'></font></td></tr>"
              "<tr><td><font color='dark blue'>Size:</font></td><td><font color='black'>128 x 128</font></td>"
              "<td><font color='dark blue'>Depth:</font></td><td><font color='black'>32 bpp</font></td></tr>"
              "<tr><td><font color='dark blue'>AlphaFlags:</font></td><td><font color='black'>1</font></td>"
              "<td><font color='dark blue'>MipMaps:</font></td><td><font color='black'>1</font></td></tr>"
              "<tr><td colspan=2><font color='dark blue'>Compression:</font></td><td colspan=2>None</td></tr></table>");

    // Either "dup" row shows the second one: 4 x 4, DXT1 by its code 8.
    for (int row : {1, 3}) {
        // Row 1 is the 8x16 texture, yet it must show glNames[3], because the lookup by name ends
        // at the last match.
        view.list->setCurrentItem(view.list->topLevelItem(row));
        EXPECT_EQ(view.preview->texture, view.store->glNames[3]) << row;
        EXPECT_EQ(view.preview->width, 4.0f);
        EXPECT_TRUE(view.properties->text().contains("4 x 4")) << row;
        EXPECT_TRUE(view.properties->text().contains("<td colspan=2>DXT1</td>")) << row;
    }
}

TEST_F(TextureViewTest, CompressionTexts)
{
    // 1 and 8 are both DXT1; a code without a text gives an empty string.
    const std::pair<quint16, const char*> rows[] = {{0, "None"}, {1, "DXT1"}, {8, "DXT1"}, {3, "DXT3"},
                                                    {5, "DXT5"}, {2, ""},     {128, ""}};
    for (auto [code, text] : rows)
        EXPECT_EQ(TextureView::compressionText(code), text) << code;
}

TEST_F(TextureViewTest, PreviewDrawsTheTextureUprightWhateverTheSize)
{
    TextureView view(nullptr, &data, "view.txd");
    view.show();
    // Waits for the window to be exposed, in at most 200 rounds of up to 10 ms, so a missing
    // display cannot hang the test. windowHandle() is null until the native window exists.
    for (int i = 0; i < 200 && !(view.windowHandle() && view.windowHandle()->isExposed()); ++i)
        QApplication::processEvents(QEventLoop::AllEvents, 10);
    QApplication::processEvents();
    QImage shot = view.preview->grabFramebuffer();
    view.screen()->grabWindow(view.winId()).save("texture_view.png"); // what the X server shows
    // The viewport is 290 x 340 from the bottom-left corner; the 128-pixel texture is about
    // 130 pixels tall around its centre.
    auto centreY = [&](const QImage& img) { return img.height() - 1 - 170; };
    // 145 is half of 290. The quad reaches about 65 pixels from its centre, so 30 up or down is
    // well inside one colour.
    EXPECT_EQ(rgb(shot.pixel(145, centreY(shot) - 30)), "255,0,0");
    EXPECT_EQ(rgb(shot.pixel(145, centreY(shot) + 30)), "0,0,255");
    EXPECT_EQ(rgb(shot.pixel(10, centreY(shot))), "0,0,0"); // outside the quad: the clear colour

    // In a larger widget the viewport stays at the bottom-left corner, so x remains 145 while
    // centreY moves with the height.
    view.preview->setMinimumSize(400, 400);
    view.resize(800, 600);
    QApplication::processEvents();
    shot = view.preview->grabFramebuffer();
    EXPECT_EQ(rgb(shot.pixel(145, centreY(shot) - 30)), "255,0,0");
    EXPECT_EQ(rgb(shot.pixel(145, centreY(shot) + 30)), "0,0,255");
    view.close();
}

TEST_F(TextureViewTest, ClosingFreesItsTexturesAndReopeningReadsAgain)
{
    QVector<GLuint> names;
    {
        auto* view = new TextureView(nullptr, &data, "view.txd");
        // Copied, because the store goes away with the view and the names are needed afterwards.
        names = view->store->glNames;
        ASSERT_EQ(names.size(), 4);
        makeTestContextCurrent();
        for (GLuint name : names)
            EXPECT_TRUE(glIsTexture(name)); // the contexts share their textures
        delete view;
    }
    // Deleting the view may have changed the current context, and glIsTexture needs one that
    // shares these textures.
    makeTestContextCurrent();
    for (GLuint name : names)
        EXPECT_FALSE(glIsTexture(name));

    TextureView again(nullptr, &data, "view.txd");
    EXPECT_EQ(again.store->names.size(), 4);
    EXPECT_EQ(again.list->topLevelItemCount(), 4);
}

TEST_F(TextureViewTest, MissingDictionaryLeavesTheListEmpty)
{
    TextureView view(nullptr, &data, "nothing.txd");
    EXPECT_EQ(view.list->topLevelItemCount(), 0);
    EXPECT_TRUE(view.properties->text().isEmpty());
    EXPECT_EQ(view.preview->texture, 0u);
    bool titled = false;
    // The title is in one of several labels, so it is enough that one of them holds the file name,
    // even though nothing was loaded.
    for (const QLabel* label : view.findChildren<QLabel*>())
        titled |= label->text().contains("<font color='red'>nothing.txd</font>");
    EXPECT_TRUE(titled);
}
