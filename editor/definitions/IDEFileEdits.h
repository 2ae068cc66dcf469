#pragma once
#include <QString>

class CGameData;
class CIDEFile;

// The edits the definition panel makes to whole IDE files, each through the data layer's own
// operations.
namespace idefileedits {

// Writes the file; only a successful write clears its modified flag. On failure the flag stays
// set and `why` says what went wrong.
bool save(CIDEFile& file, QString* why);

// Why a new IDE file may not take `relativePath` (backslash or slash separators): the
// installation lists a file of that name (ignoring case, as the games do), or a file of that
// name exists on disk. Empty when the name is free.
QString refusalForNewFile(const CGameData& gameData, const QString& relativePath);

} // namespace idefileedits
