#pragma once
#include <QString>
#include <cstdint>

// One row of the placement panel's placement list; the panel finds placements by `uniqueID`.
struct CTreeItemRow {
    std::int32_t objectID = 0;
    QString modelName;
    std::int32_t uniqueID = 0;
};
