#pragma once
#include <QString>

// One row of the archive entry list: the texts shown for one directory entry. Size comes
// before offset here, while the list shows the offset column first.
struct CIMGTreeRow {
    QString name;   // as the directory holds it, case kept
    QString type;   // "3D Model", "Texture Dictionary", "Collision File", "Binary IPL File", "Unknown"
    QString size;   // kilobytes followed by "k"
    QString offset; // byte offset, lower-case hex without prefix
};
