#pragma once
#include <QString>

class CIMGList;
class CTXD;

// A definition's model. Only what it is built with so far: the model reader replaces this
// with the real one, keeping both constructors.
class CDFF
{
public:
    CDFF() = default;
    CDFF(const QString& gameFolder, CTXD* textures, CIMGList* archives)
        : gameFolder(gameFolder), textures(textures), archives(archives)
    {
    }

    QString gameFolder;
    CTXD* textures = nullptr;
    CIMGList* archives = nullptr;
};
