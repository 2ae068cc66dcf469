#pragma once
#include "npc/net/SyncRecords.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

// Recording files: a 32-bit version (1000), a 32-bit type word and frames of a 32-bit time in
// milliseconds followed by one record. The older files have no header and other record layouts.
constexpr std::int32_t RECORDING_VERSION = 1000;
enum : std::int32_t {
    RECORDING_TYPE_NONE = 0,
    RECORDING_TYPE_DRIVER = 1,
    RECORDING_TYPE_ONFOOT = 2,
};
constexpr std::size_t kRecordingHeaderSize = 8;
constexpr std::size_t kDriverFrameSize = 4 + sizeof(VehicleSyncRecord); // 67
constexpr std::size_t kOnFootFrameSize = 4 + sizeof(PlayerSyncRecord);  // 72
constexpr std::size_t kOldDriverRecordSize = 71;
constexpr std::size_t kOldDriverFrameSize = 4 + kOldDriverRecordSize; // 75
constexpr std::size_t kOldOnFootFrameSize = 56;

enum class RecordingStatus {
    Loaded,
    CannotOpen,
    Empty,
    MisalignedDriver,
    MisalignedOnFoot,
    UnknownType,
    WrongVersion,
};

// A recording in memory. The kind of record comes from the type asked for, not from the file.
class CRecording {
public:
    // Parses a whole file's bytes; on any status but Loaded the recording keeps what it had.
    RecordingStatus Parse(const unsigned char* data, std::size_t size, std::int32_t type);
    // Reads and parses the file at path.
    RecordingStatus Load(const char* path, std::int32_t type);

    std::vector<std::int32_t> frameTimes;
    std::vector<PlayerSyncRecord> footFrames;
    std::vector<VehicleSyncRecord> driverFrames;
    std::int32_t frameCount = 0;
};

// The path of a named recording, or "" when the name could leave the recordings folder (a
// separator or a ".." component) or the path does not fit.
std::string RecordingPath(const char* name);

// Reads a whole file; false when it cannot be opened or read.
bool ReadWholeFile(const char* path, std::vector<unsigned char>& out);

// Converts an old header-less recording at path into the current format. The new file is
// written beside the old one and renamed over it only when every write succeeded; on any
// failure the original stays as it was. Old on-foot files are not converted (their layout is
// not known). Returns 1 converted, 0 failed.
int UpgradeRecordingFile(const char* path, long size, std::int32_t type);

// The driver record an old 71-byte record becomes.
VehicleSyncRecord ConvertOldDriverRecord(const unsigned char* old);
