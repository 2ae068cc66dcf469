#pragma once
#include <QString>
#include <cstdint>

// One row of the placement panel's file list: a copy of what it shows of an IPL file.
struct CFileTreeRow {
    std::uint8_t enabled = 0;
    QString path;
    std::uint8_t modified = 0;
};
