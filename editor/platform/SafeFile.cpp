#include "SafeFile.h"

#include <QCoreApplication>
#include <QFile>
#include <QSaveFile>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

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
    // Straight system calls: an installation's load reads hundreds of small files, and a
    // buffered device costs more than the reading itself there.
    // The reasons read as a QFile gives them, whatever the locale.
    auto fail = [&](const char* what, int code) {
        if (error) {
            const QString why = code == EISDIR ? QCoreApplication::translate("QIODevice", "file to open is a directory")
                                               : qt_error_string(code);
            *error = QString("%1 %2: %3").arg(QLatin1String(what), path, why);
        }
        return false;
    };
    const int fd = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return fail("Cannot open", errno);
    struct stat st {};
    if (::fstat(fd, &st) != 0 || S_ISDIR(st.st_mode)) {
        const int code = S_ISDIR(st.st_mode) ? EISDIR : errno;
        ::close(fd);
        return fail("Cannot open", code);
    }
    // The size is a first guess only: the file may grow or shrink while it is read.
    QByteArray bytes(qsizetype(S_ISREG(st.st_mode) ? st.st_size : 0) + 1, Qt::Uninitialized);
    qsizetype have = 0;
    for (;;) {
        if (have == bytes.size())
            bytes.resize(bytes.size() * 2 + 4096);
        const ssize_t n = ::read(fd, bytes.data() + have, std::size_t(bytes.size() - have));
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0) {
            const int code = errno;
            ::close(fd);
            return fail("Cannot read", code);
        }
        if (n == 0)
            break;
        const std::size_t asked = std::size_t(bytes.size() - have);
        have += n;
        // A regular file that came short of the room given once all it held at the start has
        // arrived is at its end: no further call needed to hear so.
        if (S_ISREG(st.st_mode) && have >= qsizetype(st.st_size) && std::size_t(n) < asked)
            break;
    }
    ::close(fd);
    bytes.truncate(have);
    out = std::move(bytes);
    return true;
}

} // namespace platform
