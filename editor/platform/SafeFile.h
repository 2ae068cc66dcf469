#pragma once
#include <QByteArray>
#include <QString>

namespace platform {

// Writes `data` to a temporary file in the same folder and renames it over `path`.
// On any failure the old file is left as it was and the reason is put in `error`.
bool writeFileSafely(const QString& path, const QByteArray& data, QString* error = nullptr);

// Reads a whole file. False, with a message, when it cannot be opened or read.
bool readWholeFile(const QString& path, QByteArray& out, QString* error = nullptr);

} // namespace platform
