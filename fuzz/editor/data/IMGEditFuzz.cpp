// Archive editing over an untrusted archive: the input's .img and .dir are written to a scratch
// folder, then entries are added, deleted, renamed and extracted, the placement streams inside
// the archive are patched, and the archive is rebuilt or its changes dropped. A rebuild that
// reports success must leave an archive that reads back with the same entries and the same
// bytes; dropped changes must leave the .img as it was, but for what its directory names past
// its end.
#include "editor/archive/CIMGList.h"
#include "editor/data/CIPLFile.h"
#include "FuzzScratch.h"

#include <QDir>
#include <QFile>

#include <algorithm>
#include <cstdint>
#include <cstdio>

namespace {

void writeFile(const QString& path, const QByteArray& bytes)
{
    QFile f(path);
    if (f.open(QIODevice::WriteOnly | QIODevice::Truncate))
        f.write(bytes);
}


[[noreturn]] void broken(const char* what, const QString& name)
{
    std::fprintf(stderr, "archive: %s (%s)\n", what, qPrintable(name));
    __builtin_trap();
}

enum Operation : std::uint8_t {
    Delete = 1,
    Add = 2,
    Rename = 4,
    Extract = 8,
    PatchStreams = 16,
    Rebuild = 32,
    Discard = 64,
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    static FuzzScratch dir(QStringLiteral("imgeditfuzz"));
    if (size < 5 || !dir.isValid())
        return 0;
    UserFeedback::install(&dir);
    const std::uint8_t ops = data[0];
    const std::size_t imgSize = std::min<std::size_t>(size - 5, data[1] | data[2] << 8 | data[3] << 16 | std::size_t(data[4]) << 24);
    const char* bytes = reinterpret_cast<const char*>(data) + 5;
    const QString root = dir.path();
    // Every run starts from a clean folder: rebuilds leave their files under new names.
    for (const QString& name : QDir(root).entryList(QDir::Files | QDir::Hidden))
        QFile::remove(root + '/' + name);
    writeFile(root + "/a.img", QByteArray(bytes, qsizetype(imgSize)));
    writeFile(root + "/a.dir", QByteArray(bytes + imgSize, qsizetype(size - 5 - imgSize)));

    CIMGList list;
    list.addIMG(root + "/a");
    if (list.archives.isEmpty())
        return 0;
    CIMG& img = *list.archives.first();
    const int n = int(std::min<qsizetype>(img.entries.size(), 64));

    if ((ops & Delete) && n > 0)
        img.deleteFile(img.entries[int(size % n)].name);
    if (ops & Add) {
        writeFile(root + "/source.bin", QByteArray(int(size % 5000), 's'));
        img.addFile(root + "/source.bin", QStringLiteral("added.dff"));
    }
    if ((ops & Rename) && !img.entries.isEmpty())
        img.renameEntry(int(size % img.entries.size()), QString::fromLatin1(bytes, int(std::min<std::size_t>(size - 5, 30))));
    if ((ops & Extract) && !img.entries.isEmpty()) {
        QDir().mkpath(root + "/out");
        img.extractFile(img.entries.first().name, root + "/out");
        QDir(root + "/out").removeRecursively();
    }
    if (ops & PatchStreams) {
        // A San Andreas placement file whose streams are fuzz_stream0.ipl, fuzz_stream1.ipl, ...
        writeFile(root + "/fuzz.ipl", "inst\r\nend\r\n");
        CIPLFile ipl(root, QStringLiteral("fuzz.ipl"), &list, 3);
        ipl.load();
        if (!ipl.instances.isEmpty()) {
            CIPLInstance moved = ipl.instances.first();
            moved.x += 1;
            ipl.updateInstance(moved.uniqueID, moved);
            ipl.deleteInstance(int(ipl.instances.size() - 1));
        }
        ipl.save();
    }
    if (ops & Rebuild) {
        const QVector<CIMGEntry> before = img.entries;
        QVector<QByteArray> contents;
        for (const CIMGEntry& e : before) {
            QByteArray entry;
            img.readEntry(e.name, entry);
            contents.append(entry);
        }
        if (img.rebuild()) {
            CIMG again(root + "/a");
            if (!again.readDirectory() || again.entries.size() != before.size())
                broken("entry count", QString::number(again.entries.size()));
            for (qsizetype i = 0; i < before.size(); ++i) {
                QByteArray entry;
                if (again.entries[i].name != before[i].name || again.entries[i].size != before[i].size)
                    broken("name or size", before[i].name + " / " + again.entries[i].name);
                // What was readable before is there, padded with zeros to whole sectors.
                again.readEntry(before[i].name, entry);
                if (again.indexOf(before[i].name) == int(i) && !entry.startsWith(contents[i]))
                    broken("bytes", before[i].name);
            }
        }
    }
    if ((ops & Discard) && !(ops & (PatchStreams | Rebuild)) && img.discardChanges()) {
        const QByteArray original(bytes, qsizetype(imgSize));
        QFile f(root + "/a.img");
        const QByteArray now = f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
        qint64 end = original.size();
        for (const CIMGEntry& e : std::as_const(img.entries))
            end = std::max(end, e.byteOffset() + e.byteSize());
        if (!now.startsWith(original) || now.size() > end)
            broken("dropped changes left bytes behind", QString::number(now.size()));
        if (img.modified)
            broken("still marked after dropping its changes", img.path);
    }
    UserFeedback::install(nullptr);
    return 0;
}
