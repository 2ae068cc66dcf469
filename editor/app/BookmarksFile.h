#pragma once
#include <QByteArray>
#include <QList>
#include <QString>

#include <array>
#include <optional>

// Named camera positions, one tagged line each, in "bookmarks.ini" in the working folder:
//   <bookmark id=0>name</bookmark><location id=0>x:y:z:height:yaw:pitch:roll</location>
class BookmarksFile {
public:
    struct Row {
        QString location;
        QString name;
        bool operator==(const Row&) const = default;
    };
    // Position x, y, z, height offset, yaw, pitch, roll: the order of a location string.
    using Camera = std::array<float, 7>;

    // Reads bookmarks 0, 1, 2, ... up to the first missing ID. A bookmark whose location has
    // fewer than seven parts is skipped (it could not place the camera).
    static QList<Row> parse(const QByteArray& bytes);
    static QByteArray serialize(const QList<Row>& rows, const QByteArray& lineEnd = "\r\n");

    // Six significant digits each, joined by ":".
    static QString locationString(const Camera& camera);
    // The seven values of a location string (a part that is not a number gives 0), or nothing
    // when it has fewer than seven parts.
    static std::optional<Camera> parseLocation(const QString& location);

    static QString filePath();
    // An empty list when the file is missing or unreadable.
    static QList<Row> read();
    // Replaces the file safely, keeping its line end; false with the reason when it failed.
    static bool write(const QList<Row>& rows, QString* error = nullptr);
};
