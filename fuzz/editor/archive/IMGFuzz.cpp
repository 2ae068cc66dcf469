#include "editor/archive/CIMG.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <cstdint>
#include <cstdio>

namespace {

void writeFile(const QString& path, const char* data, qsizetype size)
{
    QFile f(path);
    if (f.open(QIODevice::WriteOnly | QIODevice::Truncate))
        f.write(data, size);
}

} // namespace

// The first byte splits the input into an .img and a .dir; the directory is read both from
// disk and from memory, then looked up, read and extracted by the names it holds.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    // Memory-backed when the system has it: every input is written out and read back.
    static QTemporaryDir dir(QDir("/dev/shm").exists() ? QStringLiteral("/dev/shm/imgfuzz-XXXXXX")
                                                       : QDir::tempPath() + "/imgfuzz-XXXXXX");
    if (size < 1 || !dir.isValid())
        return 0;
    const char* bytes = reinterpret_cast<const char*>(data) + 1;
    const qsizetype rest = qsizetype(size - 1);
    const qsizetype split = rest * data[0] / 255;
    const QByteArray img(bytes, split), dirBytes(bytes + split, rest - split);
    writeFile(dir.filePath("a.img"), img.constData(), img.size());
    writeFile(dir.filePath("a.dir"), dirBytes.constData(), dirBytes.size());

    CIMG::parseDirectoryV1(dirBytes);
    CIMG::parseDirectoryV2(img, img.size());

    CIMG archive(dir.filePath("a"));
    if (!archive.readDirectory())
        return 0;
    archive.getFileList();
    const QString out = dir.filePath("out");
    static const bool made = QDir().mkpath(out);
    (void)made;
    const int n = int(std::min<qsizetype>(archive.entries.size(), 4));
    for (int i = 0; i < n; ++i) {
        const QString name = archive.entries[i].name;
        QByteArray entry;
        archive.readEntry(name, entry);
        if (FILE* f = archive.openFile(name))
            std::fclose(f);
        archive.extractFile(name, out);
    }
    archive.indexOf(" NOT THERE ");
    QDir outDir(out);
    for (const QString& file : outDir.entryList(QDir::Files | QDir::Hidden))
        outDir.remove(file);
    return 0;
}
