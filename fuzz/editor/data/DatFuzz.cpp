// An untrusted dat file: the installation loads it (the files it names are looked for inside a
// scratch installation), looks its files up, adds and removes files through the dat text and
// saves. Only files inside the scratch folder are ever written or deleted.
#include "editor/data/CGameData.h"
#include "editor/data/CIDEFile.h"
#include "editor/data/CIPLFile.h"
#include "FuzzScratch.h"

#include <QDir>
#include <QFile>

#include <cstdint>

namespace {


void writeFile(const QString& path, const QByteArray& bytes)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile f(path);
    if (f.open(QIODevice::WriteOnly | QIODevice::Truncate))
        f.write(bytes);
}

bool inside(const QString& root, const QString& path)
{
    const QString clean = QDir::cleanPath(QFileInfo(path).absoluteFilePath());
    return clean.startsWith(root + '/');
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    static FuzzScratch dir(QStringLiteral("datfuzz"));
    if (size < 1 || !dir.isValid())
        return 0;
    UserFeedback::install(&dir);
    const int kind = 1 + data[0] % 3;
    const QString root = QDir::cleanPath(dir.path()) + "/game";
    QDir(root).removeRecursively();
    // A small installation for the names a seed is likely to use.
    writeFile(root + "/data/maps/a.ide", "objs\r\n1000, crate, boxes, 1, 100, 0\r\nend\r\n");
    writeFile(root + "/data/maps/a.ipl", "inst\r\n1000, crate, 0, 1, 2, 3, 0, 0, 0, 1, -1\r\nend\r\n");
    const QString datNames[] = {"data/gta3.dat", "data/gta_vc.dat", "data/gta.dat"};
    writeFile(root + '/' + datNames[kind - 1], QByteArray(reinterpret_cast<const char*>(data) + 1, qsizetype(size - 1)));

    CGameData game(root, kind);
    game.load();
    for (const CIDEFile* file : std::as_const(game.ideFiles))
        game.findIDE(file->relativePath);
    for (const CIPLFile* file : std::as_const(game.iplFiles)) {
        game.findIPL(file->relativePath);
        for (const CIPLInstance& p : file->instances)
            game.definitionOf(p);
    }
    game.findObject(1000);
    game.addIMG(root + "/models/new");
    game.addIDE(QStringLiteral("data\\maps\\new.ide"));
    game.addIPL(QStringLiteral("data/maps/new.ipl"));
    // Removing marks a file for deletion at the save: only files of the scratch installation.
    for (CIPLFile* file : std::as_const(game.iplFiles)) {
        if (inside(root, file->filePath()) && file->relativePath.endsWith(QLatin1String("a.ipl"), Qt::CaseInsensitive))
            game.removeIPL(file->relativePath);
    }
    for (CIDEFile* file : std::as_const(game.ideFiles)) {
        if (!inside(root, file->fullPath()))
            file->modified = 0; // a path leading out is never written by the fuzzer
    }
    for (CIPLFile* file : std::as_const(game.iplFiles)) {
        if (!inside(root, file->filePath())) {
            file->modified = false;
            file->removed = false;
        }
    }
    game.save();
    UserFeedback::install(nullptr);
    return 0;
}
