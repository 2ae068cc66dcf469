/*
 * Parses collision files, whole or as archive entries, into two lists of models by record version.
 * Both loaders set currentFileName, fetch the bytes and hand them to read(), which walks the
 * records, gives each one a reader limited to its own bytes, and appends a model only when it
 * parsed completely. Version 1 is read straight through, while version 3 jumps by header offsets
 * and derives its vertex counts from its faces. Vertex normals are worked out during loading.
 * Loading appends, so a file loaded twice is stored twice.
 */
#include "CCOL.h"

#include "editor/archive/CIMGList.h"
#include "editor/platform/ByteReader.h"
#include "editor/platform/SafeFile.h"

#include <QFileInfo>

#include <algorithm>
#include <cstdio>
#include <cstring>

namespace {

// Sizes on disk, not sizeof the structs. Each array record size must equal the bytes its reader
// consumes, because readArray divides by it to decide whether a count can fit: a sphere takes 4 +
// 12 + 4 = 20 bytes.
constexpr std::size_t kRecordHead = 8;
constexpr std::size_t kHeader3 = 120;
constexpr std::size_t kSphereSize = 20;
constexpr std::size_t kBoxSize = 28;
constexpr std::size_t kFace1Size = 16;
constexpr std::size_t kFace3Size = 8;
constexpr std::size_t kVertex3Size = 6;

QString nameField(const char* field, std::size_t size)
{
    // A name that fills its field has no terminator, so the length search stops at the field's
    // size.
    return QString::fromLatin1(field, qsizetype(strnlen(field, size)));
}

QString fileNamePart(const QString& path)
{
    QString p = path;
    p.replace('\\', '/');
    // Without a separator lastIndexOf gives -1, so mid(0) keeps the whole name.
    return p.mid(p.lastIndexOf('/') + 1);
}

QString normalisedName(const QString& name)
{
    return name.trimmed().toLower();
}

// This and the readers below chain their fields in disk order. && runs left to right and stops at
// the first failed read, so reordering the terms would put bytes into the wrong fields.
bool readVector(ByteReader& r, TVector3f& v)
{
    return r.readF32(v.x) && r.readF32(v.y) && r.readF32(v.z);
}

bool readSphere1(ByteReader& r, CCOLSphere& s)
{
    return r.readF32(s.radius) && readVector(r, s.centre) && r.readBytes(s.surface, 4);
}

bool readSphere3(ByteReader& r, CCOLSphere& s)
{
    return readVector(r, s.centre) && r.readF32(s.radius) && r.readBytes(s.surface, 4);
}

bool readBox(ByteReader& r, CCOLBox& b)
{
    return readVector(r, b.min) && readVector(r, b.max) && r.readBytes(b.surface, 4);
}

bool readFace1(ByteReader& r, CCOLFace& f)
{
    return r.readU32(f.a) && r.readU32(f.b) && r.readU32(f.c) && r.readBytes(f.surface, 4);
}

bool readFace3(ByteReader& r, CCOL3Face& f)
{
    return r.readU16(f.a) && r.readU16(f.b) && r.readU16(f.c) && r.readU8(f.material) && r.readU8(f.unused);
}

bool readVertex3(ByteReader& r, CCOL3Vertex& v)
{
    return r.readI16(v.x) && r.readI16(v.y) && r.readI16(v.z);
}

// Reads `count` records of `recordSize` bytes. The count is checked against what remains
// before anything is allocated, so a hostile count cannot reserve memory.
template <typename T, typename ReadOne>
bool readArray(ByteReader& r, std::size_t count, std::size_t recordSize, std::vector<T>& out, ReadOne readOne)
{
    // Dividing avoids the overflow that count * recordSize could cause. With 50 bytes left and
    // 20-byte records, 2 fit and a count of 3 is refused.
    if (count > r.remaining() / recordSize)
        return false;
    out.resize(count);
    for (T& item : out) {
        if (!readOne(r, item))
            return false;
    }
    return true;
}

// The same at an offset inside the record (version 3 counts offsets from the byte after the tag).
template <typename T, typename ReadOne>
bool readArrayAt(const ByteReader& record, std::uint32_t offset, std::size_t count, std::size_t recordSize,
                 std::vector<T>& out, ReadOne readOne)
{
    // An empty section succeeds whatever its offset holds.
    if (count == 0) {
        out.clear();
        return true;
    }
    // Seeking on a copy leaves the caller's reader at the record start, so sections can be read in
    // any order. Offset 116 becomes byte 120, the first one after the version 3 header.
    ByteReader r = record;
    if (!r.seek(std::size_t(offset) + 4))
        return false;
    return readArray(r, count, recordSize, out, readOne);
}

// Plain average of the unit face normals around each vertex; not normalised again.
template <typename Face, typename VertexAt>
std::vector<TVector3f> vertexNormals(std::size_t vertexCount, const std::vector<Face>& faces, std::size_t faceCount,
                                     VertexAt vertexAt)
{
    // The face indices are not checked here: each must be below vertexCount. readModel1 ensures it
    // by testing the faces first, readModel3 by deriving the count from them.
    std::vector<TVector3f> normals(vertexCount);
    std::vector<std::uint32_t> uses(vertexCount, 0);
    for (std::size_t i = 0; i < faceCount; ++i) {
        const Face& f = faces[i];
        TVector3f e1, e2, n;
        vectorDirection(vertexAt(f.a), vertexAt(f.b), e1);
        vectorDirection(vertexAt(f.a), vertexAt(f.c), e2);
        vectorCross(e1, e2, n);
        vectorNormalise(n);
        for (std::uint32_t index : {std::uint32_t(f.a), std::uint32_t(f.b), std::uint32_t(f.c)}) {
            normals[index].x += n.x;
            normals[index].y += n.y;
            normals[index].z += n.z;
            ++uses[index];
        }
    }
    for (std::size_t i = 0; i < vertexCount; ++i) {
        // A vertex that no face uses is skipped, which avoids dividing by zero. Two faces with
        // normals (0,0,1) and (1,0,0) give their shared vertex (0.5,0,0.5), which is shorter than
        // one unit.
        if (uses[i] > 0) {
            normals[i].x /= float(uses[i]);
            normals[i].y /= float(uses[i]);
            normals[i].z /= float(uses[i]);
        }
    }
    return normals;
}

bool readHeader1(ByteReader& r, CCOLLHeader& h)
{
    return r.readBytes(h.tag, 4) && r.readU32(h.size) && r.readBytes(h.name, 22) && r.readU16(h.modelId)
           && r.readF32(h.radius) && readVector(r, h.centre) && readVector(r, h.boxMin) && readVector(r, h.boxMax);
}

bool readHeader3(ByteReader& r, CCOL3Header& h)
{
    return r.readBytes(h.tag, 4) && r.readU32(h.size) && r.readBytes(h.name, 22) && r.readU16(h.modelId)
           && readVector(r, h.boxMin) && readVector(r, h.boxMax) && readVector(r, h.centre) && r.readF32(h.radius)
           && r.readU16(h.sphereCount) && r.readU16(h.boxCount) && r.readU32(h.faceCount) && r.readU32(h.unused1)
           && r.readU32(h.sphereOffset) && r.readU32(h.boxOffset) && r.readU32(h.unused2)
           && r.readU32(h.vertexOffset) && r.readU32(h.faceOffset) && r.readU32(h.unused3)
           && r.readU32(h.shadowFaceCount) && r.readU32(h.shadowVertexOffset) && r.readU32(h.shadowFaceOffset);
}

bool readModel1(ByteReader record, CCOLLModel& m)
{
    ByteReader& r = record;
    // Version 1 has no offsets: a section starts where the one before it ended, so every count
    // must be read in this order, including the line count that nothing else here uses.
    if (!readHeader1(r, m.header) || !r.readU32(m.sphereCount)
        || !readArray(r, m.sphereCount, kSphereSize, m.spheres, readSphere1) || !r.readU32(m.lineCount)
        || !r.readU32(m.boxCount) || !readArray(r, m.boxCount, kBoxSize, m.boxes, readBox)
        || !r.readU32(m.vertexCount) || !readArray(r, m.vertexCount, 12, m.vertices, readVector)
        || !r.readU32(m.faceCount) || !readArray(r, m.faceCount, kFace1Size, m.faces, readFace1))
        return false;

    for (const CCOLFace& f : m.faces) {
        // Indices start at 0, so with 8 vertices an index of 8 is already out of range. One such
        // face switches off the whole mesh, but the model still loads with its boxes and spheres.
        if (f.a >= m.vertexCount || f.b >= m.vertexCount || f.c >= m.vertexCount) {
            m.faceCount = 0; // the faces stay, but nothing uses them
            break;
        }
    }
    if (m.vertexCount > 0 && m.faceCount > 0)
        m.normals = vertexNormals(m.vertexCount, m.faces, m.faceCount,
                                  [&](std::uint32_t i) -> const TVector3f& { return m.vertices[i]; });
    return true;
}

std::int32_t vertexCountOf(const std::vector<CCOL3Face>& faces)
{
    // Starting at -1 makes an empty list give 0. Faces (0,1,2) and (2,3,5) give 6. The result is
    // 32 bits wide because index 65535 needs a count of 65536.
    std::int32_t highest = -1;
    for (const CCOL3Face& f : faces)
        highest = std::max<std::int32_t>({highest, f.a, f.b, f.c});
    return highest + 1;
}

bool readModel3(const ByteReader& record, CCOL3Model& m)
{
    ByteReader r = record;
    if (!readHeader3(r, m.header))
        return false;
    CCOL3Header& h = m.header;
    if (!readArrayAt(record, h.sphereOffset, h.sphereCount, kSphereSize, m.spheres, readSphere3)
        || !readArrayAt(record, h.boxOffset, h.boxCount, kBoxSize, m.boxes, readBox))
        return false;

    // An absent mesh is recorded by zeroing the header's own count, since drawing takes its face
    // count from there.
    if (h.faceOffset == 0 || h.faceCount == 0) {
        h.faceCount = 0;
        m.vertexCount = 0;
    } else {
        // Faces have to come before vertices: the header holds no vertex count, so it is taken
        // from the highest index the faces use.
        if (!readArrayAt(record, h.faceOffset, h.faceCount, kFace3Size, m.faces, readFace3))
            return false;
        m.vertexCount = vertexCountOf(m.faces);
        if (!readArrayAt(record, h.vertexOffset, std::size_t(m.vertexCount), kVertex3Size, m.vertices, readVertex3))
            return false;
    }

    // The shadow mesh follows the same rules with its own faces and vertices, but gets no normals.
    if (h.shadowFaceOffset == 0 || h.shadowFaceCount == 0) {
        h.shadowFaceCount = 0;
        m.shadowVertexCount = 0;
    } else {
        if (!readArrayAt(record, h.shadowFaceOffset, h.shadowFaceCount, kFace3Size, m.shadowFaces, readFace3))
            return false;
        m.shadowVertexCount = vertexCountOf(m.shadowFaces);
        if (!readArrayAt(record, h.shadowVertexOffset, std::size_t(m.shadowVertexCount), kVertex3Size,
                         m.shadowVertices, readVertex3))
            return false;
    }

    if (m.vertexCount > 0)
        m.normals = vertexNormals(std::size_t(m.vertexCount), m.faces, m.faces.size(),
                                  [&](std::uint32_t i) { return m.vertices[i].toVector(); });
    return true;
}

} // namespace

QString CCOLLModel::name() const
{
    return nameField(header.name, sizeof header.name);
}

QString CCOL3Model::name() const
{
    return nameField(header.name, sizeof header.name);
}

CCOL::CCOL(CIMGList* archiveList) : archives(archiveList) {}

bool CCOL::loadFromFile(const QString& path)
{
    // Set before read(), which copies it into each model and uses it in its messages.
    currentFileName = fileNamePart(path);
    QByteArray bytes;
    if (!platform::readWholeFile(path, bytes)) {
        std::printf("Could Not Open %s\n", path.toLatin1().constData());
        std::fflush(stdout);
        return false;
    }
    return read(reinterpret_cast<const std::uint8_t*>(bytes.constData()), std::size_t(bytes.size()));
}

bool CCOL::loadFromIMG(const QString& name)
{
    currentFileName = fileNamePart(name);
    QByteArray bytes;
    // Only the entry's own bytes: records never run on into the next entry.
    if (name.isEmpty() || !archives || !archives->readFile(name, bytes))
        return false;
    return read(reinterpret_cast<const std::uint8_t*>(bytes.constData()), std::size_t(bytes.size()));
}

bool CCOL::read(const std::uint8_t* data, std::size_t size)
{
    std::size_t pos = 0;
    // pos cannot pass size, because a record is accepted only if it fits in what remains; the
    // unsigned subtraction therefore never wraps.
    while (size - pos >= 4) {
        char tag[5] = {};
        std::memcpy(tag, data + pos, 4);
        const bool version1 = std::strcmp(tag, "COLL") == 0;
        const bool version3 = std::strcmp(tag, "COL3") == 0;
        // Any other tag ends the walk without an error, for example padding after the last record.
        if (!version1 && !version3)
            break;

        ByteReader head(data + pos, size - pos);
        std::uint32_t recordSize = 0;
        // Without a size that fits, the start of the next record is unknown, so the walk stops
        // here. Models already appended stay.
        if (!head.skip(4) || !head.readU32(recordSize) || recordSize > head.remaining()) {
            std::fprintf(stderr, "Truncated collision record in %s\n", currentFileName.toLatin1().constData());
            break;
        }
        // The size field leaves out the tag and itself. A value of 112 means a record of 120
        // bytes, and the next one starts 120 bytes further on.
        const ByteReader record(data + pos, kRecordHead + std::size_t(recordSize));

        bool ok = false;
        if (version1) {
            CCOLLModel model;
            model.fileName = currentFileName;
            ok = readModel1(record, model);
            if (ok)
                models1.append(std::move(model));
        } else {
            CCOL3Model model;
            model.fileName = currentFileName;
            // Records too short for the fixed header are turned away before any offset is looked
            // at.
            ok = record.size() >= kHeader3 && readModel3(record, model);
            if (ok)
                models3.append(std::move(model));
        }
        if (!ok) {
            // The failed model is out of scope by now, so its name is read again from the raw
            // bytes behind the tag and size.
            ByteReader nameReader(data + pos, record.size());
            std::string name;
            nameReader.skip(kRecordHead);
            nameReader.readFixedString(name, 22);
            std::fprintf(stderr, "Bad collision record %s in %s skipped\n", name.c_str(),
                         currentFileName.toLatin1().constData());
        }
        // Reached for bad records too: the stated size still leads to the next record.
        pos += kRecordHead + std::size_t(recordSize);
    }
    // True even when no model was found or some were skipped; the loaders return false only when
    // they could not get the bytes.
    return true;
}

int CCOL::findCOLL(const QString& name) const
{
    // Both sides are trimmed and lower-cased, so \" Crate\" finds \"crate\". The scan is linear
    // and the first match wins, so among models of the same name the one loaded earliest is found.
    const QString wanted = normalisedName(name);
    for (qsizetype i = 0; i < models1.size(); ++i) {
        if (normalisedName(models1[i].name()) == wanted)
            return int(i);
    }
    return -1;
}

int CCOL::findCOL3(const QString& name) const
{
    const QString wanted = normalisedName(name);
    for (qsizetype i = 0; i < models3.size(); ++i) {
        if (normalisedName(models3[i].name()) == wanted)
            return int(i);
    }
    return -1;
}
