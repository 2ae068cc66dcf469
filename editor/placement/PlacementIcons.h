#pragma once
class QIcon;

// The placement lists' icons, loaded from the resources once per run and shared by every list.
namespace placementicons {
const QIcon& folder();
const QIcon& changedFolder();
const QIcon& placement();
// Registers the placement panel's images; safe to call more than once.
void registerImages();
}
