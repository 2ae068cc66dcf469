/*
 * Finds definitions and placements of an installation and hands out the blocks of unique IDs for
 * its IPL files. Lookups by object ID share one hash table, which lookUpDefinition() builds on
 * demand and checks for freshness; lookups by path or unique ID scan the lists. For a new block,
 * startUniqueIDBlock() takes its start from newIPLBase() and trims the blocks of other files.
 */
#include "CGameData.h"

#include "CIDEFile.h"
#include "editor/archive/CIMGList.h"
#include "CIPLFile.h"
#include "editor/models/CCOL.h"
#include "editor/models/CTXD.h"

#include <algorithm>
#include <limits>

CGameData::CGameData(const QString& rootFolder, int gameKind)
    : gameKind(static_cast<quint8>(gameKind)), rootFolder(rootFolder)
{
}

CGameData::~CGameData()
{
    // IDE and IPL files are constructed with a pointer to the archives, IDE files also with one to
    // the textures, so the files go before those stores.
    qDeleteAll(iplFiles);
    qDeleteAll(ideFiles);
    delete collision;
    delete textures;
    delete archives;
}

QString CGameData::datPath() const
{
    switch (gameKind) {
    case 1: return rootFolder + "/data/gta3.dat";
    case 2: return rootFolder + "/data/gta_vc.dat";
    case 3: return rootFolder + "/data/gta.dat";
    default: return rootFolder;
    }
}

CIDEFile* CGameData::findIDE(const QString& relativePath) const
{
    for (CIDEFile* file : ideFiles) {
        if (file->relativePath == relativePath)
            return file;
    }
    return nullptr;
}

CIPLFile* CGameData::findIPL(const QString& relativePath) const
{
    for (CIPLFile* file : iplFiles) {
        if (file->relativePath == relativePath)
            return file;
    }
    return nullptr;
}

CIPLFile* CGameData::findIPLByUniqueID(qint32 uniqueID) const
{
    for (CIPLFile* file : iplFiles) {
        for (const CIPLInstance& placement : file->instances) {
            if (placement.uniqueID == uniqueID)
                return file;
        }
    }
    return nullptr;
}

void CGameData::rebuildDefinitionTable() const
{
    m_definitionTable.clear();
    // Backwards, so that the first of equal object IDs is the one kept.
    for (auto f = ideFiles.crbegin(); f != ideFiles.crend(); ++f) {
        const QVector<CIDEObject>& definitions = std::as_const((*f)->definitions);
        // insert() replaces an earlier value: with one ID at indexes 2 and 7, index 7 goes in
        // first and 2 then takes its place.
        for (int i = int(definitions.size()) - 1; i >= 0; --i)
            m_definitionTable.insert(definitions[i].objectID, {*f, i});
    }
    // These three values are the stamp that the freshness check compares; an appended file shows
    // in the count even when the list's buffer stays where it was.
    m_tableGeneration = CIDEFile::definitionGeneration();
    m_tableFiles = ideFiles.constData();
    m_tableFileCount = ideFiles.size();
}

// The slot returned lies inside the table and lasts only until the next rebuild, so callers use it
// at once and do not store it.
const CGameData::DefinitionSlot* CGameData::lookUpDefinition(qint32 objectID) const
{
    const auto fresh = [this] {
        return m_tableGeneration == CIDEFile::definitionGeneration() && m_tableFiles == ideFiles.constData()
               && m_tableFileCount == ideFiles.size();
    };
    if (!fresh())
        rebuildDefinitionTable();
    // The second pass runs only when the slot found no longer matches its definition; an ID absent
    // from the table returns null without a rebuild.
    for (int attempt = 0; attempt < 2; ++attempt) {
        const auto found = m_definitionTable.constFind(objectID);
        if (found == m_definitionTable.constEnd())
            return nullptr;
        const DefinitionSlot& slot = *found;
        const QVector<CIDEObject>& definitions = std::as_const(slot.file->definitions);
        if (slot.index < definitions.size() && definitions[slot.index].objectID == objectID)
            return &slot;
        // The list was changed behind the file's operations: read it again once.
        rebuildDefinitionTable();
    }
    return nullptr;
}

CIDEObject* CGameData::findObject(qint32 objectID) const
{
    const DefinitionSlot* slot = lookUpDefinition(objectID);
    return slot ? &slot->file->definitions[slot->index] : nullptr;
}

CIDEFile* CGameData::findIDEByID(qint32 objectID) const
{
    const DefinitionSlot* slot = lookUpDefinition(objectID);
    return slot ? slot->file : nullptr;
}

CIDEObject* CGameData::definitionOf(const CIPLInstance& placement) const
{
    return findObject(placement.objectID);
}

void CGameData::unloadDefinitionModel(CIDEObject& definition) const
{
    if (!definition.loaded)
        return;
    const QString dictionary = definition.txdName.trimmed().toLower();
    for (const CIDEFile* file : ideFiles) {
        for (const CIDEObject& other : file->definitions) {
            if (&other != &definition && other.loaded && other.textures == definition.textures
                && other.txdName.trimmed().toLower() == dictionary) {
                // Another loaded definition uses the same dictionary from the same store, so only
                // the model goes. This path bypasses unloadModel(), hence the flag is cleared by
                // hand.
                definition.model.unload();
                definition.loaded = 0;
                return;
            }
        }
    }
    definition.unloadModel();
}

qint32 CGameData::uniqueIDBlockEnd(qint64 from)
{
    // The sum is 64-bit, so a start of 2147483000 gives the clamped end 2147483647 instead of
    // overflowing.
    return qint32(std::min<qint64>(from + 10000, std::numeric_limits<qint32>::max()));
}

qint32 CGameData::newIPLBase() const
{
    qint64 highestBase = 0;
    qint64 highestInUse = 0; // one above every unique ID handed out
    for (const CIPLFile* file : iplFiles) {
        highestBase = std::max<qint64>(highestBase, file->uniqueIDBase);
        highestInUse = std::max<qint64>(highestInUse, file->nextUniqueID);
        for (const CIPLInstance& placement : file->instances)
            highestInUse = std::max<qint64>(highestInUse, qint64(placement.uniqueID) + 1);
    }
    // With a highest base of 30000 and IDs used up to 30499, the new base is 40000. With IDs used
    // up to 41199, highestInUse is 41200 and the base becomes 51200.
    qint64 base = highestBase + 10000;
    // A file that outgrew its range: start past its IDs, leaving it the usual room to grow.
    if (highestInUse >= base)
        base = highestInUse + 10000;
    return qint32(std::min<qint64>(base, std::numeric_limits<qint32>::max()));
}

void CGameData::startUniqueIDBlock(CIPLFile& file)
{
    const qint32 base = newIPLBase();
    // Every other block that reached past the new one ends where it starts.
    for (CIPLFile* other : std::as_const(iplFiles)) {
        // The limit is exclusive: for a new base of 40000, a block ending at 40000 is left alone
        // and one ending at 45000 is cut to 40000.
        if (other != &file && other->uniqueIDLimit > base)
            other->uniqueIDLimit = base;
    }
    file.nextUniqueID = base;
    file.uniqueIDLimit = uniqueIDBlockEnd(base);
    file.installation = this;
}
