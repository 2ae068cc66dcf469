/*
 * Turns the text of an item-definition file into definitions and lights, and turns the definitions
 * back into text. load() goes through readText(), which also stores the body lines that are not
 * definitions, each with its position. save() reads the file again, and rewriteText() puts new
 * objs and tobj bodies into that text; sectionBody() merges the definitions with the stored lines.
 * The bodies come wholly from memory, so a file has to be loaded before it is saved, or its old
 * definitions are dropped. A counter shared by the objects tells look-up tables when definitions
 * change.
 */
#include "CIDEFile.h"

#include "editor/platform/PathResolver.h"
#include "editor/platform/SafeFile.h"
#include "editor/platform/TextFile.h"

#include <QFileInfo>
#include <QVarLengthArray>

#include <cmath>

namespace {

const char kTemplate[] = "#Item Definition File created by Plotwright\r\nobjs\r\nend\r\ntobj\r\nend\r\n2dfx\r\nend\r\n";

// A section runs from its marker line to the first "end" line after it (or the end of the
// file). Both are whole lines, compared after trimming, for the reader and the writer alike.
struct Section
{
    // Index of the marker line; -1 means the section is absent, and `end` then has no meaning.
    qsizetype marker = -1;
    // One past the last body line: the index of the "end" line, or the line count when the section
    // is not closed.
    qsizetype end = -1;
};

Section findSection(const QStringList& lines, const QString& name)
{
    Section s;
    for (qsizetype i = 0; i < lines.size(); ++i) {
        if (QStringView(lines[i]).trimmed() == name) {
            s.marker = i;
            break;
        }
    }
    if (s.marker < 0)
        return s;
    s.end = lines.size();
    for (qsizetype i = s.marker + 1; i < lines.size(); ++i) {
        if (QStringView(lines[i]).trimmed() == QLatin1String("end")) {
            s.end = i;
            break;
        }
    }
    return s;
}

// A field that is no whole number gives 0, so a bad number does not reject its line. Nine
// characters are at most 999999999, which a qint32 holds, so the quick loop cannot overflow. "-12"
// starts at index 1 and gives -12; "12x" stops at the "x" and a lone "+" has no digit, so both
// fall through to the general conversion, which refuses them.
qint32 toInt(QStringView field)
{
    field = field.trimmed();
    // Plain decimal digits, the usual case, without the general conversion's copy.
    if (!field.isEmpty() && field.size() <= 9) {
        const bool negative = field.front() == u'-';
        qsizetype i = negative || field.front() == u'+' ? 1 : 0;
        qint32 v = 0;
        for (; i < field.size() && field[i] >= u'0' && field[i] <= u'9'; ++i)
            v = v * 10 + (field[i].unicode() - u'0');
        if (i == field.size() && field.size() > (negative || field.front() == u'+' ? 1 : 0))
            return negative ? -v : v;
    }
    bool ok = false;
    const int v = field.toInt(&ok);
    return ok ? v : 0;
}

// Text such as "inf" or "nan" converts without an error, hence the finite check; it becomes 0 like
// any unreadable field.
float toFloat(QStringView field)
{
    bool ok = false;
    const float v = field.trimmed().toFloat(&ok);
    return ok && std::isfinite(v) ? v : 0.0f;
}

// A draw distance as a line carries it: the six significant digits a single-precision
// number holds for certain, so what was read or typed comes back the same.
QString distanceText(float distance)
{
    return QString::number(double(distance), 'g', 6);
}

// The "#" must be the first character that is not blank. One further along leaves the line a
// definition, unlike in the dat file.
bool isComment(const QString& line)
{
    return QStringView(line).trimmed().startsWith(u'#');
}

// Decides the column layout for reading and writing alike. Any kind other than 1 and 2 gets the
// San Andreas layout, without mesh count or extra distances.
bool firstTwoGames(quint8 gameKind)
{
    return gameKind == 1 || gameKind == 2;
}

// One counter for the files together, so a table built over several files has a single number to
// compare.
quint64 s_generation = 0;

void definitionsChanged()
{
    ++s_generation;
}

// A comma would shift the later columns and a line break would split the definition when the file
// is read again.
bool fitsInLine(const QString& name)
{
    return !name.contains(',') && !name.contains('\n') && !name.contains('\r');
}

} // namespace

CIDEFile::CIDEFile(const QString& rootFolder, const QString& relativePath, CIMGList* archives, int gameKind,
                   CTXD* textures)
    : gameKind(static_cast<quint8>(gameKind)), relativePath(relativePath), rootFolder(rootFolder),
      archives(archives), textures(textures)
{
}

QString CIDEFile::fullPath() const
{
    return platform::resolvePath(rootFolder, relativePath);
}

bool CIDEFile::createFile()
{
    const QString path = fullPath();
    if (QFileInfo::exists(path)) {
        error = QString("%1 exists already; it is left as it is").arg(path);
        return false;
    }
    return platform::writeFileSafely(path, QByteArray(kTemplate), &error);
}

// The lights pointer refers to the array object itself, so lights appended later are seen too. The
// read section stays 0, which marks the definition as not read from the file.
CIDEObject CIDEFile::newDefinition() const
{
    CIDEObject def;
    def.textures = textures;
    def.model = CDFF(rootFolder, textures, archives);
    def.lights = &lights;
    return def;
}

// With duplicate IDs the first definition is found, and -1 means none.
int CIDEFile::indexOf(qint32 objectID) const
{
    for (qsizetype i = 0; i < definitions.size(); ++i) {
        if (definitions[i].objectID == objectID)
            return int(i);
    }
    return -1;
}

int CIDEFile::indexOfModel(const QString& modelName) const
{
    for (qsizetype i = 0; i < definitions.size(); ++i) {
        if (definitions[i].modelName == modelName)
            return int(i);
    }
    return -1;
}

quint64 CIDEFile::definitionGeneration()
{
    return s_generation;
}

// An ID already in the list is accepted; the new definition goes to the end, so indexOf() still
// finds the earlier one.
bool CIDEFile::addObject(qint32 objectID)
{
    CIDEObject def = newDefinition();
    def.objectID = objectID;
    definitions.append(def);
    modified = 1;
    definitionsChanged();
    return true;
}

// An unknown ID arrives as index -1, which deleteObjectAt() refuses. Of several definitions with
// this ID the first goes.
bool CIDEFile::deleteObject(qint32 objectID)
{
    return deleteObjectAt(indexOf(objectID));
}

bool CIDEFile::deleteObjectAt(int index)
{
    if (index < 0 || index >= definitions.size())
        return false;
    definitions.removeAt(index);
    modified = 1;
    definitionsChanged();
    return true;
}

bool CIDEFile::removeLast()
{
    if (definitions.isEmpty())
        return false;
    definitions.removeLast();
    definitionsChanged();
    return true;
}

// Every check comes before the first assignment, so a refusal cannot leave a half-changed
// definition. The read section, rank and line are not copied: a save needs them to place the kept
// lines and to tell whether the definition changed.
bool CIDEFile::updateObjectAt(int index, const CIDEObject& value)
{
    if (index < 0 || index >= definitions.size() || !fitsInLine(value.modelName) || !fitsInLine(value.txdName))
        return false;
    for (const QString& extra : value.extraFields) {
        if (!fitsInLine(extra))
            return false;
    }
    CIDEObject& def = definitions[index];
    // Must run before the ID is overwritten below, or the two would compare equal and tables by
    // object ID would go stale.
    if (def.objectID != value.objectID)
        definitionsChanged();
    def.objectID = value.objectID;
    def.modelName = value.modelName;
    def.txdName = value.txdName;
    def.meshCount = value.meshCount;
    def.drawDistance = value.drawDistance;
    def.extraDrawDistances = value.extraDrawDistances;
    def.flags = value.flags;
    def.timeOn = value.timeOn;
    def.timeOff = value.timeOff;
    def.showTextures = value.showTextures;
    def.showAlpha = value.showAlpha;
    def.collisionIndex = value.collisionIndex;
    def.extraFields = value.extraFields;
    modified = 1;
    return true;
}

QString CIDEFile::getLine(int index) const
{
    if (index < 0 || index >= definitions.size())
        return QStringLiteral("NULL");
    return lineText(definitions[index]);
}

// For the first two games, mesh count 3 with a first distance of 100 and one extra of 200 gives
// "3, 100, 200, 100" after the names. Extra fields are left out here; fileLine() adds them.
QString CIDEFile::lineText(const CIDEObject& def) const
{
    QStringList items{QString::number(def.objectID), def.modelName, def.txdName};
    if (firstTwoGames(gameKind))
        items << QString::number(def.meshCount);
    items << distanceText(def.drawDistance);
    if (firstTwoGames(gameKind)) {
        // A distance the definition lacks repeats the first.
        for (int i = 1; i < def.drawDistanceCount(); ++i)
            items << distanceText(def.extraDrawDistances.value(i - 1, def.drawDistance));
    }
    items << QString::number(def.flags);
    if (def.isTimeControlled())
        items << QString::number(def.timeOn) << QString::number(def.timeOff);
    return items.join(QStringLiteral(", "));
}

QString CIDEFile::fileLine(const CIDEObject& def) const
{
    QString line = lineText(def);
    for (const QString& extra : def.extraFields)
        line += QStringLiteral(", ") + extra;
    return line;
}

// Columns after the distances move with `shift`. In the first two games "100, a, b, 2, 150, 300,
// 0" has seven fields, just enough for two distances: 300 comes from field 5, `shift` grows from 1
// to 2, and the flags come from field 6.
bool CIDEFile::readDefinition(const QString& line, bool timed, CIDEObject& out) const
{
    QVarLengthArray<QStringView, 16> f;
    platform::splitFields(line, u',', f);
    const bool old = firstTwoGames(gameKind);
    // The first two games carry a mesh count in column 3; San Andreas does not.
    int shift = old ? 1 : 0;
    if (f.size() < (timed ? 7 : 5) + shift)
        return false;
    out.objectID = toInt(f[0]);
    out.modelName = f[1].trimmed().toString();
    out.txdName = f[2].trimmed().toString();
    out.meshCount = old ? static_cast<quint8>(toInt(f[3])) : 1;
    out.drawDistance = toFloat(f[3 + shift]);
    // A mesh count of 2 or 3 puts that many draw distances before the flags; a line too short
    // for them is read as one distance, as before.
    const int distances = out.drawDistanceCount();
    if (old && distances > 1 && f.size() >= (timed ? 7 : 5) + shift + distances - 1) {
        for (int i = 1; i < distances; ++i)
            out.extraDrawDistances << toFloat(f[3 + shift + i]);
        shift += distances - 1;
    }
    const qsizetype needed = (timed ? 7 : 5) + shift;
    out.flags = toInt(f[4 + shift]);
    if (timed) {
        out.timeOn = static_cast<quint8>(toInt(f[5 + shift]));
        out.timeOff = static_cast<quint8>(toInt(f[6 + shift]));
    }
    for (qsizetype i = needed; i < f.size(); ++i)
        out.extraFields << f[i].trimmed().toString();
    return true;
}

bool CIDEFile::load()
{
    platform::TextFile text;
    if (!platform::readTextFile(fullPath(), text, &error))
        return false;
    return readText(text);
}

// Definitions and lights are appended to what is there, while the kept lines start afresh.
bool CIDEFile::readText(const platform::TextFile& text)
{
    definitionsChanged();
    const QStringList& lines = text.lines;
    keptObjs.clear();
    keptTobj.clear();

    const Section fx = findSection(lines, QStringLiteral("2dfx"));
    for (qsizetype i = fx.marker + 1; fx.marker >= 0 && i < fx.end; ++i) {
        const QStringList f = lines[i].split(',');
        // The flash type is field 16, so a light needs at least 17 fields. Shorter lines are
        // skipped here but stay in the file, as this section is not rewritten.
        if (f.size() <= 16 || isComment(lines[i]))
            continue;
        CIDE2DFX light;
        light.objectID = toInt(f[0]);
        light.x = toFloat(f[1]);
        light.y = toFloat(f[2]);
        light.z = toFloat(f[3]);
        light.red = static_cast<quint8>(toInt(f[4]));
        light.green = static_cast<quint8>(toInt(f[5]));
        light.blue = static_cast<quint8>(toInt(f[6]));
        light.size = toFloat(f[13]);
        light.flashType = static_cast<quint8>(toInt(f[16]));
        lights.append(light);
    }

    const Section objs = findSection(lines, QStringLiteral("objs"));
    const Section tobj = findSection(lines, QStringLiteral("tobj"));
    const bool haveObjs = objs.marker >= 0;

    // Each definition starts as a copy of one new definition, read in its place in the list.
    const CIDEObject fresh = newDefinition();
    // `count` is both the rank of the next definition and the number that stood before a kept
    // line. For a comment, definitions A and B, then a blank line, the comment is kept with 0, A
    // and B get ranks 0 and 1, and the blank line is kept with 2.
    auto readBody = [&](const Section& s, bool timed, bool readDefinitions, QVector<KeptLine>& kept) {
        int count = 0;
        if (readDefinitions && s.marker >= 0)
            definitions.reserve(definitions.size() + (s.end - s.marker - 1));
        for (qsizetype i = s.marker + 1; s.marker >= 0 && i < s.end; ++i) {
            // Comments are never definitions, however many commas they hold.
            if (readDefinitions && !isComment(lines[i])) {
                CIDEObject& def = definitions.emplaceBack(fresh);
                if (readDefinition(lines[i], timed, def)) {
                    def.readLine = lines[i];
                    def.readSection = timed ? 2 : 1;
                    def.readRank = count;
                    ++count;
                    continue;
                }
                definitions.removeLast();
            }
            kept.append({count, lines[i]});
        }
    };
    readBody(objs, false, true, keptObjs);
    // Without an objs section the tobj definitions are not read; their lines are kept so
    // that a save does not drop them.
    readBody(tobj, true, haveObjs, keptTobj);
    if (!haveObjs)
        error = QString("%1 has no objs section").arg(relativePath);
    return haveObjs;
}

QString CIDEFile::savedLine(const CIDEObject& def, quint8 section) const
{
    const QString now = fileLine(def);
    if (def.readSection != section || def.readLine.isEmpty())
        return now;
    // Unchanged since it was read: the line keeps its bytes.
    CIDEObject asRead = newDefinition();
    // The old line is parsed and formatted again because its spacing may differ from ours:
    // "100,a,b" and "100, a, b" hold the same values. Equal results mean no value changed.
    if (readDefinition(def.readLine, section == 2, asRead) && fileLine(asRead) == now)
        return def.readLine;
    return now;
}

// The present hours choose the section, so a definition given hours since it was read moves from
// objs to tobj and is formatted anew there.
QStringList CIDEFile::sectionBody(bool timed) const
{
    const QVector<KeptLine>& kept = timed ? keptTobj : keptObjs;
    const quint8 section = timed ? 2 : 1;
    QStringList body;
    qsizetype k = 0;
    for (const CIDEObject& def : definitions) {
        if (def.isTimeControlled() != timed)
            continue;
        // A kept line goes before the first written definition that followed it in the file.
        if (def.readSection == section) {
            // Ranks count from 0, so a kept line with `before` equal to the rank stood right in
            // front of this definition. If that definition was deleted, the line goes before the
            // next one that was read.
            while (k < kept.size() && kept[k].before <= def.readRank)
                body << kept[k++].text;
        }
        body << savedLine(def, section);
    }
    while (k < kept.size())
        body << kept[k++].text;
    return body;
}

platform::TextFile CIDEFile::rewriteText(const platform::TextFile& old) const
{
    platform::TextFile out = old;
    for (const bool timed : {false, true}) {
        const QString name = timed ? QStringLiteral("tobj") : QStringLiteral("objs");
        const QStringList body = sectionBody(timed);
        // Looked up in `out`, not `old`, since a new objs body may have moved the tobj section.
        const Section s = findSection(out.lines, name);
        if (s.marker < 0) {
            // No section to replace: add one rather than lose the definitions.
            if (body.isEmpty())
                continue;
            out.lines << name << body << QStringLiteral("end");
            out.finalNewline = true;
            continue;
        }
        QStringList lines = out.lines.mid(0, s.marker + 1);
        lines << body;
        if (s.end < out.lines.size()) {
            lines << out.lines.mid(s.end);
        } else if (body != out.lines.mid(s.marker + 1)) {
            // A section that ran to the end of the file is closed once its lines change.
            lines << QStringLiteral("end");
            out.finalNewline = true;
        }
        out.lines = lines;
    }
    return out;
}

// Other sections are taken from the disk as they are now, not as they were at load time. A missing
// file is a failure; createFile() makes new ones.
bool CIDEFile::save()
{
    const QString path = fullPath();
    platform::TextFile old;
    if (!platform::readTextFile(path, old, &error))
        return false;
    return platform::writeTextFile(path, rewriteText(old), &error);
}
