/*
 * Shows the OpenGL driver's strings and three extension answers as HTML in a dialog. The
 * constructor asks the driver through glText and the texture store through hasExtension, then
 * passes the answers to reportText. That method makes no OpenGL calls, so its text depends on its
 * arguments alone.
 */
#include "CStats.h"

#include "editor/data/CGameData.h"
#include "editor/models/CTXD.h"

#include <QOpenGLContext>
#include <QTextBrowser>
#include <QVBoxLayout>

#include <GL/gl.h>

namespace {

QByteArray glText(GLenum name)
{
    // glGetString needs a current context; without one the report shows the label with nothing
    // behind it.
    if (!QOpenGLContext::currentContext())
        return {};
    const auto* text = reinterpret_cast<const char*>(glGetString(name));
    // Copies the driver's string, which belongs to OpenGL, and turns a null answer into an empty
    // one.
    return text ? QByteArray(text) : QByteArray();
}

QString extensionLine(bool present, const char* name)
{
    return present ? QStringLiteral("<font color='blue'>Supported Extension: %1<br />").arg(QLatin1String(name))
                   : QStringLiteral("<font color='red'>Unsupported Extension: %1<br />").arg(QLatin1String(name));
}

} // namespace

CStats::CStats(QWidget* parent, CGameData* data)
    : QDialog(parent, Qt::WindowTitleHint | Qt::WindowMinimizeButtonHint)
{
    setMinimumSize(640, 480);
    auto* layout = new QVBoxLayout(this);
    auto* browser = new QTextBrowser(this);
    layout->addWidget(browser, 0);

    // Without game data or a texture store the answer is false, so all three extensions are then
    // listed as unsupported.
    auto has = [data](const char* name) {
        return data && data->textures && data->textures->hasExtension(QLatin1String(name));
    };
    const bool bgra = has("GL_EXT_bgra");
    const bool paletted = has("GL_EXT_paletted_texture");
    const bool s3tc = has("GL_EXT_texture_compression_s3tc");
    browser->setHtml(reportText(glText(GL_VERSION), glText(GL_VENDOR), glText(GL_RENDERER), bgra, paletted, s3tc));
}

QString CStats::reportText(const QByteArray& version, const QByteArray& vendor, const QByteArray& renderer,
                           bool bgra, bool paletted, bool s3tc)
{
    return QStringLiteral("Kestrel v0.21b")
           + QStringLiteral("<br /><b>Please use the information below when reporting texture problems.</b><br /><br />")
           + QStringLiteral("OpenGL Version: ") + QString::fromLatin1(version) + QStringLiteral("<br />")
           + QStringLiteral("OpenGL Vendor: ") + QString::fromLatin1(vendor) + QStringLiteral("<br />")
           + QStringLiteral("OpenGL Renderer: ") + QString::fromLatin1(renderer) + QStringLiteral("<br />")
           + extensionLine(bgra, "GL_EXT_BGRA") + extensionLine(paletted, "GL_EXT_PALETTED_TEXTURE")
           + extensionLine(s3tc, "GL_EXT_TEXTURE_COMPRESSION_S3TC");
}
