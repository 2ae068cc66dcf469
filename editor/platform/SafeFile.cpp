#include "SafeFile.h"

#include <QFile>
#include <QSaveFile>

namespace platform {

bool writeFileSafely(const QString& path, const QByteArray& data, QString* error)
{
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly)) {
        if (error)
            *error = QString("Cannot write %1: %2").arg(path, file.errorString());
        return false;
    }
    if (file.write(data) != data.size()) {
        if (error)
            *error = QString("Cannot write %1: %2").arg(path, file.errorString());
        file.cancelWriting();
        return false;
    }
    if (!file.commit()) {
        if (error)
            *error = QString("Cannot replace %1: %2").arg(path, file.errorString());
        return false;
    }
    return true;
}

bool readWholeFile(const QString& path, QByteArray& out, QString* error)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        if (error)
            *error = QString("Cannot open %1: %2").arg(path, file.errorString());
        return false;
    }
    out = file.readAll();
    if (file.error() != QFileDevice::NoError) {
        if (error)
            *error = QString("Cannot read %1: %2").arg(path, file.errorString());
        return false;
    }
    return true;
}

} // namespace platform
