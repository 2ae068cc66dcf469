#pragma once
#include "editor/models/CDFF.h"
#include "CIDE2DFX.h"

#include <QString>
#include <QStringList>
#include <QVector>

class CTXD;

// Item-definition flag bits. The file keeps the word as read; only the map view reads bits.
enum IDEFlag : qint32 {
    IDEFlagWetEffect = 1 << 0,
    IDEFlagTobjNight = 1 << 1,
    IDEFlagAlpha1 = 1 << 2,
    IDEFlagAlpha2 = 1 << 3,
    IDEFlagTobjDay = 1 << 4,
    IDEFlagInterior = 1 << 5,
    IDEFlagNoShadowCulling = 1 << 6,
    IDEFlagNoSurfaceCulling = 1 << 7,
    IDEFlagNoDrawDistance = 1 << 8,
    IDEFlagBreakableWindow1 = 1 << 9,
    IDEFlagBreakableWindow2 = 1 << 10,
};

constexpr int kIDEFlagCount = 11;

// The definition editor's label for flag bit `bit` (0 to 10); empty for other bits.
QString ideFlagLabel(int bit);

// One item definition, a plain record held by value in its file's list.
struct CIDEObject
{
    CTXD* textures = nullptr;
    CDFF model;
    const QVector<CIDE2DFX>* lights = nullptr; // the owning file's lights
    quint8 meshCount = 1;
    qint32 flags = 0;
    qint32 objectID = 0;
    quint8 timeOn = 0;
    quint8 timeOff = 0;
    QString modelName;
    QString txdName;
    // Lines may carry decimals ("250.5"); the game reads them as single-precision numbers.
    float drawDistance = 299;
    // The first two games: a mesh count of 2 or 3 carries that many draw distances before the
    // flags; these are the second and third (drawDistance is the first).
    QList<float> extraDrawDistances;
    quint8 loaded = 0;
    quint8 showTextures = 1;
    quint8 showAlpha = 1;
    qint32 collisionIndex = -1;
    // Fields behind the last column the layout reads; written back after the line so a
    // save does not drop them.
    QStringList extraFields;
    // Where the reader found the definition: its section (0 none, 1 objs, 2 tobj) and its place
    // among that section's definitions, so that the other lines of the section keep their place.
    quint8 readSection = 0;
    qint32 readRank = -1;
    // The line it was read from; a save writes it back unchanged while the definition gives
    // the same line.
    QString readLine;

    // How many draw distances its line carries: the mesh count when it is 2 or 3, else 1.
    int drawDistanceCount() const { return meshCount == 2 || meshCount == 3 ? meshCount : 1; }

    // Time-controlled definitions belong to the tobj section.
    bool isTimeControlled() const { return timeOn != 0 || timeOff != 0; }

    // Loads the TXD and model and compiles it (only recompiles when loaded); `loaded` tells
    // whether that worked. Both need the caller's GL context current.
    bool loadModel(quint16 brightness);
    bool unloadModel();
    // The lights of the owning file with this definition's object ID.
    bool draw2DFX(unsigned int texture, int hour) const;
};
