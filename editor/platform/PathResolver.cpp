#include "PathResolver.h"

#include <QDir>
#include <QFileInfo>

namespace platform {

namespace {

// The entry of `folder` that matches `name` without regard to case: an exact match first,
// else the first case-insensitive one in sorted order, so the choice is stable.
QString matchEntry(const QString& folder, const QString& name)
{
    if (name == "." || name == "..")
        return name;
    QDir dir(folder.isEmpty() ? QStringLiteral(".") : folder);
    if (QFileInfo::exists(dir.filePath(name)))
        return name;
    const QStringList entries =
        dir.entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot, QDir::Name);
    for (const QString& entry : entries) {
        if (entry.compare(name, Qt::CaseInsensitive) == 0)
            return entry;
    }
    return QString();
}

} // namespace

QString resolvePath(const QString& root, const QString& relative)
{
    QString rel = relative;
    rel.replace('\\', '/');

    QString current;
    if (root.isEmpty()) {
        if (rel.startsWith('/')) {
            current = "/";
            rel.remove(0, 1);
        }
    } else {
        current = resolvePath(root);
    }

    bool missing = false;
    const QStringList parts = rel.split('/', Qt::SkipEmptyParts);
    for (const QString& part : parts) {
        QString name = part;
        if (!missing) {
            const QString found = matchEntry(current, part);
            if (found.isEmpty())
                missing = true; // from here on the path is new: keep the case asked for
            else
                name = found;
        }
        if (current.isEmpty())
            current = name;
        else if (current.endsWith('/'))
            current += name;
        else
            current += '/' + name;
    }
    if (current.isEmpty())
        return root.isEmpty() ? QStringLiteral(".") : root;
    return current;
}

QString resolvePath(const QString& path)
{
    return resolvePath(QString(), path);
}

bool pathExists(const QString& root, const QString& relative)
{
    return QFileInfo::exists(resolvePath(root, relative));
}

} // namespace platform
