/*
 * Gives the flag bits their display names; the table is indexed by bit number, so its order must
 * follow the IDEFlag values.
 */
#include "CIDEObject.h"

QString ideFlagLabel(int bit)
{
    static const char* const labels[kIDEFlagCount] = {
        "Renders Wet Effect",     "TOBJ Night Flag",          "Alpha Transparency 1",
        "Alpha Transparency 2",   "TOBJ Day Flag",            "Interior Object",
        "Disable Shadow Culling", "Exclude Surface from Culling", "Disable Draw Distance",
        "Breakable Window 1",     "Breakable Window 2",
    };
    // The bound keeps the index inside the table.
    if (bit < 0 || bit >= kIDEFlagCount)
        return QString();
    return QString::fromLatin1(labels[bit]);
}
