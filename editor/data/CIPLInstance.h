#pragma once
#include <QString>
#include <cstdint>

#include "editor/models/TQuaternion.h"

// One placement of an IPL file. The placed definition is named by `objectID` alone and
// looked up when needed (CGameData::findObject): definitions live in growable lists, so a
// stored pointer would dangle as soon as a definition is added or deleted.
class CIPLInstance {
public:
    CIPLInstance();

    // The placement as one text line of the given game kind (1, 2 or 3), without line end.
    // An unknown kind gives an empty line.
    QString getLine(int gameKind) const;

    std::int32_t uniqueID = 0;          // editor-only, never written to a file
    std::int32_t objectID = 0;
    QString modelName;
    std::uint8_t interior = 0;
    double x = 0, y = 0, z = 0;
    TQuaternion rotation{0, 0, 0, 0};
    std::int16_t lodIndex = -1;         // index in the same file's list; -1 = none
    std::uint8_t visible = 0;
    std::int16_t fromStream = 0;        // non-zero: read from a binary stream, never written as text
    std::int32_t collisionIndex = -1;
    std::int16_t collisionKind = 0;     // 0 = version-1 list, 1 = version-3 list
    std::uint8_t collisionAssigned = 0;
    std::int16_t streamNumber = -1;     // -1 = text file; 0..14 = binary stream N
};

// QString and plain numbers move by memcpy; lets the placement lists grow without copying.
Q_DECLARE_TYPEINFO(CIPLInstance, Q_RELOCATABLE_TYPE);
