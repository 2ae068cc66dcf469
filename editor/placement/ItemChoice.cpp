#include "ItemChoice.h"

std::optional<int> chooseItemDefinition(QWidget*, CGameData*)
{
    return std::nullopt;
}
