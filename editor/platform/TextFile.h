#pragma once
#include <QString>
#include <QStringList>

// Game text files (dat, IDE, IPL, the installations and bookmarks files) are 8-bit Latin-1,
// read and written byte for byte. A rewritten file keeps the line end it had.
namespace platform {

struct TextFile {
    QStringList lines;          // without line ends; each QChar is one Latin-1 byte
    QString lineEnd = "\r\n";   // "\r\n" or "\n": what the file used (CRLF for new files)
    bool finalNewline = true;   // whether the last line ended with a line end
};

// Splits Latin-1 bytes into lines. The line end is the first one found ("\r\n" wins when the
// first line break is preceded by "\r"); any other "\r" stays part of its line.
TextFile parseText(const QByteArray& bytes);
QByteArray serializeText(const TextFile& text);

// Reads a whole text file. False, with a message in `error`, when it cannot be read.
bool readTextFile(const QString& path, TextFile& out, QString* error = nullptr);

// Writes through writeFileSafely: the old file stays when anything fails.
bool writeTextFile(const QString& path, const TextFile& text, QString* error = nullptr);

// The fields of a line split at every `separator`, empty ones kept, as QString::split gives
// them, but as views into the line: loading an installation splits a hundred thousand lines.
template <typename List>
void splitFields(QStringView line, QChar separator, List& fields)
{
    fields.clear();
    qsizetype start = 0;
    for (qsizetype i = 0; i < line.size(); ++i) {
        if (line[i] == separator) {
            fields.append(line.sliced(start, i - start));
            start = i + 1;
        }
    }
    fields.append(line.sliced(start));
}

} // namespace platform
