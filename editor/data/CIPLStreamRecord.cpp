/*
 * Converts placements to and from the 40-byte records of the binary streams: seven floats, then
 * three 32-bit integers, all little-endian whatever the host's byte order. A placement holds some
 * fields narrower and others wider than the record, so a round trip through it can lose bits.
 */
#include "CIPLStreamRecord.h"

#include "CIPLInstance.h"

#include <cstring>

namespace {

std::uint32_t getU32(const std::uint8_t* p)
{
    return std::uint32_t(p[0]) | std::uint32_t(p[1]) << 8 | std::uint32_t(p[2]) << 16 |
           std::uint32_t(p[3]) << 24;
}

void putU32(std::uint8_t* p, std::uint32_t v)
{
    p[0] = std::uint8_t(v);
    p[1] = std::uint8_t(v >> 8);
    p[2] = std::uint8_t(v >> 16);
    p[3] = std::uint8_t(v >> 24);
}

float getF32(const std::uint8_t* p)
{
    const std::uint32_t bits = getU32(p);
    // Copying the bits avoids reading an integer through a float pointer, which the language
    // doesn't allow.
    float v;
    std::memcpy(&v, &bits, sizeof v);
    return v;
}

void putF32(std::uint8_t* p, float v)
{
    std::uint32_t bits;
    std::memcpy(&bits, &v, sizeof bits);
    putU32(p, bits);
}

} // namespace

CIPLStreamRecord CIPLStreamRecord::fromInstance(const CIPLInstance& inst)
{
    CIPLStreamRecord r;
    // Narrowing from double rounds, so edits smaller than a float can hold vanish here.
    r.x = float(inst.x);
    r.y = float(inst.y);
    r.z = float(inst.z);
    r.rotX = float(inst.rotation.x);
    r.rotY = float(inst.rotation.y);
    r.rotZ = float(inst.rotation.z);
    r.rotW = float(inst.rotation.w);
    r.objectID = inst.objectID;
    r.interior = inst.interior;  // widened with zeros
    r.lodIndex = inst.lodIndex;  // widened with its sign
    return r;
}

void CIPLStreamRecord::toInstance(CIPLInstance& inst) const
{
    inst.x = x;
    inst.y = y;
    inst.z = z;
    inst.rotation = TQuaternion(rotX, rotY, rotZ, rotW);
    inst.objectID = objectID;
    // Only the low byte fits: 0x0102 becomes 2. For the LOD index the low 16 bits are kept and
    // read as signed, so 0xffffffff stays -1.
    inst.interior = static_cast<std::uint8_t>(interior & 0xff);
    inst.lodIndex = static_cast<std::int16_t>(static_cast<std::uint16_t>(lodIndex & 0xffff));
}

CIPLStreamRecord CIPLStreamRecord::decode(const std::uint8_t* in)
{
    CIPLStreamRecord r;
    // The order must match the array in encode, since position alone decides the offset: rotW, at
    // index 6, lies at byte 24.
    float* floats[] = {&r.x, &r.y, &r.z, &r.rotX, &r.rotY, &r.rotZ, &r.rotW};
    for (int i = 0; i < 7; ++i)
        *floats[i] = getF32(in + 4 * i);
    r.objectID = static_cast<std::int32_t>(getU32(in + 28));
    r.interior = static_cast<std::int32_t>(getU32(in + 32));
    r.lodIndex = static_cast<std::int32_t>(getU32(in + 36));
    return r;
}

void CIPLStreamRecord::encode(std::uint8_t* out) const
{
    const float floats[] = {x, y, z, rotX, rotY, rotZ, rotW};
    for (int i = 0; i < 7; ++i)
        putF32(out + 4 * i, floats[i]);
    putU32(out + 28, static_cast<std::uint32_t>(objectID));
    putU32(out + 32, static_cast<std::uint32_t>(interior));
    putU32(out + 36, static_cast<std::uint32_t>(lodIndex));
}
