/*
 * Reads recorded movement files into frame vectors and converts old driver recordings to the
 * present layout. Parse checks the header and the frame alignment, then splits each frame into a
 * time and a synchronisation record. A version mismatch is reported apart from other failures, so
 * that the caller can try UpgradeRecordingFile, which rewrites the file on disk and leaves loaded
 * frames alone.
 */
#include "npc/net/Recording.h"

#include "npc/Maths3D.h"

#include <cstdio>
#include <cstring>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

namespace {

std::int32_t readInt32(const unsigned char* p)
{
    std::int32_t v;
    // Copied byte by byte, since a frame's fields need not be aligned for a direct 32-bit read.
    std::memcpy(&v, p, 4);
    return v;
}

} // namespace

RecordingStatus CRecording::Parse(const unsigned char* data, std::size_t size, std::int32_t type)
{
    if (size == 0)
        return RecordingStatus::Empty;
    // A file too short for the header counts as a wrong version too, and the size test keeps the
    // version read within the data.
    if (size < kRecordingHeaderSize || readInt32(data) != RECORDING_VERSION)
        return RecordingStatus::WrongVersion;
    // The type word of the file is not used: the caller says what the frames hold.
    const std::size_t rest = size - kRecordingHeaderSize;
    const unsigned char* p = data + kRecordingHeaderSize;
    if (type == RECORDING_TYPE_DRIVER) {
        if (rest % kDriverFrameSize != 0)
            return RecordingStatus::MisalignedDriver;
        // A file with a header and no frames gives 0 here and still loads; playback then ends on
        // its first step.
        const std::size_t n = rest / kDriverFrameSize;
        std::vector<std::int32_t> times(n);
        std::vector<VehicleSyncRecord> frames(n);
        for (std::size_t i = 0; i < n; ++i, p += kDriverFrameSize) {
            times[i] = readInt32(p);
            std::memcpy(&frames[i], p + 4, sizeof(VehicleSyncRecord));
        }
        // The members change only after the frames have been copied out, so a refused file leaves
        // the earlier recording in place.
        frameTimes = std::move(times);
        driverFrames = std::move(frames);
        frameCount = static_cast<std::int32_t>(n);
        return RecordingStatus::Loaded;
    }
    if (type == RECORDING_TYPE_ONFOOT) {
        if (rest % kOnFootFrameSize != 0)
            return RecordingStatus::MisalignedOnFoot;
        const std::size_t n = rest / kOnFootFrameSize;
        std::vector<std::int32_t> times(n);
        std::vector<PlayerSyncRecord> frames(n);
        for (std::size_t i = 0; i < n; ++i, p += kOnFootFrameSize) {
            times[i] = readInt32(p);
            std::memcpy(&frames[i], p + 4, sizeof(PlayerSyncRecord));
        }
        frameTimes = std::move(times);
        footFrames = std::move(frames);
        frameCount = static_cast<std::int32_t>(n);
        return RecordingStatus::Loaded;
    }
    return RecordingStatus::UnknownType;
}

bool ReadWholeFile(const char* path, std::vector<unsigned char>& out)
{
    out.clear();
    std::FILE* f = std::fopen(path, "rb");
    if (!f)
        return false;
    // Only a regular file has a size worth believing (a folder opens too, with a bogus one).
    struct stat info {};
    bool ok = fstat(fileno(f), &info) == 0 && S_ISREG(info.st_mode) && info.st_size >= 0;
    if (ok) {
        out.resize(static_cast<std::size_t>(info.st_size));
        // An empty file is a success with no bytes, which lets Parse report it as empty rather
        // than as unreadable.
        ok = out.empty() || std::fread(out.data(), 1, out.size(), f) == out.size();
    }
    std::fclose(f);
    return ok;
}

RecordingStatus CRecording::Load(const char* path, std::int32_t type)
{
    std::vector<unsigned char> bytes;
    if (!path || !*path || !ReadWholeFile(path, bytes))
        return RecordingStatus::CannotOpen;
    return Parse(bytes.data(), bytes.size(), type);
}

std::string RecordingPath(const char* name)
{
    // Separators are refused so that the name stays a single file name: "bus1" gives
    // "./npcmodes/recordings/bus1.rec", while "a/b" gives an empty string, which callers treat as
    // failure.
    if (!name || std::strchr(name, '/') || std::strchr(name, '\\') || std::strcmp(name, "..") == 0)
        return "";
    char path[4096];
    const int n = std::snprintf(path, sizeof path, "./npcmodes/recordings/%s.rec", name);
    // snprintf returns the length it needed, so a value at or above the buffer size means the path
    // was cut and would name another file.
    if (n < 0 || static_cast<std::size_t>(n) >= sizeof path)
        return "";
    return path;
}

VehicleSyncRecord ConvertOldDriverRecord(const unsigned char* old)
{
    // The old record must hold at least 71 bytes, the end of the last field read. Fields are
    // copied one at a time because their offsets differ from those of the new record.
    VehicleSyncRecord r{};
    std::memcpy(&r.vehicleId, old + 0, 2);
    std::memcpy(&r.keyWord1, old + 2, 2);
    std::memcpy(&r.keyWord2, old + 4, 2);
    std::memcpy(&r.keys, old + 6, 2);
    Vector3 right, up;
    std::memcpy(&right, old + 8, 12);
    std::memcpy(&up, old + 20, 12);
    // The old layout stores two axes of the rotation; the third is their cross product. For
    // example, (1, 0, 0) and (0, 1, 0) give (0, 0, 1).
    const Vector3 at = CrossProduct(right, up);
    Matrix4x4 m{};
    m.m[0] = right.x, m.m[1] = right.y, m.m[2] = right.z;
    m.m[4] = up.x, m.m[5] = up.y, m.m[6] = up.z;
    m.m[8] = at.x, m.m[9] = at.y, m.m[10] = at.z;
    const Quaternion q = MatrixToQuaternion(m);
    // The record keeps the rotation with w first, the order FacingAngleOf expects.
    const float rotation[4] = {q.w, q.x, q.y, q.z};
    std::memcpy(r.rotation, rotation, sizeof rotation);
    std::memcpy(r.position, old + 32, 12);
    std::memcpy(r.velocity, old + 44, 12);
    std::memcpy(&r.vehicleValue, old + 56, 4);
    r.health = old[60];
    r.armour = old[61];
    r.weapon = old[62];
    r.flag1 = old[63];
    // Old bytes 64 to 66 are not carried over; these two fields start at zero.
    r.flag2 = 0;
    r.extraWord = 0;
    std::memcpy(&r.extraValue, old + 67, 4);
    return r;
}

int UpgradeRecordingFile(const char* path, long size, std::int32_t type)
{
    // Old on-foot records have a layout nobody has described: refusing beats guessing.
    if (type != RECORDING_TYPE_DRIVER)
        return 0;
    std::vector<unsigned char> old;
    if (!ReadWholeFile(path, old))
        return 0;
    // A size other than the one the caller saw means that the file changed since, and a partial
    // frame means that it is not in the old layout.
    if (size < 0 || old.size() != static_cast<std::size_t>(size) || old.size() % kOldDriverFrameSize != 0)
        return 0;

    std::vector<unsigned char> converted;
    converted.reserve(kRecordingHeaderSize + old.size() / kOldDriverFrameSize * kDriverFrameSize);
    auto put = [&](const void* p, std::size_t n) {
        const auto* b = static_cast<const unsigned char*>(p);
        converted.insert(converted.end(), b, b + n);
    };
    const std::int32_t header[2] = {RECORDING_VERSION, RECORDING_TYPE_DRIVER};
    put(header, sizeof header);
    for (std::size_t at = 0; at < old.size(); at += kOldDriverFrameSize) {
        // The old file has no header, so frames start at offset 0; each one's four time bytes pass
        // through unchanged.
        put(old.data() + at, 4);
        const VehicleSyncRecord r = ConvertOldDriverRecord(old.data() + at + 4);
        put(&r, sizeof r);
    }

    // Written beside the original and renamed over it only when complete.
    std::string temp = std::string(path) + ".upgradeXXXXXX";
    // The temporary name lies in the same folder as the original, so the rename stays within one
    // file system and replaces the file in a single step.
    const int fd = mkstemp(temp.data());
    if (fd < 0)
        return 0;
    struct stat original {};
    // mkstemp creates a file only its owner can use, so the original's permissions are copied
    // over.
    if (stat(path, &original) == 0)
        fchmod(fd, original.st_mode & 07777);
    std::FILE* f = fdopen(fd, "wb");
    if (!f) {
        // Without a stream nothing else would close the descriptor; once fdopen succeeds, fclose
        // does it.
        close(fd);
        unlink(temp.c_str());
        return 0;
    }
    bool ok = std::fwrite(converted.data(), 1, converted.size(), f) == converted.size();
    // The call stands before "&& ok" so that it runs even after an earlier failure, which ensures
    // the stream is closed. The flush must precede fsync, which cannot see bytes still in the
    // stream's buffer.
    ok = std::fflush(f) == 0 && ok;
    ok = fsync(fileno(f)) == 0 && ok;
    ok = std::fclose(f) == 0 && ok;
    if (!ok || std::rename(temp.c_str(), path) != 0) {
        unlink(temp.c_str());
        return 0;
    }
    return 1;
}
