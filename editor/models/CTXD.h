#pragma once
#include <QString>

class CIMGList;

// The installation's shared texture store. Empty until the texture reader lands and replaces
// this with the real store, keeping the constructor.
class CTXD
{
public:
    CTXD(const QString& gameFolder, CIMGList* archives) : gameFolder(gameFolder), archives(archives) {}

    QString gameFolder;
    CIMGList* archives;
};
