#pragma once
#include <QString>

class CIDEFile;

// Saving one IDE file on its own, as the definition panel does (the installation's save writes
// them all).
namespace idefileedits {

// Writes the file; only a successful write clears its modified flag. On failure the flag stays
// set and `why` says what went wrong.
bool save(CIDEFile& file, QString* why);

} // namespace idefileedits
