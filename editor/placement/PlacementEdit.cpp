/*
 * Changes placements inside their file's own list and sets its modified flag.
 */
#include "PlacementEdit.h"

#include "editor/data/CIPLFile.h"

namespace placementedit {

bool update(CIPLFile& file, std::int32_t uniqueID, const CIPLInstance& value)
{
    const int index = file.indexOf(uniqueID);
    if (index < 0)
        return false;
    CIPLInstance& record = file.instances[index];
    record = value;
    // The assignment also copied the ID in value, so the placement's own is restored.
    record.uniqueID = uniqueID;
    file.modified = true;
    return true;
}

void markModified(CIPLFile& file)
{
    file.modified = true;
}

} // namespace placementedit
