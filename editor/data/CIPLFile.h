#pragma once
#include <QHash>
#include <QList>
#include <QString>
#include <array>
#include <cstdint>
#include <functional>

#include "CIPLInstance.h"
#include "CIPLStreamRecord.h"
#include "editor/platform/TextFile.h"

class CGameData;
class CIMGList;

// One IPL file in memory: its placements (text ones first, then the San Andreas binary
// streams' in stream order, then placements added later), an undo copy and the flags the
// panels and the installation save use.
class CIPLFile {
public:
    CIPLFile(const QString& rootFolder, const QString& relativePath, CIMGList* archives, int gameKind);

    // Reads the text file and, for San Andreas, the binary streams. 1 when the text file was
    // read and has an "inst" section; 0 otherwise (errorString() says why when it could not be read).
    int load();
    // Rewrites the "inst" section in place (every other line kept) through a temporary file,
    // then the binary streams in place. 0 when the file could not be read or replaced (the old
    // file then stays as it was) or a stream could not be written; errorString() says why.
    int save();
    // Writes the empty-file template. Refuses (0, with a message) when the file exists already.
    int createFile();

    QString getLine(int index) const;
    int indexOf(std::int32_t uniqueID) const;

    // The edits, one door for every window and the map: each checks what it is given, changes
    // the list and marks the file modified; addInstance, appendCopy and deleteInstance take the
    // undo snapshot first.
    int addInstance();
    // Does nothing for an index outside the list (callers pass -1 when nothing was found).
    void deleteInstance(int index);
    // Copies every field of `value` but the unique ID into the placement with `uniqueID`.
    // Refused (false, nothing changed) for an unknown ID, a position or rotation that is not a
    // finite number, or a new LOD index outside the list other than -1; the user is told why.
    // A LOD index the placement already has passes as it is, even one outside the list (files
    // carry such). Takes no snapshot: live edits call it often; callers that want an undo point
    // call snapshot() first.
    bool updateInstance(std::int32_t uniqueID, const CIPLInstance& value);
    // Appends a copy of `source` with a new unique ID, as a placement of the text file. Its LOD
    // index is kept only when `keepLod` and it lies inside this file's list, else -1. The
    // index of the copy, or -1 when the source's numbers are not finite.
    int appendCopy(const CIPLInstance& source, bool keepLod);
    void markModified()
    {
        modified = true;
        ++m_revision;
    }
    void clearModified()
    {
        modified = false;
        ++m_revision;
    }
    // Counts the changes made through these operations, marks and saves: while it stays the
    // same, nothing has touched the file. A window uses it to tell its own edits from others'.
    std::uint64_t revision() const { return m_revision; }
    void snapshot();
    void undo();

    // Visibility and models before a render. Placements name their definition by object ID,
    // so the installation resolves them.
    void setVisibility(int viewDistance, int hour, const CGameData& data);
    void unloadModels(const CGameData& data);
    // The number of visible placements loaded, or -1 when the user cancelled.
    int loadModels(int brightness, int progressBase, int progressTotal, const CGameData& data);

    // Gives every placement whose object ID has a definition that definition's model name, as
    // the installation links them after a load; the names count as read, so they alone never
    // make a line change at the next save.
    void linkModelNames(const QHash<std::int32_t, QString>& namesByObjectID);
    // The same with a look-up that gives the name for an object ID, or null when none has it.
    void linkModelNames(const std::function<const QString*(std::int32_t)>& nameOf);

    // The text halves of load and save, on a file held in memory. readText appends the
    // placements of the "inst" section (false when there is none); rewriteText gives the file
    // with that section rewritten and every other line as it was.
    bool readText(const platform::TextFile& text);
    platform::TextFile rewriteText(const platform::TextFile& text) const;

    // Why the last load, save or createFile failed, or stream trouble during the last load/save.
    const QString& errorString() const { return m_error; }

    // The text file's path on disk, found without regard to case.
    QString filePath() const;

    QList<CIPLInstance> instances;
    QList<CIPLInstance> undoCopy;
    QString relativePath;
    std::uint8_t gameKind = 0;
    CIMGList* archives = nullptr;  // not owned
    std::int32_t uniqueIDBase = 0;
    std::int32_t nextUniqueID = 0;
    // End (exclusive) of the block of unique IDs this file may hand out; 0 when the file stands
    // alone. The installation sets it and, when the file has used its block up, gives it a new
    // one above every other file's, so no ID of another file is ever handed out twice.
    std::int32_t uniqueIDLimit = 0;
    CGameData* installation = nullptr; // not owned
    bool modified = false;
    bool enabled = false;
    bool removed = false;
    QString rootFolder;

private:
    // A line of the "inst" section as it was read: a placement (by unique ID) or a line the
    // reader did not take, which is written back as it stands.
    // A placement's line keeps its text and the placement as read from it: a save writes the
    // text back unchanged unless the placement now gives another line.
    struct SectionLine {
        std::int32_t uniqueID = -1;
        bool placement = false;
        QString text;
        CIPLInstance asRead;
    };
    struct StreamState {
        bool loaded = false;  // only streams that were read are ever written
        std::uint32_t recordOffset = 0;
        std::uint32_t count = 0;  // as read; a save checks the entry still says so
        // Each record as it stands in the entry, by unique ID: a placement that was not edited
        // is written back with these bytes, not re-encoded from its narrowed fields.
        QHash<std::int32_t, CIPLStreamRecord> stored;
    };

    void readSection(const QStringList& lines, qsizetype first, qsizetype end);
    QStringList writeSection(QList<SectionLine>& layout) const;
    platform::TextFile rewrite(const platform::TextFile& text, QList<SectionLine>& layout) const;
    void readStreams();
    bool writeStreams();
    void noteError(const QString& message);
    // Why `value` may not replace `current`, or empty when it may.
    QString refusal(const CIPLInstance& value, const CIPLInstance& current) const;
    std::int32_t takeUniqueID();

    QList<SectionLine> m_section;
    std::array<StreamState, 15> m_streams{};
    QString m_error;
    std::uint64_t m_revision = 0;
};
