/*
 * Keeps a set of archives and answers name lookups by asking them in list order until one
 * succeeds. Adding builds the archive, reads its directory and only then appends it, so a listed
 * archive had a readable directory when it joined. The hold setting is remembered here, so
 * archives that join later get it too.
 */
#include "CIMGList.h"

#include <QFileInfo>

namespace {

// Two paths that name one file (other case, "..", links) compare equal by this key.
QString fileKey(const CIMG& img)
{
    const QFileInfo info(img.imgPath());
    // Empty for a file that does not exist; the absolute path then serves as the key.
    const QString canonical = info.canonicalFilePath();
    return canonical.isEmpty() ? info.absoluteFilePath() : canonical;
}

} // namespace

CIMGList::~CIMGList()
{
    qDeleteAll(archives);
}

CIMG* CIMGList::find(const QString& path) const
{
    // A temporary archive object supplies the .img path, so both sides are keyed alike.
    const QString key = fileKey(CIMG(path));
    for (CIMG* img : archives) {
        if (fileKey(*img) == key)
            return img;
    }
    return nullptr;
}

void CIMGList::addIMG(const QString& path)
{
    // A second entry for the same file would go stale after the first is rebuilt.
    if (find(path))
        return;
    auto* img = new CIMG(path);
    if (img->readDirectory()) {
        img->holdOpen(m_hold);
        archives.append(img);
    } else {
        delete img;
    }
}

void CIMGList::holdOpen(bool hold)
{
    m_hold = hold;
    for (CIMG* img : std::as_const(archives))
        img->holdOpen(hold);
}

FILE* CIMGList::openFile(const QString& name)
{
    for (CIMG* img : std::as_const(archives)) {
        if (FILE* f = img->openFile(name))
            return f;
    }
    return nullptr;
}

QFile* CIMGList::openQFile(const QString& name, qint64* entryBytes)
{
    for (CIMG* img : std::as_const(archives)) {
        if (QFile* f = img->openQFile(name, entryBytes))
            return f;
    }
    return nullptr;
}

bool CIMGList::readFile(const QString& name, QByteArray& out)
{
    for (CIMG* img : std::as_const(archives)) {
        if (img->readEntry(name, out))
            return true;
    }
    // A miss leaves the buffer empty, whatever it held before.
    out.clear();
    return false;
}

bool CIMGList::extractFile(const QString& name, const QString& folder)
{
    for (CIMG* img : std::as_const(archives)) {
        if (img->extractFile(name, folder))
            return true;
    }
    return false;
}
