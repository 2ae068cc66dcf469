/*
 * Formats a placement as a text line whose fields depend on the game kind; CIPLFile also compares
 * these lines to detect edits, so equal placements must give equal text.
 */
#include "CIPLInstance.h"

#include "IPLTextFormat.h"

CIPLInstance::CIPLInstance() = default;

QString CIPLInstance::getLine(int gameKind) const
{
    if (gameKind < 1 || gameKind > 3)
        return QString();
    const QLatin1StringView sep(", ");
    QString line;
    line.reserve(96);
    // Written as unsigned, so an ID of -1 appears as 4294967295.
    line += QString::number(static_cast<std::uint32_t>(objectID));
    line += sep;
    line += modelName;
    if (gameKind != 1) {
        line += sep;
        line += QString::number(interior);
    }
    for (double v : {x, y, z}) {
        line += sep;
        ipltext::appendReal(line, v);
    }
    if (gameKind != 3)
        line += QLatin1StringView(", 1, 1, 1");
    for (double v : {rotation.x, rotation.y, rotation.z, rotation.w}) {
        line += sep;
        ipltext::appendReal(line, v);
    }
    if (gameKind == 3) {
        line += sep;
        line += QString::number(lodIndex);
    }
    return line;
}
