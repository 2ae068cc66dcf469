#pragma once
#include <QHash>
#include <QString>
#include <QVector>

class CCOL;
class CIDEFile;
class CIMGList;
class CIPLFile;
class CIPLInstance;
class CTXD;
struct CIDEObject;

// One opened game installation: its folder, game kind, dat text, open archives, shared
// texture and collision stores, and the IDE and IPL file objects that its dat file names.
// Owns everything it points at; file objects are never taken out of their lists, so list
// positions stay valid for the whole run.
class CGameData
{
public:
    CGameData(const QString& rootFolder, int gameKind);
    ~CGameData();
    CGameData(const CGameData&) = delete;
    CGameData& operator=(const CGameData&) = delete;

    // The root folder followed by the game's dat path; the root folder alone for an unknown kind.
    QString datPath() const;

    // Lookups: the first match in list order, removed and disabled files included. Paths are
    // compared exactly, case and separators included.
    CIDEFile* findIDE(const QString& relativePath) const;
    CIPLFile* findIPL(const QString& relativePath) const;
    CIPLFile* findIPLByUniqueID(qint32 uniqueID) const;
    // Valid until the definitions of its file are added to or deleted from; placements keep
    // the object ID and come back here (definitionOf) instead of keeping the pointer. Found
    // through a table by object ID, rebuilt when the files' definitions changed through their
    // own operations (or a file was added), so the render path never searches the lists.
    CIDEObject* findObject(qint32 objectID) const;
    CIDEFile* findIDEByID(qint32 objectID) const;

    // The definition a placement places, looked up afresh, or null.
    CIDEObject* definitionOf(const CIPLInstance& placement) const;
    // Drops a loaded definition's model, and its texture dictionary unless another loaded
    // definition still draws from it, so its next load reads both under the names it has then.
    // Called before its model or TXD name changes; needs a GL context current.
    void unloadDefinitionModel(CIDEObject& definition) const;

    // Unique-ID base for an IPL file added now: 10000 above the highest base, and never
    // below an ID that a file has handed out already or the end of a file's block.
    qint32 newIPLBase() const;
    // The end of the block of unique IDs that starts at `from`: room for 10000 placements.
    static qint32 uniqueIDBlockEnd(qint64 from);
    // Gives `file` a new block of unique IDs at newIPLBase(); the blocks of other files that
    // reached past its start end there, so no two files can hand out the same ID.
    void startUniqueIDBlock(CIPLFile& file);

    // Reads the whole installation under a progress window. False when the dat file is
    // missing (after telling the user) or the user cancelled; what was read so far stays.
    bool load();
    // Writes the dat text when it changed and every modified IDE and IPL file, and deletes the
    // files of removed ones. A file that cannot be written keeps its modified flag and is
    // reported to the user; false then.
    bool save();
    // The dat-file edits: each changes the dat text in memory and sets datChanged; only the
    // new, empty IDE or IPL file is written at once. Adding an IDE or IPL file that a file
    // object in use names already, or that exists on disk, is refused with a notice (false,
    // nothing changed).
    bool addIMG(QString fullPath);
    bool addIDE(QString relativePath);
    bool removeIDE(QString relativePath);
    bool addIPL(QString relativePath);
    bool removeIPL(QString relativePath);

    QVector<CIPLFile*> iplFiles;
    QVector<CIDEFile*> ideFiles;
    CIMGList* archives = nullptr;
    quint8 gameKind;
    quint8 datChanged = 0;
    CTXD* textures = nullptr;
    QString rootFolder;
    CCOL* collision = nullptr;
    QString datText;

private:
    struct DefinitionSlot {
        CIDEFile* file = nullptr;
        int index = -1;
    };
    // The first definition of each object ID in file order, as a scan would find it.
    const DefinitionSlot* lookUpDefinition(qint32 objectID) const;
    void rebuildDefinitionTable() const;

    mutable QHash<qint32, DefinitionSlot> m_definitionTable;
    mutable quint64 m_tableGeneration = 0;
    mutable const void* m_tableFiles = nullptr;
    mutable qsizetype m_tableFileCount = -1;
};
