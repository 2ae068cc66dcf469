/*
 * Loads, edits and saves the placements of one file, keeping the text of lines nobody edited.
 * Loading reads the "inst" section into two lists: instances, which the edits work on, and
 * m_section, which remembers each line in file order. Saving reads the file from disk again,
 * matches the two lists by unique ID and replaces that section alone. Unique IDs therefore tie a
 * placement to its line, while LOD links are plain list indexes that must be shifted when a
 * placement is removed. For game kind 3 the binary streams are read after the text and written
 * after it.
 */
#include "CIPLFile.h"

#include "CGameData.h"
#include "IPLTextFormat.h"
#include "editor/archive/UserFeedback.h"
#include "editor/platform/PathResolver.h"
#include "editor/platform/SafeFile.h"
#include "editor/platform/TextFile.h"

#include <QFileInfo>
#include <QHash>
#include <cmath>
#include <cstdio>
#include <vector>

namespace {

// Sections begin and end at whole lines, compared after trimming, for reader and writer alike.
qsizetype findLine(const QStringList& lines, QLatin1StringView keyword, qsizetype from)
{
    for (qsizetype i = from; i < lines.size(); ++i) {
        if (lines[i].trimmed() == keyword)
            return i;
    }
    return -1;
}

void writeToStderr(const QString& text)
{
    const QByteArray bytes = text.toLatin1();
    std::fwrite(bytes.constData(), 1, std::size_t(bytes.size()), stderr);
    std::fflush(stderr);
}

} // namespace

CIPLFile::CIPLFile(const QString& root, const QString& relative, CIMGList* archiveList, int kind)
    : relativePath(relative), gameKind(static_cast<std::uint8_t>(kind)), archives(archiveList), rootFolder(root)
{
}

QString CIPLFile::filePath() const
{
    return platform::resolvePath(rootFolder, relativePath.trimmed());
}

// Messages add up, one per line, so several failing streams in one load or save can each be
// reported. The entry points clear m_error before they start.
void CIPLFile::noteError(const QString& message)
{
    if (!m_error.isEmpty())
        m_error += '\n';
    m_error += message;
}

int CIPLFile::load()
{
    m_error.clear();
    // Numbering restarts at the base, so the placements read below get consecutive IDs in file
    // order, text first and streams after.
    nextUniqueID = uniqueIDBase;
    relativePath.replace('\\', '/');

    platform::TextFile text;
    QString error;
    if (!platform::readTextFile(filePath(), text, &error)) {
        noteError(error);
        return 0;
    }
    const bool hasSection = readText(text);
    // Streams are read even without a text section: a save must never see them as empty.
    if (gameKind == 3)
        readStreams();
    // Without this an undo straight after a load would bring back whatever list was there before
    // it.
    snapshot();
    return hasSection ? 1 : 0;
}

bool CIPLFile::readText(const platform::TextFile& text)
{
    m_section.clear();
    const qsizetype inst = findLine(text.lines, QLatin1StringView("inst"), 0);
    if (inst < 0)
        return false;
    // A missing "end" is accepted: the section then runs to the last line of the file. Only the
    // first "inst" section is read.
    const qsizetype end = findLine(text.lines, QLatin1StringView("end"), inst + 1);
    readSection(text.lines, inst + 1, end < 0 ? text.lines.size() : end);
    return true;
}

void CIPLFile::readSection(const QStringList& lines, qsizetype first, qsizetype end)
{
    ipltext::Fields fields;
    for (qsizetype i = first; i < end; ++i) {
        const QString& line = lines[i];
        platform::splitFields(line, u',', fields);
        if (ipltext::isCandidate(line, fields)) {
            CIPLInstance inst;
            inst.objectID = ipltext::readInt(fields.first());
            inst.uniqueID = nextUniqueID++; // used up even when the line yields no placement
            if (ipltext::readFields(fields, gameKind, inst)) {
                // The copy for m_section has to be made before the next line moves inst away.
                m_section.append(SectionLine{inst.uniqueID, true, line, inst});
                instances.append(std::move(inst));
                continue;
            }
            // Only reported here; the line still falls through to be kept as plain text.
            if (gameKind == 3 && fields.size() >= 3) {
                writeToStderr("Error with File " + relativePath + "\n----- Entry: " + line + "\n" +
                              "----- Reason: Not Enough Parameters " + QString::number(fields.size()) + "\n");
            }
        }
        // Not a placement: kept so the next save writes it back where it was.
        SectionLine& kept = m_section.emplaceBack();
        kept.text = line;
    }
}

// Builds the new section body in two passes: first the old lines in their old order, then the
// placements no old line accounted for. The layout it fills mirrors the body line for line and
// becomes m_section once the file is written, so the next save compares against what is then on
// disk.
QStringList CIPLFile::writeSection(QList<SectionLine>& layout) const
{
    // Text placements by unique ID; the first of equal IDs takes the old line's place.
    QHash<std::int32_t, qsizetype> byID;
    for (qsizetype i = 0; i < instances.size(); ++i) {
        if (!instances[i].fromStream && !byID.contains(instances[i].uniqueID))
            byID.insert(instances[i].uniqueID, i);
    }
    // Marks placements already given a line. With two placements of ID 7 and one old line for it,
    // the first takes that line and the second stays unmarked, so it is appended at the end.
    std::vector<bool> written(std::size_t(instances.size()), false);
    QStringList body;
    layout.clear();
    for (const SectionLine& line : m_section) {
        if (!line.placement) {
            body << line.text;
            layout << line;
            continue;
        }
        const qsizetype index = byID.value(line.uniqueID, -1);
        if (index < 0 || written[std::size_t(index)])
            continue; // deleted since it was read
        written[std::size_t(index)] = true;
        // Only a placement that now gives another line is formatted anew; the others keep
        // their bytes (spacing, number forms, trailing fields).
        const QString now = instances[index].getLine(gameKind);
        // Both sides are formatted by getLine, so differences of spacing or number form in the
        // original text don't count as edits. A line with empty text is formatted anew.
        const bool same = !line.text.isEmpty() && now == line.asRead.getLine(gameKind);
        body << (same ? line.text : now);
        layout << SectionLine{line.uniqueID, true, same ? line.text : now, instances[index]};
    }
    // New placements (and any whose old line is gone) go at the end of the section.
    for (qsizetype i = 0; i < instances.size(); ++i) {
        if (instances[i].fromStream || written[std::size_t(i)])
            continue;
        const QString now = instances[i].getLine(gameKind);
        body << now;
        layout << SectionLine{instances[i].uniqueID, true, now, instances[i]};
    }
    return body;
}

platform::TextFile CIPLFile::rewriteText(const platform::TextFile& text) const
{
    QList<SectionLine> layout;
    return rewrite(text, layout);
}

platform::TextFile CIPLFile::rewrite(const platform::TextFile& text, QList<SectionLine>& layout) const
{
    const QStringList body = writeSection(layout);
    platform::TextFile out;
    out.lineEnd = text.lineEnd;
    out.finalNewline = text.finalNewline;
    const qsizetype inst = findLine(text.lines, QLatin1StringView("inst"), 0);
    // Writing with no placements must not add an empty section to a file that had none.
    if (inst < 0) {
        // No section yet: keep every line, and add one only when there are placements for it.
        out.lines = text.lines;
        if (!body.isEmpty()) {
            out.lines << QStringLiteral("inst") << body << QStringLiteral("end");
            out.finalNewline = true;
        }
        return out;
    }
    const qsizetype end = findLine(text.lines, QLatin1StringView("end"), inst + 1);
    out.lines = text.lines.mid(0, inst + 1);
    out.lines << body;
    if (end >= 0) {
        // The tail starts at the "end" line itself, so that line and any later sections are
        // carried over unchanged.
        out.lines << text.lines.mid(end);
    } else if (body != text.lines.mid(inst + 1)) {
        // A section that ran to the end of the file is closed once its lines change.
        out.lines << QStringLiteral("end");
        out.finalNewline = true;
    }
    return out;
}

void CIPLFile::linkModelNames(const QHash<std::int32_t, QString>& namesByObjectID)
{
    // The pointer handed back points into the hash, so it holds only while the hash is unchanged;
    // the overload below copies the name at once.
    linkModelNames([&namesByObjectID](std::int32_t objectID) -> const QString* {
        const auto found = namesByObjectID.constFind(objectID);
        return found == namesByObjectID.constEnd() ? nullptr : &*found;
    });
}

void CIPLFile::linkModelNames(const std::function<const QString*(std::int32_t)>& nameOf)
{
    // An undo copy taken just now shares the list: it takes the names too, rather than the
    // list being copied for the names alone.
    const bool sameAsUndo = undoCopy.isSharedWith(instances);
    if (sameAsUndo)
        undoCopy = QList<CIPLInstance>(); // clear() on a shared list would allocate its capacity anew
    // With the undo copy let go, this loop can write into the list in place, unless some other
    // copy still shares it.
    for (CIPLInstance& placement : instances) {
        if (const QString* name = nameOf(placement.objectID))
            placement.modelName = *name;
    }
    // getLine writes the model name, so the remembered placement needs the same name as the live
    // one; otherwise writeSection would see a difference and reformat the line.
    for (SectionLine& line : m_section) {
        const QString* name = line.placement ? nameOf(line.asRead.objectID) : nullptr;
        if (name)
            line.asRead.modelName = *name;
    }
    if (sameAsUndo)
        undoCopy = instances;
}

int CIPLFile::save()
{
    ++m_revision; // whatever comes of it, the file on disk may change
    m_error.clear();
    const QString path = filePath();
    // Read afresh rather than kept from the load, so changes made on disk outside the "inst"
    // section survive the save.
    platform::TextFile text;
    QString error;
    if (!platform::readTextFile(path, text, &error)) {
        noteError(error);
        return 0;
    }
    QList<SectionLine> layout;
    if (!platform::writeTextFile(path, rewrite(text, layout), &error)) {
        noteError(error);
        return 0;
    }
    // Taken over only after the write succeeded; after a failure m_section still describes the old
    // file and the save can be repeated.
    m_section = layout;
    if (gameKind == 3 && !writeStreams())
        return 0;
    return 1;
}

int CIPLFile::createFile()
{
    m_error.clear();
    const QString path = filePath();
    if (QFileInfo::exists(path)) {
        noteError(QString("%1 exists already; it was left as it is").arg(path));
        return 0;
    }
    platform::TextFile text; // CRLF, as new game files have
    text.lines << QStringLiteral("#Item Place File created by Plotwright") << QStringLiteral("inst")
               << QStringLiteral("end");
    QString error;
    if (!platform::writeTextFile(path, text, &error)) {
        noteError(error);
        return 0;
    }
    enabled = true;
    return 1;
}

QString CIPLFile::getLine(int index) const
{
    if (index < 0 || index >= instances.size())
        return QStringLiteral("NULL");
    return instances[index].getLine(gameKind);
}

// Searches from the end, so of equal IDs the last placement is found.
int CIPLFile::indexOf(std::int32_t uniqueID) const
{
    for (qsizetype i = instances.size() - 1; i >= 0; --i) {
        if (instances[i].uniqueID == uniqueID)
            return int(i);
    }
    return -1;
}

std::int32_t CIPLFile::takeUniqueID()
{
    // The limit is exclusive: with a limit of 2000, ID 1999 is still handed out and the next call
    // asks for a new block first. The installation must move nextUniqueID before the increment
    // below.
    if (installation && uniqueIDLimit > 0 && nextUniqueID >= uniqueIDLimit)
        installation->startUniqueIDBlock(*this);
    return nextUniqueID++;
}

int CIPLFile::addInstance()
{
    snapshot();
    CIPLInstance inst;
    inst.uniqueID = takeUniqueID();
    inst.modelName = QStringLiteral("NULL");
    // The identity rotation; a fresh CIPLInstance has all four components zero, which is no
    // rotation at all.
    inst.rotation = TQuaternion(0, 0, 0, 1);
    instances.append(inst);
    modified = true;
    ++m_revision;
    return int(instances.size() - 1);
}

void CIPLFile::deleteInstance(int index)
{
    if (index < 0 || index >= instances.size())
        return;
    snapshot();
    // LOD indexes count positions in this list, so links past the gap move down by one. Deleting
    // index 2 turns a link to 2 into -1 and a link to 5 into 4, while 1 and -1 stay.
    for (CIPLInstance& inst : instances) {
        if (inst.lodIndex == index)
            inst.lodIndex = -1;
        else if (inst.lodIndex > index)
            --inst.lodIndex;
    }
    instances.removeAt(index);
    modified = true;
    ++m_revision;
}

// A link equal to the current one passes unchecked. In a list of 10, a new index 9 is accepted and
// a new 12 refused, but a placement that already had 12 may keep it.
QString CIPLFile::refusal(const CIPLInstance& value, const CIPLInstance& current) const
{
    for (const double v : {value.x, value.y, value.z, value.rotation.x, value.rotation.y, value.rotation.z,
                           value.rotation.w}) {
        if (!std::isfinite(v))
            return QStringLiteral("The placement's position and rotation must be finite numbers.");
    }
    if (value.lodIndex == -1 || value.lodIndex == current.lodIndex
        || (value.lodIndex >= 0 && value.lodIndex < instances.size()))
        return QString();
    return QStringLiteral("LOD index %1 names no placement of %2 (it has %3).")
        .arg(value.lodIndex)
        .arg(relativePath)
        .arg(instances.size());
}

bool CIPLFile::updateInstance(std::int32_t uniqueID, const CIPLInstance& value)
{
    const int index = indexOf(uniqueID);
    if (index < 0)
        return false;
    CIPLInstance& placement = instances[index];
    const QString why = refusal(value, placement);
    if (!why.isEmpty()) {
        UserFeedback::current().notice(QStringLiteral("Placement not changed"), why);
        return false;
    }
    // The assignment overwrites every field, so the ID is saved and put back. fromStream and
    // streamNumber do come from value, so a caller should start from a copy of the placement, or
    // it would move between text and stream.
    const std::int32_t keep = placement.uniqueID;
    placement = value;
    placement.uniqueID = keep;
    modified = true;
    ++m_revision;
    return true;
}

int CIPLFile::appendCopy(const CIPLInstance& source, bool keepLod)
{
    CIPLInstance copy = source;
    if (!keepLod || copy.lodIndex < 0 || copy.lodIndex >= instances.size())
        copy.lodIndex = -1;
    // Compared with itself, the copy always passes the LOD test, which was settled above; only the
    // finite-number test can refuse it.
    const QString why = refusal(copy, copy);
    if (!why.isEmpty()) {
        UserFeedback::current().notice(QStringLiteral("Placement not copied"), why);
        return -1;
    }
    // Taken after the checks, so a refused copy leaves the earlier undo point in place.
    snapshot();
    copy.uniqueID = takeUniqueID();
    // Both fields must be reset: writeSection skips placements with fromStream set, and
    // writeStreams picks them by streamNumber.
    copy.fromStream = 0;
    copy.streamNumber = -1;
    instances.append(copy);
    modified = true;
    ++m_revision;
    return int(instances.size() - 1);
}

// Cheap, since QList shares its data until one of the two lists is changed. There is a single undo
// level, and each snapshot replaces the last.
void CIPLFile::snapshot()
{
    undoCopy = instances;
}

// The undo copy is kept, so a second undo gives the same list again. nextUniqueID is not wound
// back, so IDs handed out since the snapshot are not reused, and the modified flag stays as it is.
void CIPLFile::undo()
{
    instances = undoCopy;
    ++m_revision;
}
