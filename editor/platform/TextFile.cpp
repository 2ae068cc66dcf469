/*
 * Turns bytes into lines plus one line end for the whole file and a flag for the last line's
 * ending, and back again. Reading takes in all the bytes before parsing; writing builds the
 * complete output before handing it to the file layer.
 */
#include "TextFile.h"

#include "SafeFile.h"

#include <algorithm>

namespace platform {

TextFile parseText(const QByteArray& bytes)
{
    TextFile text;
    const qsizetype firstBreak = bytes.indexOf('\n');
    if (firstBreak >= 0)
        text.lineEnd = (firstBreak > 0 && bytes[firstBreak - 1] == '\r') ? "\r\n" : "\n";

    const bool crlf = text.lineEnd == QLatin1String("\r\n");
    text.lines.reserve(std::count(bytes.cbegin(), bytes.cend(), '\n') + 1);
    qsizetype start = 0;
    // Empty input skips the loop, giving no lines and a final newline flag of true, which
    // serializes to nothing again.
    while (start < bytes.size()) {
        qsizetype end = bytes.indexOf('\n', start);
        // The unterminated tail: "a\r\nb" gives "a" and "b" with the flag false, so no line end is
        // added after "b".
        if (end < 0) {
            text.lines << QString::fromLatin1(bytes.constData() + start, bytes.size() - start);
            text.finalNewline = false;
            return text;
        }
        // In an LF file a "\r" before the break is the line's own byte: keep it, so the file
        // is written back as it was.
        qsizetype lineEnd = end;
        if (crlf && lineEnd > start && bytes[lineEnd - 1] == '\r')
            --lineEnd;
        text.lines << QString::fromLatin1(bytes.constData() + start, lineEnd - start);
        start = end + 1;
    }
    text.finalNewline = true;
    return text;
}

QByteArray serializeText(const TextFile& text)
{
    const QByteArray lineEnd = text.lineEnd.toLatin1();
    QByteArray out;
    for (qsizetype i = 0; i < text.lines.size(); ++i) {
        out += text.lines[i].toLatin1();
        if (i + 1 < text.lines.size() || text.finalNewline)
            out += lineEnd;
    }
    return out;
}

bool readTextFile(const QString& path, TextFile& out, QString* error)
{
    QByteArray bytes;
    // On failure the caller's text stays as it was.
    if (!readWholeFile(path, bytes, error))
        return false;
    out = parseText(bytes);
    return true;
}

bool writeTextFile(const QString& path, const TextFile& text, QString* error)
{
    return writeFileSafely(path, serializeText(text), error);
}

} // namespace platform
