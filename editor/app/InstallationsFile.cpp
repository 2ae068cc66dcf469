/*
 * Converts the list of installations to tagged text and back. Reading passes the file's bytes to
 * parse; writing goes through serialize, which leaves out the rows that refusal rejects, and then
 * replaces the file. Tags are found by plain text search and nothing is escaped, so refusal has to
 * keep tag text out of names and folders. IDs are given afresh at each write, so an ID is a
 * position and not a lasting key.
 */
#include "InstallationsFile.h"

#include "editor/platform/PathResolver.h"
#include "editor/platform/SafeFile.h"
#include "editor/platform/TextFile.h"

namespace {

// The text between `open` and the first `close` behind it (or the end), searched in `text`.
// False when `open` is not there.
bool element(const QString& text, const QString& open, const QString& close, QString& out)
{
    const qsizetype start = text.indexOf(open);
    if (start < 0)
        return false;
    const qsizetype from = start + open.size();
    const qsizetype end = text.indexOf(close, from);
    // A length of -1 makes mid() take all the rest, which is how a missing close tag is accepted.
    out = text.mid(from, end < 0 ? -1 : end - from);
    return true;
}

// What text mode reading gives: CRLF pairs become one line break.
QString textModeString(const QByteArray& bytes)
{
    QString text = QString::fromLatin1(bytes);
    text.replace(QLatin1String("\r\n"), QLatin1String("\n"));
    return text;
}

// Expects text with bare "\n" breaks. Characters outside Latin-1 would be lost in toLatin1, which
// is why serialize filters the rows first.
QByteArray withLineEnds(const QString& text, const QByteArray& lineEnd)
{
    QByteArray bytes = text.toLatin1();
    if (lineEnd != "\n")
        bytes.replace('\n', lineEnd);
    return bytes;
}

} // namespace

InstallationsFile InstallationsFile::parse(const QByteArray& bytes)
{
    InstallationsFile file;
    const QString text = textModeString(bytes);

    const QString open = QStringLiteral("<Installs>");
    const qsizetype start = text.indexOf(open);
    if (start >= 0) {
        QString section = text.mid(start + open.size());
        const qsizetype end = section.indexOf(QLatin1String("</Installs>"));
        // serialize writes no closing tag, so for its files the section runs to the end of the
        // text.
        if (end >= 0)
            section.truncate(end);
        // Rows are looked up by number, not by their order in the file, and gaps close up: IDs 0
        // and 2 become rows 0 and 1. The '>' in the search keeps ID 1 from matching ID 10.
        for (int id = 0; id < kMaxRows; ++id) {
            Row row;
            const QString n = QString::number(id);
            if (!element(section, "<Name ID=" + n + '>', QStringLiteral("</Name>"), row.name))
                continue;
            if (!element(section, "<Loc ID=" + n + '>', QStringLiteral("</Loc>"), row.location))
                continue;
            file.rows.append(row);
        }
    }

    QString value;
    if (element(text, QStringLiteral("<Default>"), QStringLiteral("</Default>"), value))
        file.defaultRow = value.toInt(); // not a number gives 0
    return file;
}

QString InstallationsFile::refusal(const Row& row)
{
    // Tells the two fields apart by address, so it must be given a pointer to the row's own
    // member, not to a copy.
    const auto what = [&row](const QString* text) {
        return text == &row.name ? QStringLiteral("name") : QStringLiteral("folder");
    };
    static const char* const tags[] = {"<Installs>", "</Installs>", "<Loc ID=", "</Loc>",
                                       "<Name ID=",  "</Name>",     "<Default>", "</Default>"};
    for (const QString* text : {&row.name, &row.location}) {
        for (const char* tag : tags) {
            if (text->contains(QLatin1StringView(tag)))
                return QStringLiteral("The %1 may not hold the text \"%2\": the list of installations uses it "
                                      "to mark its rows.")
                    .arg(what(text), QLatin1StringView(tag));
        }
    }
    // The file is Latin-1 text: any other character would come back as '?' and name another folder.
    for (const QString* text : {&row.name, &row.location}) {
        for (qsizetype i = 0; i < text->size(); ++i) {
            if (text->at(i).unicode() <= 0xFF)
                continue;
            // A character beyond U+FFFF takes two UTF-16 units; both are quoted so that the
            // message shows the whole character and not half of it.
            const qsizetype length = text->at(i).isHighSurrogate() && i + 1 < text->size() ? 2 : 1;
            return QStringLiteral("The %1 may not hold \"%2\": the list of installations is kept as "
                                  "Latin-1 text, which has no such character.")
                .arg(what(text), text->mid(i, length));
        }
    }
    return QString();
}

QByteArray InstallationsFile::serialize(const QList<Row>& rows, int current, const QByteArray& lineEnd)
{
    QString text = QStringLiteral("<Installs>\n");
    int written = 0;
    // An index outside the list is written as it is, so -1 stays -1. A valid one starts at -1 and
    // is set when its row is written; it remains -1 if that row is refused.
    int defaultRow = current < 0 || current >= rows.size() ? current : -1;
    for (qsizetype i = 0; i < rows.size(); ++i) {
        if (!refusal(rows[i]).isEmpty())
            continue;
        // Counts only the rows kept: with three rows, the second refused and current 2, the third
        // is written as ID 1 and the default becomes 1.
        if (i == current)
            defaultRow = written;
        const QString n = QString::number(written++);
        text += "<Loc ID=" + n + '>' + rows[i].location + "</Loc><Name ID=" + n + '>' + rows[i].name
                + "</Name>\n";
    }
    text += "<Default>" + QString::number(defaultRow) + "</Default>";
    return withLineEnds(text, lineEnd);
}

QString InstallationsFile::filePath()
{
    return platform::resolvePath(QStringLiteral("kestrel.ini"));
}

InstallationsFile InstallationsFile::read()
{
    QByteArray bytes;
    if (!platform::readWholeFile(filePath(), bytes))
        return {};
    return parse(bytes);
}

bool InstallationsFile::write(const QList<Row>& rows, int current, QString* error)
{
    const QString path = platform::resolvePath(QStringLiteral("Kestrel.ini"));
    QByteArray lineEnd = "\r\n";
    QByteArray old;
    // An old file without a line break says nothing about its style, so CRLF is kept for it.
    if (platform::readWholeFile(path, old) && old.contains('\n'))
        lineEnd = platform::parseText(old).lineEnd.toLatin1();
    return platform::writeFileSafely(path, serialize(rows, current, lineEnd), error);
}
