#pragma once
#include "CIDE2DFX.h"
#include "CIDEObject.h"
#include "editor/platform/TextFile.h"

#include <QString>
#include <QVector>

class CIMGList;
class CTXD;

// One item-definition (IDE) file of the installation: its objs and tobj definitions and its
// 2dfx lights. Only the objs and tobj sections are ever rewritten; every other line of the
// file survives a save unchanged.
class CIDEFile
{
public:
    CIDEFile(const QString& rootFolder, const QString& relativePath, CIMGList* archives, int gameKind,
             CTXD* textures);
    // Definitions point at this object's lights array, so it never moves.
    CIDEFile(const CIDEFile&) = delete;
    CIDEFile& operator=(const CIDEFile&) = delete;

    // Writes the empty-file template. Refuses (false) when the file exists already.
    bool createFile();

    int indexOf(qint32 objectID) const;
    int indexOfModel(const QString& modelName) const;

    // The edits, one door for every window: each checks what it is given, changes the list and
    // marks the file modified (removeLast excepted, which undoes an addObject). The definition
    // editor keeps its own snapshot of the definition it edits.
    bool addObject(qint32 objectID);
    bool deleteObject(qint32 objectID);
    bool deleteObjectAt(int index);
    bool removeLast();
    // Copies the definition's own values (IDs, names, counts, distances, flags, hours, render
    // switches, collision index and extra fields) from `value` into definition `index`; the
    // file-bound parts (model object, texture store, lights, loaded flag) stay. Refused (false,
    // nothing changed) for an index outside the list or a name that would break the line
    // (a comma or a line break).
    bool updateObjectAt(int index, const CIDEObject& value);
    void markModified() { modified = 1; }

    // Grows whenever any file's definitions are added, removed, reordered or change object ID
    // through the operations above or a load, so look-up tables by object ID know when to rebuild.
    static quint64 definitionGeneration();

    // Reads the file into the (empty) arrays; false when it cannot be read or has no objs section.
    bool load();
    // Rewrites the objs and tobj sections on disk; false when the file cannot be read or written,
    // in which case it is left as it was.
    bool save();
    QString getLine(int index) const;

    // The text halves of load and save.
    bool readText(const platform::TextFile& text);
    platform::TextFile rewriteText(const platform::TextFile& old) const;

    // The file on disk, found without regard to case.
    QString fullPath() const;
    // Why the last createFile, load or save failed.
    const QString& errorString() const { return error; }

    QVector<CIDEObject> definitions;
    QVector<CIDE2DFX> lights;
    quint8 gameKind;
    QString relativePath;
    QString rootFolder;
    CIMGList* archives;
    CTXD* textures;
    quint8 modified = 0;
    quint8 removed = 0;

private:
    // A line of an objs or tobj body that is not a definition, with the number of the
    // section's definitions that stood before it.
    struct KeptLine
    {
        int before;
        QString text;
    };

    CIDEObject newDefinition() const;
    // Reads a definition line into `out`, which starts as a new definition; false (and `out`
    // untouched) when the line has too few fields.
    bool readDefinition(const QString& line, bool timed, CIDEObject& out) const;
    QString lineText(const CIDEObject& def) const;
    QString fileLine(const CIDEObject& def) const;
    QString savedLine(const CIDEObject& def, quint8 section) const;
    QStringList sectionBody(bool timed) const;

    QVector<KeptLine> keptObjs;
    QVector<KeptLine> keptTobj;
    QString error;
};
