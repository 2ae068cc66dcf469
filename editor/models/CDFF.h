#pragma once
#include <QByteArray>
#include <QString>

#include <array>
#include <cstdint>
#include <memory>
#include <vector>

class CIMGList;
class CTXD;

// Section types of the chunk stream that the reader walks.
namespace dffsection {
constexpr std::uint32_t Struct = 0x01;
constexpr std::uint32_t String = 0x02;
constexpr std::uint32_t Extension = 0x03;
constexpr std::uint32_t Texture = 0x06;
constexpr std::uint32_t Material = 0x07;
constexpr std::uint32_t MaterialList = 0x08;
constexpr std::uint32_t FrameList = 0x0E;
constexpr std::uint32_t Clump = 0x10;
constexpr std::uint32_t GeometryList = 0x1A;
constexpr std::uint32_t Geometry = 0x0F;
constexpr std::uint32_t Leading = 0x2B;
constexpr std::uint32_t BinMesh = 0x50E;
constexpr std::uint32_t TwoDFX = 0x253F2F8;
constexpr std::uint32_t NightColours = 0x253F2F9;
} // namespace dffsection

// Format flag bits of a geometry.
constexpr std::uint32_t kDFFTextured = 0x04;
constexpr std::uint32_t kDFFPrelit = 0x08;
constexpr std::uint32_t kDFFNormals = 0x10;

struct CDFFColour {
    std::uint8_t r = 0, g = 0, b = 0, a = 0;
};

struct CDFFTexture {
    char name[50] = {};
    char mask[50] = {};
};

struct CDFFMaterial {
    std::uint32_t flags = 0;
    CDFFColour colour;
    std::uint32_t reserved = 0;
    std::uint32_t textureCount = 0; // only the low 16 bits count
    float ambient = 0, specular = 0, diffuse = 0;
    std::vector<CDFFTexture> textures; // only the first is filled

    std::uint16_t textures16() const { return std::uint16_t(textureCount & 0xFFFF); }
};

struct CDFFSplit {
    std::uint32_t indexCount = 0;
    std::uint32_t material = 0;
    std::vector<std::uint32_t> indices;
};

struct CDFFBinMesh {
    std::uint32_t splitFormat = 0; // 0 triangle lists, anything else strips
    std::uint32_t splitCount = 0;
    std::uint32_t totalIndexCount = 0;
    std::vector<CDFFSplit> splits;
};

// One 2DFX entry: the file's 100 bytes, with the fields drawing reads.
struct CDFF2DFX {
    std::array<std::uint8_t, 100> bytes{};

    float x() const { return f32(0); }
    float y() const { return f32(4); }
    float z() const { return f32(8); }
    std::uint32_t type() const { return u32(12); }
    std::uint32_t dataSize() const { return u32(16); }
    CDFFColour colour() const { return {bytes[20], bytes[21], bytes[22], bytes[23]}; }
    float farClip() const { return f32(24); }
    float range() const { return f32(28); }
    float size() const { return f32(32); }
    float shadowSize() const { return f32(36); }
    std::uint8_t showMode() const { return bytes[40]; }
    void setFarClip(float v);

private:
    float f32(int at) const;
    std::uint32_t u32(int at) const;
};

struct CDFFGeometry {
    std::uint32_t flags = 0;
    std::uint32_t triangleCount = 0;
    std::uint32_t vertexCount = 0;
    std::uint32_t morphTargetCount = 0;
    float ambient = 0, specular = 0, diffuse = 0;
    std::vector<CDFFColour> prelit;           // vertexCount, filled with flag 0x08
    std::vector<std::array<float, 2>> uvs;    // vertexCount, filled with flag 0x04
    std::vector<std::array<std::uint16_t, 4>> triangles; // a, b, material, c
    float sphere[4] = {};
    std::uint32_t hasPositions = 0, hasNormals = 0;
    std::vector<std::array<float, 3>> vertices;
    std::vector<std::array<float, 3>> normals;
    std::uint32_t materialCount = 0;
    std::vector<CDFFMaterial> materials;
    CDFFBinMesh binMesh;
    std::uint32_t extensionFlags = 0; // 1 night colours, 2 2DFX, 3 both
    std::vector<CDFFColour> nightColours;
    std::uint32_t effectCount = 0;
    std::vector<CDFF2DFX> effects;

    bool hasNight() const { return extensionFlags == 1 || extensionFlags == 3; }
    bool has2DFX() const { return extensionFlags == 2 || extensionFlags == 3; }
};

struct CDFFClump {
    std::uint32_t atomicCount = 0;
    std::uint32_t geometryCount = 0;
    std::vector<CDFFGeometry> geometries;
};

// One model read from a DFF file: the geometries of its clump and the two display lists
// compiled from them. Reading works on the model's bytes alone; anything the file says is
// checked against them, so a damaged model fails with a message instead of being drawn.
class CDFF {
public:
    CDFF();
    CDFF(const QString& gameFolder, CTXD* textures, CIMGList* archives);
    ~CDFF();
    // Moves stay moves: every definition of an installation carries one.
    CDFF(const CDFF&) = default;
    CDFF& operator=(const CDFF&) = default;
    CDFF(CDFF&&) noexcept = default;
    CDFF& operator=(CDFF&&) noexcept = default;

    bool loadFromFile(const QString& path);
    // `name` with its ".dff" extension.
    bool loadFromIMG(const QString& name);
    // Reads one clump from `bytes`; `start` is where the model began in its file.
    bool read(const QByteArray& bytes, int start = 0);
    void unload();

    // Drawing, in the caller's GL context. Geometry numbers are 1-based, indices 0-based.
    bool draw(int geometryNumber, int brightness);
    bool compile(int geometryNumber, int brightness);
    void deleteLists();
    bool drawGeometry(int geometryIndex, int brightness);
    bool draw2DFX(int geometryIndex);
    bool drawSelected(int geometryNumber);

    int geometryCount() const;
    const CDFFGeometry* geometry(int index) const;

    std::uint32_t geometryList = 0;
    std::uint32_t effectList = 0;
    CTXD* textures = nullptr;
    CIMGList* archives = nullptr;
    std::int32_t startPosition = 0;
    // Shared so that definition records, which are copied by value, never free it twice.
    std::shared_ptr<CDFFClump> clump;
    QString gameFolder;
    bool loaded = false;
    QString txdName;
    float extentX = 0, extentY = 0, extentZ = 0;
    bool textured = true;
    bool alpha = true;
    bool immediate = true;

private:
    bool bindTexture(const char (&rawName)[50], bool withFallback);
    void bindMask(const char (&rawMask)[50]);
};
