// Loading a whole installation: default archives, the dat file and what it names, then the
// collision files, under a progress window the user can cancel.
#include "CGameData.h"

#include "CIDEFile.h"
#include "editor/archive/CIMGList.h"
#include "CIPLFile.h"
#include "editor/archive/UserFeedback.h"
#include "editor/models/CCOL.h"
#include "editor/models/CTXD.h"
#include "editor/platform/BulkHeap.h"
#include "editor/platform/PathResolver.h"
#include "editor/platform/SafeFile.h"

#include <QCoreApplication>
#include <QFileInfo>
#include <QHash>

#include <algorithm>
#include <limits>
#include <memory>
#include <vector>

namespace {

// Dat line rules: a keyword anywhere in the line, case kept, nothing trimmed; a "#" anywhere
// turns the whole line off.
bool isArchiveLine(const QString& line)
{
    return !line.contains('#') && line.contains(QLatin1String("IMG "));
}

bool isDefinitionLine(const QString& line)
{
    return !line.contains('#') && line.contains(QLatin1String("IDE "));
}

bool isPlacementLine(const QString& line)
{
    return !line.contains('#') && line.size() > 4 && !line.contains(QLatin1String(".ZON")) &&
           line.contains(QLatin1String("IPL "));
}

bool isCollisionLine(const QString& line)
{
    return !line.contains('#') && line.size() > 4 && !line.contains(QLatin1String(".ZON")) &&
           line.contains(QLatin1String("COLFILE "));
}

QString archiveRelativePath(QString line)
{
    line.remove(QLatin1String("IMG "));
    line.remove(QLatin1String(".img"));
    line.remove(QLatin1String(".IMG"));
    line.replace('\\', '/');
    return line;
}

// The collision file named by a line, relative to the root, with backslashes; the level digit
// in front of the path goes, wherever such a digit and blank stand.
QString collisionRelativePath(QString line)
{
    line.remove(QLatin1String("COLFILE "));
    for (const char* level : {"0 ", "1 ", "2 ", "3 "})
        line.remove(QLatin1String(level));
    line.replace('/', '\\');
    return line;
}

QString fileNamePart(const QString& text)
{
    const qsizetype cut = std::max(text.lastIndexOf('/'), text.lastIndexOf('\\'));
    return text.mid(cut + 1);
}

// The progress of a load. Cancelling closes the window and asks the application to quit.
class LoadProgress {
public:
    LoadProgress()
        : m_progress(QStringLiteral("Reading IDE Files..."), 0, 4000)
    {
    }

    // Shows one step; false when the user has cancelled.
    bool step(const QString& label, double value)
    {
        if (m_progress.step(label, int(value)))
            return true;
        m_progress.end();
        QCoreApplication::quit();
        return false;
    }

    void close() { m_progress.end(); }

private:
    UserFeedback::Progress m_progress;
};

// The model name of each object ID's first definition: a flat table over the IDs the games
// use (0 to some tens of thousands), a hash for any others.
class ModelNames {
public:
    void add(qint32 objectID, const QString* name)
    {
        if (objectID >= 0 && objectID < kFlatIDs) {
            if (std::size_t(objectID) >= m_flat.size())
                m_flat.resize(std::size_t(objectID) + 1, nullptr);
            if (!m_flat[std::size_t(objectID)])
                m_flat[std::size_t(objectID)] = name;
        } else if (!m_other.contains(objectID)) {
            m_other.insert(objectID, name);
        }
    }

    const QString* find(qint32 objectID) const
    {
        if (objectID >= 0 && objectID < kFlatIDs)
            return std::size_t(objectID) < m_flat.size() ? m_flat[std::size_t(objectID)] : nullptr;
        return m_other.value(objectID, nullptr);
    }

private:
    static constexpr qint32 kFlatIDs = 1 << 17;
    std::vector<const QString*> m_flat;
    QHash<qint32, const QString*> m_other;
};

// Keeps every archive of the list open for reading while it lives: a load reads hundreds of
// entries in a row.
class HeldArchives {
public:
    explicit HeldArchives(CIMGList* list)
        : m_list(list)
    {
        m_list->holdOpen(true);
    }
    ~HeldArchives() { m_list->holdOpen(false); }
    HeldArchives(const HeldArchives&) = delete;
    HeldArchives& operator=(const HeldArchives&) = delete;

private:
    CIMGList* m_list;
};

} // namespace

bool CGameData::load()
{
    // Tens of megabytes of small objects are built below, from hundreds of files in folders
    // that stay as they are meanwhile.
    platform::BulkHeap bulk;
    platform::PathBatch paths;
    archives = new CIMGList;
    const HeldArchives held(archives);
    archives->addIMG(rootFolder + "/models/gta3");
    textures = new CTXD(rootFolder, archives);
    if (gameKind == 1) {
        archives->addIMG(rootFolder + "/models/txd");
    } else if (gameKind == 3) {
        archives->addIMG(rootFolder + "/models/gta_int");
        archives->addIMG(rootFolder + "/models/player");
    }

    const QString datFile = platform::resolvePath(datPath());
    QByteArray datBytes;
    if (!QFileInfo(datFile).isFile() || !platform::readWholeFile(datFile, datBytes)) {
        UserFeedback::current().notice(QStringLiteral("Error"), QStringLiteral("Could not find gta3.dat file"));
        return false;
    }
    // Read as text: carriage returns go, every line end becomes a single "\n".
    datBytes.replace("\r", "");
    datText = QString::fromLatin1(datBytes);
    const QStringList lines = datText.split('\n');
    const double lineCount = double(lines.size());

    for (const QString& line : lines) {
        if (isArchiveLine(line))
            archives->addIMG(rootFolder + '/' + archiveRelativePath(line));
    }

    LoadProgress progress;
    for (qsizetype j = 0; j < lines.size(); ++j) {
        const QString& line = lines[j];
        if (!isDefinitionLine(line))
            continue;
        if (!progress.step("Loading Definition Files - " + fileNamePart(line), 1000.0 * double(j) / lineCount))
            return false;
        QString relative = line;
        relative.remove(QLatin1String("IDE "));
        auto* file = new CIDEFile(rootFolder, relative, archives, gameKind, textures);
        file->load();
        ideFiles.append(file);
    }

    // Every placement takes the model name of the definition it places: the first definition
    // of its object ID, as findObject() would give it, collected once instead of per placement.
    // The definitions stay as they are until the placements are read.
    ModelNames modelNames;
    for (const CIDEFile* file : std::as_const(ideFiles)) {
        for (const CIDEObject& definition : file->definitions)
            modelNames.add(definition.objectID, &definition.modelName);
    }
    const auto nameOf = [&modelNames](qint32 objectID) { return modelNames.find(objectID); };

    qint64 base = 0;
    for (qsizetype k = 0; k < lines.size(); ++k) {
        const QString& line = lines[k];
        if (!isPlacementLine(line))
            continue;
        if (!progress.step("Loading Placement Files - " + fileNamePart(line), 1000.0 * double(k) / lineCount + 1000))
            return false;
        QString relative = line;
        relative.remove(QLatin1String("IPL "));
        auto* file = new CIPLFile(rootFolder, relative, archives, gameKind);
        file->uniqueIDBase = qint32(base);
        file->installation = this;
        file->load();
        // Its block runs up to the next file's base.
        file->uniqueIDLimit = uniqueIDBlockEnd(file->nextUniqueID);
        base = file->uniqueIDLimit;
        file->linkModelNames(nameOf);
        // The undo copy was taken while reading; it gets the linked names too.
        file->snapshot();
        iplFiles.append(file);
    }

    collision = new CCOL(archives);
    struct Source {
        QString name;     // San Andreas: archive entry; others: file relative to the root
        QString label;
    };
    QVector<Source> sources;
    if (gameKind == 3) {
        for (const CIMG* img : std::as_const(archives->archives)) {
            for (const CIMGEntry& entry : img->entries) {
                if (entry.name.contains(QLatin1String(".col")))
                    sources.append({entry.name, fileNamePart(entry.name)});
            }
        }
    } else {
        for (const QString& line : lines) {
            if (isCollisionLine(line)) {
                const QString relative = collisionRelativePath(line);
                sources.append({relative, fileNamePart(relative)});
            }
        }
        if (gameKind == 2) {
            // Vice City keeps a collision file beside each definition file.
            for (const CIDEFile* file : std::as_const(ideFiles)) {
                QString relative = file->relativePath.toLower();
                relative.replace(QLatin1String(".ide"), QLatin1String(".col"));
                relative.replace('/', '\\');
                sources.append({relative, fileNamePart(relative)});
            }
        }
    }

    const double sourceCount = double(sources.size());
    for (qsizetype i = 0; i < sources.size(); ++i) {
        if (!progress.step("Loading Collision Files - " + sources[i].label, 1000.0 * double(i) / sourceCount + 3000))
            return false;
        if (gameKind == 3)
            collision->loadFromIMG(sources[i].name);
        else
            collision->loadFromFile(platform::resolvePath(rootFolder, sources[i].name));
    }

    progress.close();
    return true;
}
