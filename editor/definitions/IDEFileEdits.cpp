/*
 * Wraps the file's own save and passes its error text through `why`, which may be null.
 */
#include "IDEFileEdits.h"

#include "editor/data/CIDEFile.h"

namespace idefileedits {

bool save(CIDEFile& file, QString* why)
{
    if (!file.save()) {
        if (why)
            *why = file.errorString();
        return false;
    }
    file.modified = 0;
    return true;
}

} // namespace idefileedits
