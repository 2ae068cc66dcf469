/*
 * Blocks on a modal dialog, then reads its selection; an ID below 1 counts as no choice.
 */
#include "ItemChoice.h"

#include "CIDEChooser.h"

#include <memory>

std::optional<int> chooseItemDefinition(QWidget* parent, CGameData* data)
{
    const auto chooser = std::make_unique<CIDEChooser>(parent, data);
    if (chooser->exec() != QDialog::Accepted || chooser->selectedID < 1)
        return std::nullopt;
    return chooser->selectedID;
}
