/*
 * Decides which placements a render shows and loads or unloads the models of their definitions.
 * setVisibility has to run before loadModels, which goes by the visible flag it leaves on each
 * placement. Definitions are looked up through the game data each time, and placements without one
 * are passed over.
 */
#include "CIPLFile.h"

#include "CGameData.h"
#include "CIDEObject.h"
#include "editor/archive/UserFeedback.h"

#include <vector>

namespace {

// Three bands: up to 300 shows draw distances 0 to 300, a view of 1000 shows 300 to 1000, and 3000
// or more shows everything from 300 up. Exactly 300 passes in all of them.
bool passesDistance(float drawDistance, int viewDistance)
{
    const float g = drawDistance;
    if (viewDistance <= 300)
        return g >= 0 && g <= 300;
    if (viewDistance < 3000)
        return g >= 300 && g <= viewDistance;
    return g >= 300;
}

// The off hour is exclusive. On 6, off 20 covers 6 to 19; on 20, off 6 wraps past midnight and
// covers 20 to 23 and 0 to 5.
bool passesTime(int on, int off, int hour)
{
    if (on == 0 && off == 0)
        return true;
    if (off > on)
        return hour >= on && hour < off;
    if (off == on)
        return hour == on;
    return hour < off || (hour >= on && hour <= 23);
}

} // namespace

void CIPLFile::setVisibility(int viewDistance, int hour, const CGameData& data)
{
    // Placements that another placement names as its lower-detail model.
    std::vector<bool> lodTarget;
    if (viewDistance <= 300 && gameKind == 3) {
        lodTarget.assign(std::size_t(instances.size()), false);
        for (const CIPLInstance& p : std::as_const(instances)) {
            if (p.lodIndex >= 0 && p.lodIndex < instances.size())
                lodTarget[std::size_t(p.lodIndex)] = true;
        }
    }
    for (qsizetype i = 0; i < instances.size(); ++i) {
        CIPLInstance& p = instances[i];
        const CIDEObject* def = data.definitionOf(p);
        if (!def)
            continue;
        bool visible = passesDistance(def->drawDistance, viewDistance);
        // In the near view, a placement with a long draw distance still shows unless another one
        // names it as its LOD.
        if (!visible && !lodTarget.empty())
            visible = !lodTarget[std::size_t(i)];
        if (visible)
            visible = passesTime(def->timeOn, def->timeOff, hour);
        p.visible = visible ? 1 : 0;
    }
}

void CIPLFile::unloadModels(const CGameData& data)
{
    for (const CIPLInstance& p : std::as_const(instances)) {
        if (CIDEObject* def = data.definitionOf(p))
            def->unloadModel();
    }
}

int CIPLFile::loadModels(int brightness, int progressBase, int progressTotal, const CGameData& data)
{
    const qsizetype cut = std::max(relativePath.lastIndexOf('/'), relativePath.lastIndexOf('\\'));
    const QString label = "Rendering - " + relativePath.mid(cut + 1);
    UserFeedback::Progress progress(label, 0, progressTotal);
    int count = 0;
    for (qsizetype i = 0; i < instances.size(); ++i) {
        // Asked every 50 placements, hidden ones included; models loaded before a cancel stay
        // loaded.
        if (i % 50 == 0 && !progress.step(label, progressBase + int(i)))
            return -1;
        const CIPLInstance& p = instances[i];
        if (!p.visible)
            continue;
        if (CIDEObject* def = data.definitionOf(p)) {
            def->loadModel(quint16(brightness));
            ++count;
        }
    }
    return count;
}
