/*
 * Turns a list of bookmark rows into tagged Latin-1 text and back, and loads or saves that text as
 * a whole. Reading goes from read through parse, which keeps only the rows whose location
 * parseLocation accepts; writing goes through serialize, which numbers the rows anew. The methods
 * share no state, so the caller holds the list between a read and a write.
 */
#include "BookmarksFile.h"

#include "editor/platform/PathResolver.h"
#include "editor/platform/SafeFile.h"
#include "editor/platform/TextFile.h"

#include <QStringList>

namespace {

// Gives the text between the tag at start and the next close tag. Without a close tag it gives
// everything to the end, since mid takes -1 as no limit.
QString textAfter(const QString& text, qsizetype start, const QString& open, const QString& close)
{
    const qsizetype from = start + open.size();
    const qsizetype end = text.indexOf(close, from);
    return text.mid(from, end < 0 ? -1 : end - from);
}

} // namespace

QList<BookmarksFile::Row> BookmarksFile::parse(const QByteArray& bytes)
{
    QString text = QString::fromLatin1(bytes);
    text.replace(QLatin1String("\r\n"), QLatin1String("\n")); // as text mode reads it

    QList<Row> rows;
    for (qsizetype id = 0;; ++id) {
        const QString n = QString::number(id);
        // The closing bracket is part of the search, so that ID 1 does not match ID 10.
        const QString nameTag = "<bookmark id=" + n + '>';
        const QString locationTag = "<location id=" + n + '>';
        const qsizetype nameAt = text.indexOf(nameTag);
        const qsizetype locationAt = text.indexOf(locationTag);
        if (nameAt < 0 || locationAt < 0)
            break;
        Row row;
        row.name = textAfter(text, nameAt, nameTag, QStringLiteral("</bookmark>"));
        row.location = textAfter(text, locationAt, locationTag, QStringLiteral("</location>"));
        if (parseLocation(row.location))
            rows.append(row);
    }
    return rows;
}

// IDs come from a row's place in the list, so they run without a gap; parse stops at the first gap
// and would lose the rows after it.
QByteArray BookmarksFile::serialize(const QList<Row>& rows, const QByteArray& lineEnd)
{
    QString text;
    for (qsizetype i = 0; i < rows.size(); ++i) {
        const QString n = QString::number(i);
        text += "<bookmark id=" + n + '>' + rows[i].name + "</bookmark><location id=" + n + '>'
                + rows[i].location + "</location>\n";
    }
    QByteArray out = text.toLatin1();
    if (lineEnd != "\n")
        out.replace('\n', lineEnd);
    return out;
}

QString BookmarksFile::locationString(const Camera& camera)
{
    QStringList parts;
    for (float value : camera)
        parts << QString::number(double(value), 'g', 6);
    return parts.join(':');
}

std::optional<BookmarksFile::Camera> BookmarksFile::parseLocation(const QString& location)
{
    const QStringList parts = location.split(':');
    Camera camera{};
    if (parts.size() < qsizetype(camera.size()))
        return std::nullopt;
    // Parts after the seventh are ignored.
    for (std::size_t i = 0; i < camera.size(); ++i)
        camera[i] = float(parts[qsizetype(i)].toDouble());
    return camera;
}

QString BookmarksFile::filePath()
{
    return platform::resolvePath(QStringLiteral("bookmarks.ini"));
}

QList<BookmarksFile::Row> BookmarksFile::read()
{
    QByteArray bytes;
    if (!platform::readWholeFile(filePath(), bytes))
        return {};
    return parse(bytes);
}

bool BookmarksFile::write(const QList<Row>& rows, QString* error)
{
    const QString path = filePath();
    // Stays in use for a new file and for one without a line break.
    QByteArray lineEnd = "\r\n";
    QByteArray old;
    if (platform::readWholeFile(path, old) && old.contains('\n'))
        lineEnd = platform::parseText(old).lineEnd.toLatin1();
    return platform::writeFileSafely(path, serialize(rows, lineEnd), error);
}
