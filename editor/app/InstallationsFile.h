#pragma once
#include <QByteArray>
#include <QList>
#include <QString>

// The list of known installations, a small tagged text file in the working folder:
//   <Installs>
//   <Loc ID=0>folder</Loc><Name ID=0>name</Name>
//   <Default>0</Default>
// Written as "Kestrel.ini" and read as "kestrel.ini"; both names reach one file.
class InstallationsFile {
public:
    struct Row {
        QString location;
        QString name;
        bool operator==(const Row&) const = default;
    };

    // Only IDs 0 to 19 are read back; more rows are written but not read.
    static constexpr int kMaxRows = 20;

    QList<Row> rows;
    // The <Default> element as a number: 0 when it is missing or not a number.
    int defaultRow = 0;

    // Reads the file's bytes (Latin-1, line breaks as the file has them). A row whose name or
    // location tag is missing is skipped; text without "<Installs>" holds no rows.
    static InstallationsFile parse(const QByteArray& bytes);
    // Why a row cannot be kept in the file, or empty when it can: a name or folder holding the
    // file's own tag text would read back as other rows, and one holding a character outside
    // Latin-1 would read back as another folder.
    static QString refusal(const Row& row);
    // The whole file for `rows` with `current` (-1 = none) as the default row. Rows refused
    // above are left out (the default row counts without them).
    static QByteArray serialize(const QList<Row>& rows, int current, const QByteArray& lineEnd = "\r\n");

    // The file in the working folder, found without regard to case.
    static QString filePath();
    // Reads the working folder's file; an empty list when there is none or it cannot be read.
    static InstallationsFile read();
    // Replaces the working folder's file safely, keeping its line end (CRLF for a new file).
    // False, with the reason in `error`, when it could not be written; the old file then stays.
    static bool write(const QList<Row>& rows, int current, QString* error = nullptr);
};
