/*
 * Turns the bytes of a DFF model into a CDFFClump and keeps it for drawing. loadFromFile() and
 * loadFromIMG() only fetch the bytes; CDFF::read() passes them to a ClumpReader, which walks the
 * chunks in file order: clump, frame list, geometry list, then for each geometry its struct,
 * materials, bin mesh and optional extensions. The steps share one read position, so each must
 * leave it where the next begins. A failed check returns false up the whole chain, and CDFF takes
 * over the new clump only after a complete read.
 */
#include "CDFF.h"

#include "editor/archive/CIMGList.h"
#include "editor/platform/ByteReader.h"
#include "editor/platform/SafeFile.h"

#include <GL/gl.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>

namespace {

constexpr std::size_t kHeaderSize = 12;
constexpr std::uint32_t kMaxTextures = 6;

struct Header {
    std::uint32_t type = 0;
    std::uint32_t size = 0;
    std::uint32_t libraryId = 0;
    std::size_t data = 0; // position just after the header

    std::size_t end() const { return data + size; }
    std::uint32_t version() const { return libraryId >> 16; }
};

// Walks one clump over a bounded view. Every chunk must lie inside the chunk that holds it;
// counts are checked against the bytes left before anything is allocated.
class ClumpReader {
public:
    explicit ClumpReader(const QByteArray& bytes)
        : m_in(bytes.constData(), std::size_t(bytes.size()))
    {
    }

    bool read(CDFFClump& clump);

private:
    bool header(Header& h, std::size_t limit);
    bool inside(const Header& h, std::size_t limit);
    bool seek(std::size_t pos, std::size_t limit);
    bool damaged(const char* why);
    bool readGeometry(CDFFGeometry& g, std::size_t limit, bool oldLayout);
    bool readMaterials(CDFFGeometry& g, std::size_t limit);
    bool readMaterial(CDFFMaterial& m, std::uint32_t k, std::size_t limit);
    bool readName(char (&field)[50], std::size_t limit);
    bool readBinMesh(CDFFGeometry& g, std::size_t limit);
    bool readExtensions(CDFFGeometry& g, std::size_t limit);
    bool readEffects(CDFFGeometry& g, const Header& y);
    bool checkIndices(const CDFFGeometry& g);

    ByteReader m_in;
    // Type of the last header read at any depth; readMaterials() tests it once its list is done.
    std::uint32_t m_lastType = 0;
};

bool ClumpReader::damaged(const char* why)
{
    std::fprintf(stderr, "Damaged model: %s\n", why);
    return false;
}

// Leaves the position on the chunk's data. The size is not judged here, so call inside() before
// relying on end(). Testing pos() > limit first keeps the unsigned subtraction from wrapping.
bool ClumpReader::header(Header& h, std::size_t limit)
{
    if (m_in.pos() > limit || limit - m_in.pos() < kHeaderSize)
        return damaged("chunk header past the end of its data");
    m_in.readU32(h.type);
    m_in.readU32(h.size);
    m_in.readU32(h.libraryId);
    h.data = m_in.pos();
    m_lastType = h.type;
    return true;
}

bool ClumpReader::inside(const Header& h, std::size_t limit)
{
    // Written as a subtraction because data + size could wrap where size_t has 32 bits. With data
    // 40 and limit 100, a size of 60 passes and 61 fails.
    if (h.data > limit || h.size > limit - h.data)
        return damaged("chunk larger than the data that holds it");
    return true;
}

bool ClumpReader::seek(std::size_t pos, std::size_t limit)
{
    if (pos > limit || !m_in.seek(pos))
        return damaged("position past the end of its chunk");
    return true;
}

bool ClumpReader::read(CDFFClump& clump)
{
    const std::size_t fileEnd = m_in.size();
    Header h;
    if (!header(h, fileEnd))
        return false;
    if (h.type == dffsection::Leading) {
        if (!inside(h, fileEnd) || !seek(h.end(), fileEnd) || !header(h, fileEnd))
            return false;
    }
    if (h.type != dffsection::Clump) {
        std::fprintf(stderr, "rwClump not found\n");
        std::fprintf(stderr, "Section Type %u\n", h.type);
        return false;
    }
    if (!inside(h, fileEnd))
        return false;
    const std::size_t clumpEnd = h.end();

    Header s1;
    if (!header(s1, clumpEnd) || !inside(s1, clumpEnd))
        return false;
    if (s1.size < 4)
        return damaged("clump struct too small");
    m_in.readU32(clump.atomicCount);
    // The clump's version decides the layout for all its geometries: 0x1003 is 4099 and counts as
    // old, 0x1803 is 6147 and does not.
    const bool oldLayout = s1.version() < 5501;
    if (!seek(s1.end(), clumpEnd))
        return false;

    Header h2;
    if (!header(h2, clumpEnd))
        return false;
    if (h2.type != dffsection::FrameList) {
        std::fprintf(stderr, "rwFramelist not found\n");
        return false;
    }
    // The frames are not kept; their size only serves to reach the geometry list.
    if (!inside(h2, clumpEnd) || !seek(h2.end(), clumpEnd))
        return false;

    Header h3;
    if (!header(h3, clumpEnd))
        return false;
    if (h3.type != dffsection::GeometryList) {
        std::fprintf(stderr, "Geometry List Not Found\n");
        return false;
    }
    if (!inside(h3, clumpEnd))
        return false;
    const std::size_t listEnd = h3.end();

    Header ls;
    if (!header(ls, listEnd) || !m_in.readU32(clump.geometryCount) || m_in.pos() > listEnd)
        return damaged("geometry list truncated");
    if (clump.geometryCount == 0)
        return true;
    // Each geometry needs at least its two headers and its 16-byte counts.
    if (clump.geometryCount > (listEnd - m_in.pos()) / (2 * kHeaderSize + 16))
        return damaged("more geometries than the data can hold");
    // Resized only after the bound above, so a huge count cannot force a huge allocation: 100
    // bytes left allow at most 100 / 40 = 2 geometries.
    clump.geometries.resize(clump.geometryCount);

    for (CDFFGeometry& g : clump.geometries) {
        Header gh;
        if (!header(gh, listEnd) || !inside(gh, listEnd))
            return false;
        if (!readGeometry(g, gh.end(), oldLayout) || !seek(gh.end(), listEnd))
            return false;
    }
    return true;
}

// Normals of a geometry that stores none: the mean of the unit normals of the faces at each vertex.
void computeNormals(CDFFGeometry& g)
{
    // The loops below index without tests; readGeometry() has already filled the vertices and
    // checked the corners.
    g.normals.assign(g.vertexCount, {0, 0, 0});
    std::vector<std::uint32_t> faces(g.vertexCount, 0);
    auto unit = [](std::array<float, 3> v) {
        float len = std::sqrt(v[0] * v[0] + v[1] * v[1] + v[2] * v[2]);
        // A zero vector stays zero instead of being divided by zero, so a degenerate face adds
        // nothing but still counts in the mean.
        if (len == 0)
            len = 1;
        return std::array<float, 3>{v[0] / len, v[1] / len, v[2] / len};
    };
    for (const auto& t : g.triangles) {
        const auto& a = g.vertices[t[0]];
        const auto& b = g.vertices[t[1]];
        const auto& c = g.vertices[t[3]];
        auto d1 = unit({a[0] - b[0], a[1] - b[1], a[2] - b[2]});
        auto d2 = unit({c[0] - b[0], c[1] - b[1], c[2] - b[2]});
        // Cross product of the edges from b to a and from b to c: a (1,0,0), b (0,0,0), c (0,1,0)
        // give (0,0,1). Swapping a and c would flip the normal.
        auto n = unit({d1[1] * d2[2] - d1[2] * d2[1], d1[2] * d2[0] - d1[0] * d2[2], d1[0] * d2[1] - d1[1] * d2[0]});
        for (int corner : {0, 1, 3}) {
            auto& out = g.normals[t[corner]];
            out[0] += n[0];
            out[1] += n[1];
            out[2] += n[2];
            ++faces[t[corner]];
        }
    }
    // The mean is not scaled back to unit length: faces (0,0,1) and (1,0,0) give (0.5,0,0.5). A
    // vertex in no face keeps a zero normal.
    for (std::size_t i = 0; i < g.normals.size(); ++i) {
        if (faces[i] > 0) {
            for (float& c : g.normals[i])
                c /= float(faces[i]);
        }
    }
}

bool ClumpReader::readGeometry(CDFFGeometry& g, std::size_t limit, bool oldLayout)
{
    Header gs;
    if (!header(gs, limit) || !inside(gs, limit))
        return false;
    ByteReader s;
    // The struct gets its own bounded reader, so its counts cannot pull in bytes of the next
    // chunk. The seek to gs.end() below then places m_in.
    m_in.subReader(gs.size, s);
    s.readU32(g.flags);
    s.readU32(g.triangleCount);
    s.readU32(g.vertexCount);
    s.readU32(g.morphTargetCount);
    if (s.failed())
        return damaged("geometry struct truncated");
    // These three floats are read for a struct version of 0x0C02 but not for 0x1003. A wrong
    // choice would shift every later field by 12 bytes.
    if (oldLayout && gs.version() != 0x1003) {
        s.readF32(g.ambient);
        s.readF32(g.specular);
        s.readF32(g.diffuse);
    }
    const std::uint64_t v = g.vertexCount;
    // Bytes the arrays take, in 64 bits so that large counts cannot wrap; the fixed 24 are the
    // sphere and the two presence fields. With all three flags, 3 vertices and 1 triangle: 12 + 24
    // + 8 + 24 + 36 + 36 = 140.
    const std::uint64_t need = (g.flags & kDFFPrelit ? v * 4 : 0) + (g.flags & kDFFTextured ? v * 8 : 0)
                               + std::uint64_t(g.triangleCount) * 8 + 24 + v * 12
                               + (g.flags & kDFFNormals ? v * 12 : 0);
    if (s.failed() || need > s.remaining())
        return damaged("geometry struct shorter than its counts say");

    // Both get one entry per vertex even without their flag, left at zero, so a valid vertex index
    // fits them too.
    g.prelit.resize(v);
    g.uvs.resize(v);
    if (g.flags & kDFFPrelit)
        s.readBytes(g.prelit.data(), v * 4);
    if (g.flags & kDFFTextured) {
        for (auto& uv : g.uvs) {
            s.readF32(uv[0]);
            s.readF32(uv[1]);
        }
    }
    g.triangles.resize(g.triangleCount);
    for (auto& t : g.triangles) {
        for (auto& x : t)
            s.readU16(x);
        // Only the corners can be checked now; the material in t[2] waits for checkIndices(), as
        // the materials are not read yet.
        if (t[0] >= v || t[1] >= v || t[3] >= v)
            return damaged("triangle refers to a missing vertex");
    }
    for (float& f : g.sphere)
        s.readF32(f);
    s.readU32(g.hasPositions);
    s.readU32(g.hasNormals);
    g.vertices.resize(v);
    for (auto& p : g.vertices)
        for (float& c : p)
            s.readF32(c);
    if (g.flags & kDFFNormals) {
        g.normals.resize(v);
        for (auto& n : g.normals)
            for (float& c : n)
                s.readF32(c);
    } else {
        computeNormals(g);
    }
    // One set of positions and normals is read whatever morphTargetCount says; the seek passes
    // over the rest of the struct.
    if (!seek(gs.end(), limit))
        return false;
    return readMaterials(g, limit) && readBinMesh(g, limit) && checkIndices(g) && readExtensions(g, limit);
}

bool ClumpReader::readMaterials(CDFFGeometry& g, std::size_t limit)
{
    Header m;
    if (!header(m, limit))
        return false;
    if (m.type != dffsection::MaterialList) {
        std::fprintf(stderr, "MaterialList Not Found\n%u\n", m.type);
        return false;
    }
    if (!inside(m, limit))
        return false;
    const std::size_t listEnd = m.end();
    Header ms;
    if (!header(ms, listEnd) || !inside(ms, listEnd))
        return false;
    if (ms.size < 4)
        return damaged("material list struct too small");
    m_in.readU32(g.materialCount);
    if (!seek(ms.end(), listEnd))
        return false;
    // A material is at least its header and its struct header with 28 bytes.
    if (g.materialCount > (listEnd - m_in.pos()) / (2 * kHeaderSize + 28))
        return damaged("more materials than the data can hold");
    g.materials.resize(g.materialCount);
    for (std::uint32_t k = 0; k < g.materialCount; ++k) {
        if (!readMaterial(g.materials[k], k, listEnd))
            return false;
    }
    if (!seek(listEnd, limit))
        return false;
    // If the last header read in the list had type 0, one more header is consumed before the bin
    // mesh.
    if (m_lastType == 0) {
        Header dropped;
        if (!header(dropped, limit))
            return false;
    }
    return true;
}

bool ClumpReader::readMaterial(CDFFMaterial& mat, std::uint32_t k, std::size_t limit)
{
    Header mk;
    if (!header(mk, limit))
        return false;
    if (mk.type != dffsection::Material) {
        std::fprintf(stderr, "Invalid Section Found %u\n", mk.type);
        if (!header(mk, limit))
            return false;
    }
    if (!inside(mk, limit))
        return false;
    const std::size_t end = mk.end();
    Header st;
    if (!header(st, end) || !inside(st, end))
        return false;
    if (st.size < 28)
        return damaged("material struct too small");
    m_in.readU32(mat.flags);
    m_in.readBytes(&mat.colour, 4);
    m_in.readU32(mat.reserved);
    m_in.readU32(mat.textureCount);
    m_in.readF32(mat.ambient);
    m_in.readF32(mat.specular);
    m_in.readF32(mat.diffuse);
    const std::uint32_t count = mat.textures16();
    if (count > kMaxTextures) {
        std::fprintf(stderr, "Size Of %d\n", 32);
        std::fprintf(stdout, "Number of Textures in Material %u %u\n", k, mat.textureCount);
        return false;
    }
    if (count > 0) {
        // The count is the low half of textureCount, so 0x00010001 means one. Every entry is
        // created, but only one texture chunk is read, into entry 0; the others keep empty names.
        mat.textures.resize(count);
        if (!seek(st.end(), end))
            return false;
        Header t;
        if (!header(t, end) || !inside(t, end))
            return false;
        Header ts;
        if (!header(ts, t.end()) || !inside(ts, t.end()) || !seek(ts.end(), t.end()))
            return false;
        // Name and mask are consecutive chunks, so the name must be read first.
        if (!readName(mat.textures[0].name, t.end()) || !readName(mat.textures[0].mask, t.end()))
            return false;
    }
    return seek(end, limit);
}

bool ClumpReader::readName(char (&field)[50], std::size_t limit)
{
    Header h;
    if (!header(h, limit) || !inside(h, limit))
        return false;
    if (h.size > sizeof field)
        return damaged("texture name longer than 50 bytes");
    // A name may fill all 50 bytes, and the terminator then replaces its last one. After a shorter
    // name the field keeps its initial zeros.
    m_in.readBytes(field, h.size);
    field[sizeof field - 1] = '\0';
    return true;
}

bool ClumpReader::readBinMesh(CDFFGeometry& g, std::size_t limit)
{
    Header ext;
    if (!header(ext, limit) || !inside(ext, limit))
        return false;
    Header b;
    if (!header(b, ext.end()))
        return false;
    // The bin mesh must come first in the extension; a geometry without it fails the whole read.
    if (b.type != dffsection::BinMesh || !inside(b, ext.end()))
        return false;
    const std::size_t end = b.end();
    CDFFBinMesh& mesh = g.binMesh;
    if (!m_in.readU32(mesh.splitFormat) || !m_in.readU32(mesh.splitCount) || !m_in.readU32(mesh.totalIndexCount)
        || m_in.pos() > end)
        return damaged("bin mesh truncated");
    if (mesh.splitCount > (end - m_in.pos()) / 8)
        return damaged("more splits than the bin mesh can hold");
    mesh.splits.resize(mesh.splitCount);
    for (CDFFSplit& split : mesh.splits) {
        // The count check above allows for split headers only, and indices use up bytes too. With
        // 28 bytes left 3 splits pass it, but a first split of 3 indices takes 20, the second
        // header 8, and the third fails here.
        if (end - m_in.pos() < 8)
            return damaged("bin mesh truncated");
        m_in.readU32(split.indexCount);
        m_in.readU32(split.material);
        if (split.indexCount > (end - m_in.pos()) / 4)
            return damaged("split longer than the bin mesh");
        split.indices.resize(split.indexCount);
        for (std::uint32_t& i : split.indices)
            m_in.readU32(i);
    }
    return true;
}

// Drawing trusts what the reader kept: every index it will follow is checked here.
bool ClumpReader::checkIndices(const CDFFGeometry& g)
{
    for (const auto& t : g.triangles) {
        if (t[2] >= g.materialCount)
            return damaged("triangle refers to a missing material");
    }
    for (const CDFFSplit& split : g.binMesh.splits) {
        if (split.material >= g.materialCount)
            return damaged("split refers to a missing material");
        for (std::uint32_t i : split.indices) {
            if (i >= g.vertexCount)
                return damaged("split refers to a missing vertex");
        }
    }
    return true;
}

bool ClumpReader::readExtensions(CDFFGeometry& g, std::size_t limit)
{
    g.extensionFlags = 0;
    // The optional chunks after the bin mesh: a missing header simply means there are none.
    auto optional = [&](Header& h) { return limit >= m_in.pos() && limit - m_in.pos() >= kHeaderSize && header(h, limit); };
    Header x;
    if (!optional(x))
        return true;
    // One chunk of another type may stand before the night colours and is stepped over.
    if (x.type != dffsection::NightColours) {
        if (!inside(x, limit) || !seek(x.end(), limit))
            return false;
        if (!optional(x))
            return true;
    }
    if (x.type == dffsection::NightColours) {
        if (!inside(x, limit))
            return false;
        // A 4-byte field comes before the colours: for 3 vertices a size of 16 gives 3 and is
        // enough, 15 gives 2 and is not. Testing for less than 4 first keeps the subtraction from
        // wrapping.
        if (x.size < 4 || (x.size - 4) / 4 < g.vertexCount) {
            // The model is whole without them: only the night colours go.
            std::fputs("Night colours fewer than vertices: left out\n", stderr);
            if (!seek(x.end(), limit))
                return false;
        } else {
            std::uint32_t dropped;
            m_in.readU32(dropped);
            g.nightColours.resize(g.vertexCount);
            m_in.readBytes(g.nightColours.data(), std::size_t(g.vertexCount) * 4);
            g.extensionFlags = 1;
        }
    }
    Header y;
    if (!optional(y))
        return true;
    if (y.type == dffsection::TwoDFX) {
        if (!inside(y, limit))
            return false;
        g.extensionFlags = g.extensionFlags == 1 ? 3 : 2;
        return readEffects(g, y);
    }
    return true;
}

bool ClumpReader::readEffects(CDFFGeometry& g, const Header& y)
{
    const std::size_t end = y.end();
    if (!m_in.readU32(g.effectCount) || m_in.pos() > end)
        return damaged("2DFX chunk truncated");
    if (g.effectCount > (end - m_in.pos()) / 20)
        return damaged("more 2DFX entries than the chunk can hold");
    g.effects.resize(g.effectCount);
    for (CDFF2DFX& fx : g.effects) {
        const std::size_t entry = m_in.pos();
        if (end - entry < 20)
            return damaged("2DFX entry truncated");
        std::uint32_t type = 0, dataSize = 0;
        m_in.skip(12);
        m_in.readU32(type);
        m_in.readU32(dataSize);
        const std::size_t q = m_in.pos();
        if (type == 0) {
            // A light is the 100 bytes from its header on; a short last entry keeps zeros.
            m_in.seek(entry);
            // The copy does not look at dataSize: below 80 it also takes bytes of the following
            // entry. The seek at the end of the loop counts from q, so the next entry is still
            // found.
            m_in.readBytes(fx.bytes.data(), std::min<std::size_t>(fx.bytes.size(), end - entry));
        } else {
            // Other types keep their place in the list but none of their data. Their bytes stay
            // zero, so type() returns 0 for them too and cannot tell them from a light.
            fx.setFarClip(0);
        }
        if (dataSize > end - q)
            return damaged("2DFX entry longer than its chunk");
        m_in.seek(q + dataSize);
    }
    return true;
}

} // namespace

float CDFF2DFX::f32(int at) const
{
    // Copied in the host's byte order, whereas u32() puts the low byte first on any host. `at`
    // must not exceed 96, or the copy leaves the array.
    float v;
    std::memcpy(&v, bytes.data() + at, 4);
    return v;
}

std::uint32_t CDFF2DFX::u32(int at) const
{
    return std::uint32_t(bytes[at]) | std::uint32_t(bytes[at + 1]) << 8 | std::uint32_t(bytes[at + 2]) << 16
           | std::uint32_t(bytes[at + 3]) << 24;
}

void CDFF2DFX::setFarClip(float v)
{
    std::memcpy(bytes.data() + 24, &v, 4);
}

CDFF::CDFF() = default;

CDFF::CDFF(const QString& gameFolder, CTXD* textures, CIMGList* archives)
    : textures(textures), archives(archives), gameFolder(gameFolder)
{
}

// Drops this object's share of the clump but not the display lists; deleteLists() frees those and
// needs a current GL context.
CDFF::~CDFF() = default;

bool CDFF::loadFromFile(const QString& path)
{
    QByteArray bytes;
    if (!platform::readWholeFile(path, bytes)) {
        std::fputs("Cannot Open File\n", stderr);
        return false;
    }
    return read(bytes, 0);
}

bool CDFF::loadFromIMG(const QString& name)
{
    QByteArray bytes;
    if (!archives || !archives->readFile(name, bytes)) {
        std::fprintf(stderr, "File not found %s\n", name.toLocal8Bit().constData());
        return false;
    }
    return read(bytes, 0);
}

bool CDFF::read(const QByteArray& bytes, int start)
{
    startPosition = start;
    // Reading into a fresh clump leaves the previous one in place on failure, and copies that
    // share the old one see no change.
    auto data = std::make_shared<CDFFClump>();
    if (!ClumpReader(bytes).read(*data))
        return false;
    // An empty clump counts as success but does not set `loaded`, and the extents are left alone.
    if (data->geometryCount == 0) {
        clump = std::move(data);
        return true;
    }
    float lo[3] = {1, 1, 1}, hi[3] = {1, 1, 1};
    for (const auto& p : data->geometries[0].vertices) {
        for (int a = 0; a < 3; ++a) {
            lo[a] = std::min(lo[a], p[a]);
            hi[a] = std::max(hi[a], p[a]);
        }
    }
    // Smallest minus largest, so an extent is zero or negative: x from -2 to 3 gives -5. Only
    // geometry 0 is measured.
    extentX = lo[0] - hi[0];
    extentY = lo[1] - hi[1];
    extentZ = lo[2] - hi[2];
    clump = std::move(data);
    loaded = true;
    return true;
}

void CDFF::unload()
{
    if (!clump || !loaded)
        return;
    // Other copies of this model keep the clump alive through their own share.
    clump.reset();
    if (!immediate)
        deleteLists();
    loaded = false;
}

void CDFF::deleteLists()
{
    // glDeleteLists ignores a number that names no list, so a list that was never compiled, still
    // 0, does no harm.
    glDeleteLists(geometryList, 1);
    glDeleteLists(effectList, 1);
}

int CDFF::geometryCount() const
{
    return clump ? int(clump->geometries.size()) : 0;
}

const CDFFGeometry* CDFF::geometry(int index) const
{
    if (index < 0 || index >= geometryCount())
        return nullptr;
    // The pointer lasts only as long as the clump: do not keep it across unload() or another
    // read().
    return &clump->geometries[std::size_t(index)];
}
