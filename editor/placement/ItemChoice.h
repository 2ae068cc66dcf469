#pragma once
#include <optional>

class CGameData;
class QWidget;

// Runs the item chooser modally and gives the object ID picked, or nothing when the user
// cancelled. The chooser window is not part of the editor yet: until it is, there is no choice.
std::optional<int> chooseItemDefinition(QWidget* parent, CGameData* data);
