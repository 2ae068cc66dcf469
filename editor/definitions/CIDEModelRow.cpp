/*
 * Copies the listed fields out of a definition, so a row keeps its values until it is built again.
 */
#include "CIDEModelRow.h"

#include "editor/data/CIDEObject.h"

CIDEModelRow CIDEModelRow::fromDefinition(const CIDEObject& definition)
{
    CIDEModelRow row;
    row.id = definition.objectID;
    row.modelName = definition.modelName;
    row.textureName = definition.txdName;
    row.timeOn = definition.timeOn;
    row.timeOff = definition.timeOff;
    return row;
}
