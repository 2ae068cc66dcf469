#pragma once
#include <optional>

class CGameData;
class QWidget;

// Runs the item chooser modally and gives the object ID picked, or nothing when the user
// cancelled or accepted without a choice.
std::optional<int> chooseItemDefinition(QWidget* parent, CGameData* data);
