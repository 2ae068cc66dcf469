#include "editor/app/BookmarksFile.h"

#include <cstdint>

// Arbitrary bytes as a bookmarks file: read, place each bookmark's camera, write back, read again.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const QByteArray bytes(reinterpret_cast<const char*>(data), qsizetype(size));
    const QList<BookmarksFile::Row> rows = BookmarksFile::parse(bytes);
    for (const BookmarksFile::Row& row : rows) {
        if (!BookmarksFile::parseLocation(row.location))
            __builtin_trap(); // the reader keeps only bookmarks that can place the camera
        BookmarksFile::locationString(*BookmarksFile::parseLocation(row.location));
    }
    BookmarksFile::parse(BookmarksFile::serialize(rows));
    return 0;
}
