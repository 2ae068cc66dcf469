// The system report: the current context's driver strings and three extension lines.
#include "AppTestSupport.h"
#include "editor/app/CStats.h"
#include "editor/data/CGameData.h"
#include "editor/models/CTXD.h"

#include <QOpenGLWidget>
#include <QTest>
#include <QTextBrowser>

#include <GL/gl.h>

TEST(StatsTest, ReportTextLinesAndColours)
{
    // reportText takes everything as arguments, so the exact wording and line order can be checked
    // without an OpenGL context.
    const QString all = CStats::reportText("2.1 Mesa", "Vendor", "Renderer", true, true, true);
    EXPECT_EQ(all, "Kestrel v0.21b<br /><b>Please use the information below when reporting texture problems.</b>"
                   "<br /><br />OpenGL Version: 2.1 Mesa<br />OpenGL Vendor: Vendor<br />OpenGL Renderer: Renderer<br />"
                   "<font color='blue'>Supported Extension: GL_EXT_BGRA<br />"
                   "<font color='blue'>Supported Extension: GL_EXT_PALETTED_TEXTURE<br />"
                   "<font color='blue'>Supported Extension: GL_EXT_TEXTURE_COMPRESSION_S3TC<br />");
    // Missing driver strings leave their labels in place with nothing behind them.
    const QString none = CStats::reportText({}, {}, {}, false, false, false);
    EXPECT_TRUE(none.contains("OpenGL Version: <br />OpenGL Vendor: <br />OpenGL Renderer: <br />"));
    EXPECT_TRUE(none.endsWith("<font color='red'>Unsupported Extension: GL_EXT_BGRA<br />"
                              "<font color='red'>Unsupported Extension: GL_EXT_PALETTED_TEXTURE<br />"
                              "<font color='red'>Unsupported Extension: GL_EXT_TEXTURE_COMPRESSION_S3TC<br />"));
    // Only the middle flag is false, which ties the second argument to the paletted texture line;
    // equal flags could not show a mix-up.
    const QString mixed = CStats::reportText("v", "v", "r", true, false, true);
    EXPECT_TRUE(mixed.contains("<font color='red'>Unsupported Extension: GL_EXT_PALETTED_TEXTURE"));
}

TEST(StatsTest, ReportsTheCurrentContext)
{
    CGameData data(QString(), 3);
    data.textures = new CTXD(QString(), nullptr);
    QOpenGLWidget view;
    view.resize(64, 64);
    view.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&view));
    // glGetString needs a current context and returns null without one. The view stays current
    // until the end, so the report reads the same driver as the test.
    view.makeCurrent();
    const QString version = QString::fromLatin1(reinterpret_cast<const char*>(glGetString(GL_VERSION)));
    const QString renderer = QString::fromLatin1(reinterpret_cast<const char*>(glGetString(GL_RENDERER)));
    const QString extensions = QString::fromLatin1(reinterpret_cast<const char*>(glGetString(GL_EXTENSIONS)));
    // A null from glGetString becomes an empty string, so this stops the test when no context was
    // current.
    ASSERT_FALSE(version.isEmpty());

    CStats stats(nullptr, &data);
    EXPECT_EQ(stats.minimumSize(), QSize(640, 480));
    auto* browser = stats.findChild<QTextBrowser*>();
    ASSERT_NE(browser, nullptr);
    // The plain text has no markup, so the colours are checked separately on the HTML further
    // down.
    const QString text = browser->toPlainText();
    EXPECT_TRUE(text.startsWith("Kestrel v0.21b"));
    EXPECT_TRUE(text.contains("OpenGL Version: " + version));
    EXPECT_TRUE(text.contains("OpenGL Renderer: " + renderer));
    // The driver spells the extension in lower case, the report in capitals. The comparison is
    // case-sensitive, so "Unsupported" with its small s cannot pass for "Supported".
    const bool bgra = extensions.contains("GL_EXT_bgra");
    EXPECT_TRUE(text.contains(bgra ? "Supported Extension: GL_EXT_BGRA" : "Unsupported Extension: GL_EXT_BGRA"));
    const QString html = browser->toHtml();
    // How many lines are blue or red depends on the driver, so only the presence of at least one
    // of the two colours is required.
    EXPECT_EQ(html.count("#0000ff") + html.count("#ff0000") >= 1, true);

    stats.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&stats));
    stats.grab().save(apptest::screenshotPath("system_report.png"));
    view.doneCurrent();
}
