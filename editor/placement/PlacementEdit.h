#pragma once
#include <cstdint>

class CIPLFile;
class CIPLInstance;

// The one way the placement windows change a placement: through its file, found by unique ID.
namespace placementedit {

// Copies every field of `value` but the unique ID into the placement with `uniqueID` and marks
// the file modified. False when the file no longer holds that placement.
bool update(CIPLFile& file, std::int32_t uniqueID, const CIPLInstance& value);

// Marks the file modified without changing a placement.
void markModified(CIPLFile& file);

} // namespace placementedit
