/*
 * Keeps a store of GL textures loaded from dictionaries in the archives or the game folder. The
 * store is a set of parallel lists in which one index describes one texture, so rows are added
 * only through append and taken out only through removeAt or clear. loadTXD picks the source, and
 * both sources end in read, which creates and uploads the textures. A GL context must be current
 * for loading, unloading and clearing.
 */
#include "CTXD.h"

#include "TXDReader.h"
#include "TXDUpload.h"

#include "editor/archive/CIMGList.h"
#include "editor/platform/GLSetup.h"
#include "editor/platform/PathResolver.h"
#include "editor/platform/SafeFile.h"

#include <cstdio>
#include <cstring>
#include <vector>

CTXD::CTXD(const QString& folder, CIMGList* archiveList) : gameFolder(folder), archives(archiveList) {}

bool CTXD::loadTXD(const QString& name)
{
    // True here means only that the name is listed, so a second request for a dictionary that
    // failed also returns true.
    if (loadedDictionaries.contains(name))
        return true;
    // Recorded before the attempt: a dictionary that fails is not tried again while listed.
    loadedDictionaries.append(name);
    const QString key = name.trimmed().toLower();
    if (key == "generic" || key == "generic.txd")
        return loadFromFile("/models/generic.txd");
    if (name.startsWith("particle.txd"))
        return loadFromFile("/models/particle.txd");
    return loadFromIMG(name);
}

bool CTXD::loadFromIMG(const QString& entryName)
{
    // The entry's bytes bound what the reader may look at.
    QByteArray bytes;
    if (!archives || !archives->readFile(entryName, bytes))
        return false;
    return read(bytes, entryName);
}

bool CTXD::loadFromFile(const QString& path)
{
    QByteArray bytes;
    if (!platform::readWholeFile(platform::resolvePath(gameFolder, path), bytes))
        return false;
    return read(bytes, path);
}

bool CTXD::read(const QByteArray& bytes, const QString& owner)
{
    TXDUploadCaps caps;
    caps.compressedTexImage2D =
        reinterpret_cast<PFNGLCOMPRESSEDTEXIMAGE2DARBPROC>(platform::glProcAddress("glCompressedTexImage2DARB"));
    bgraAvailable = hasExtension("GL_EXT_bgra");
    s3tcAvailable = hasExtension("GL_EXT_texture_compression_s3tc");
    caps.bgra = bgraAvailable;
    caps.s3tc = s3tcAvailable;

    const TXDDictionary dict = readTXD(reinterpret_cast<const std::uint8_t*>(bytes.constData()), bytes.size());
    for (const std::string& message : dict.messages)
        std::fprintf(stderr, "TXD %s: %s\n", owner.toLocal8Bit().constData(), message.c_str());

    for (const TXDTexture& tex : dict.textures) {
        GLuint glName = 0;
        glGenTextures(1, &glName);
        // The row is added before the upload, so each texture read gets one and clear can delete
        // its GL name whatever the upload does.
        append(QString::fromLatin1(tex.name.data(), qsizetype(tex.name.size())), tex.alphaFlag,
               QString::fromLatin1(tex.maskName.data(), qsizetype(tex.maskName.size())), owner, tex.width,
               tex.height, tex.compression, tex.depth, tex.mipCount, glName);
        glBindTexture(GL_TEXTURE_2D, glName);
        uploadTXDTexture(tex, caps);
    }
    // Reports only that the header was read: a dictionary with no textures, or with messages, can
    // still return true.
    return dict.headerRead;
}

bool CTXD::hasExtension(const QString& name) const
{
    // GL returns null when no context is current, which counts as not supported.
    const auto* extensions = reinterpret_cast<const char*>(glGetString(GL_EXTENSIONS));
    if (!extensions)
        return false;
    return std::strstr(extensions, name.toLatin1().constData()) != nullptr;
}

bool CTXD::addDefaultTexture()
{
    GLuint glName = 0;
    glGenTextures(1, &glName);
    // The name matters: bindTexture falls back to black when black64 is missing. The pixels are
    // opaque white all the same, 128 * 128 * 4 = 65536 bytes of 255.
    append("black", 1, QString(), "Colours", 128, 128, 128, 32, 0, glName);
    const std::vector<std::uint8_t> white(128 * 128 * 4, 255);
    glBindTexture(GL_TEXTURE_2D, glName);
    glTexImage2D(GL_TEXTURE_2D, 0, 4, 128, 128, 0, GL_RGBA, GL_UNSIGNED_BYTE, white.data());
    return true;
}

void CTXD::unloadTXD(const QString& name)
{
    const QString key = name.trimmed().toLower();
    for (int d = 0; d < loadedDictionaries.size(); ++d) {
        if (loadedDictionaries[d].trimmed().toLower() != key)
            continue;
        for (int i = 0; i < owners.size();) {
            if (owners[i].trimmed().toLower() == key)
                removeAt(i); // the next texture moves into i and is examined next
            else
                ++i;
        }
        // With the name off the list, loadTXD will read the dictionary again when asked.
        loadedDictionaries.removeAt(d);
        return;
    }
}

void CTXD::removeTexture(const QString& name)
{
    const QString key = name.trimmed().toLower();
    for (int i = 0; i < names.size(); ++i) {
        if (names[i].trimmed().toLower() == key) {
            // Only the first match goes. Its dictionary stays listed, so loadTXD does not bring
            // the texture back until that dictionary is unloaded.
            removeAt(i);
            return;
        }
    }
}

void CTXD::clear()
{
    // The GL textures go first, while glNames still holds their names.
    if (!glNames.isEmpty())
        glDeleteTextures(GLsizei(glNames.size()), glNames.constData());
    names.clear();
    alphaFlags.clear();
    maskNames.clear();
    owners.clear();
    widths.clear();
    heights.clear();
    compression.clear();
    depths.clear();
    mipCounts.clear();
    glNames.clear();
    loadedDictionaries.clear();
}

void CTXD::append(const QString& name, quint16 alpha, const QString& mask, const QString& owner, quint16 width,
                  quint16 height, quint16 compressionCode, quint16 depth, quint16 mips, GLuint glName)
{
    names.append(name);
    alphaFlags.append(alpha);
    maskNames.append(mask);
    owners.append(owner);
    widths.append(width);
    heights.append(height);
    compression.append(compressionCode);
    depths.append(depth);
    mipCounts.append(mips);
    glNames.append(glName);
}

void CTXD::removeAt(int index)
{
    // Deleted before the row goes, since glNames[index] would then belong to the next texture.
    glDeleteTextures(1, &glNames[index]);
    names.removeAt(index);
    alphaFlags.removeAt(index);
    maskNames.removeAt(index);
    owners.removeAt(index);
    widths.removeAt(index);
    heights.removeAt(index);
    compression.removeAt(index);
    depths.removeAt(index);
    mipCounts.removeAt(index);
    glNames.removeAt(index);
}
