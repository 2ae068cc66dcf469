#include "editor/app/InstallationsFile.h"

#include <cstdint>

// Arbitrary bytes as an installations file: read, write back, and read the result again.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const QByteArray bytes(reinterpret_cast<const char*>(data), qsizetype(size));
    const InstallationsFile file = InstallationsFile::parse(bytes);
    if (file.rows.size() > InstallationsFile::kMaxRows)
        __builtin_trap();
    const QByteArray written = InstallationsFile::serialize(file.rows, file.defaultRow);
    const InstallationsFile again = InstallationsFile::parse(written);
    // Rows come back exactly, except those holding tag text, which are never written.
    QList<InstallationsFile::Row> kept;
    for (const InstallationsFile::Row& row : file.rows) {
        if (InstallationsFile::refusal(row).isEmpty())
            kept.append(row);
    }
    if (again.rows != kept)
        __builtin_trap();
    return 0;
}
