#pragma once
#include <QString>

struct CIDEObject;

// One row of a definition list: the few fields of a definition that the lists show or sort by.
struct CIDEModelRow
{
    qint32 id = 0;
    QString modelName;
    QString textureName;
    qint32 timeOn = 0;
    qint32 timeOff = 0;

    static CIDEModelRow fromDefinition(const CIDEObject& definition);
};
