#pragma once
#include "TVector3f.h"

#include <QList>
#include <QString>

#include <cstddef>
#include <cstdint>
#include <vector>

class CIMGList;

// Section records. Spheres share one record type; the two file versions only order the fields
// differently on disk.
struct CCOLSphere {
    float radius = 0;
    TVector3f centre;
    std::uint8_t surface[4] = {}; // surface[0] is the material id, the key of the drawing colours
};

struct CCOLBox {
    TVector3f min;
    TVector3f max;
    std::uint8_t surface[4] = {};
};

struct CCOLFace {
    std::uint32_t a = 0, b = 0, c = 0;
    std::uint8_t surface[4] = {};
};

struct CCOL3Face {
    std::uint16_t a = 0, b = 0, c = 0;
    std::uint8_t material = 0;
    std::uint8_t unused = 0;
};

// Stored in units of 1/128; used as whole numbers (integer division, toward zero).
struct CCOL3Vertex {
    std::int16_t x = 0, y = 0, z = 0;
    TVector3f toVector() const { return {float(x / 128), float(y / 128), float(z / 128)}; }
};

struct CCOLLHeader {
    char tag[4] = {};
    std::uint32_t size = 0;
    char name[22] = {};
    std::uint16_t modelId = 0;
    float radius = 0;
    TVector3f centre;
    TVector3f boxMin;
    TVector3f boxMax;
};

struct CCOL3Header {
    char tag[4] = {};
    std::uint32_t size = 0;
    char name[22] = {};
    std::uint16_t modelId = 0;
    TVector3f boxMin;
    TVector3f boxMax;
    TVector3f centre;
    float radius = 0;
    std::uint16_t sphereCount = 0;
    std::uint16_t boxCount = 0;
    std::uint32_t faceCount = 0;
    std::uint32_t unused1 = 0;
    std::uint32_t sphereOffset = 0;
    std::uint32_t boxOffset = 0;
    std::uint32_t unused2 = 0;
    std::uint32_t vertexOffset = 0;
    std::uint32_t faceOffset = 0;
    std::uint32_t unused3 = 0;
    std::uint32_t shadowFaceCount = 0;
    std::uint32_t shadowVertexOffset = 0;
    std::uint32_t shadowFaceOffset = 0;
};

// One version-1 ("COLL") model.
struct CCOLLModel {
    QString fileName;
    CCOLLHeader header;
    std::uint32_t sphereCount = 0;
    std::vector<CCOLSphere> spheres;
    std::uint32_t lineCount = 0;
    std::uint32_t boxCount = 0;
    std::vector<CCOLBox> boxes;
    std::uint32_t vertexCount = 0;
    std::vector<TVector3f> vertices;
    std::uint32_t faceCount = 0; // 0 when a face refers to a missing vertex
    std::vector<CCOLFace> faces;
    std::uint32_t displayList = 0;
    std::vector<TVector3f> normals;
    std::uint8_t compiled = 0;

    QString name() const;

    // Drawing needs the caller's current GL context.
    void draw(bool boxes, bool spheres, bool mesh) const;
    // Records boxes, spheres and mesh into the model's display list, once per model.
    void compile();
    void drawMap() const;
    void drawBounds() const;
};

// One version-3 ("COL3") model.
struct CCOL3Model {
    QString fileName;
    std::int32_t vertexCount = 0;
    std::int32_t shadowVertexCount = 0;
    CCOL3Header header;
    std::vector<CCOLSphere> spheres;
    std::vector<CCOLBox> boxes;
    std::vector<CCOL3Vertex> vertices;
    std::vector<TVector3f> normals;
    std::vector<CCOL3Face> faces;
    std::vector<CCOL3Vertex> shadowVertices;
    std::vector<CCOL3Face> shadowFaces;
    std::uint32_t displayList = 0;
    std::uint8_t compiled = 0;

    QString name() const;

    void draw(bool boxes, bool spheres, bool mesh, bool shadowMesh) const;
    void compile();
    void drawMap() const;
    void drawBounds() const;
};

// Strings, vectors and plain numbers move by memcpy: the store's lists grow to tens of thousands
// of models without moving each one member by member.
Q_DECLARE_TYPEINFO(CCOLLModel, Q_RELOCATABLE_TYPE);
Q_DECLARE_TYPEINFO(CCOL3Model, Q_RELOCATABLE_TYPE);

// The installation's collision store: every model of every collision file, in two lists by
// record version, found by model name.
class CCOL {
public:
    explicit CCOL(CIMGList* archives);

    bool loadFromFile(const QString& path);
    bool loadFromIMG(const QString& name);

    // Appends the models of the records in `data` (a whole file or one archive entry). Reads
    // nothing outside `data`; a record that does not fit its own size is reported and skipped.
    bool read(const std::uint8_t* data, std::size_t size);

    int findCOLL(const QString& name) const;
    int findCOL3(const QString& name) const;

    CIMGList* archives = nullptr;
    QList<CCOLLModel> models1;
    QList<CCOL3Model> models3;
    QString currentFileName;
};
