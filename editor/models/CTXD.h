#pragma once
#include <QByteArray>
#include <QString>
#include <QVector>

#include <GL/gl.h>

class CIMGList;

// The OpenGL textures of any number of texture dictionaries, with each texture's properties.
// The per-texture arrays always have the same length; index i of each describes texture i.
// Textures are found by name (trimmed, lower-cased, first match) by the store's users.
// Every call needs the caller's GL context current; the store never makes one current.
class CTXD {
public:
    CTXD(const QString& gameFolder, CIMGList* archives);
    CTXD(const CTXD&) = delete;
    CTXD& operator=(const CTXD&) = delete;

    // Loads a dictionary once per name: "generic" and "particle.txd" from the game folder,
    // anything else from the archives.
    bool loadTXD(const QString& name);
    bool loadFromIMG(const QString& entryName);
    bool loadFromFile(const QString& path);
    // Reads a dictionary from its bytes and uploads its textures, owned by `owner`. A damaged
    // texture is skipped with a message on standard error; false only when no dictionary
    // header could be read at all.
    bool read(const QByteArray& bytes, const QString& owner);

    bool hasExtension(const QString& name) const;
    bool addDefaultTexture();
    void unloadTXD(const QString& name);
    void removeTexture(const QString& name);
    void clear();

    QVector<QString> names;
    QVector<quint16> alphaFlags;
    QVector<QString> maskNames;
    QVector<QString> owners;
    QVector<quint16> widths;
    QVector<quint16> heights;
    QVector<quint16> compression;
    QVector<quint16> depths;
    QVector<quint16> mipCounts;
    QVector<GLuint> glNames;
    QVector<QString> loadedDictionaries;
    QString gameFolder;
    CIMGList* archives = nullptr;
    quint8 bgraAvailable = 0;
    quint8 s3tcAvailable = 0;

private:
    void append(const QString& name, quint16 alpha, const QString& mask, const QString& owner, quint16 width,
                quint16 height, quint16 compressionCode, quint16 depth, quint16 mips, GLuint glName);
    void removeAt(int index);
};
