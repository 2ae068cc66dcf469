// RecipientList: editing, shuffling, and the stream and file forms.
#include "transport/graph/RecipientList.h"

#include "transport/Random.h"

#include <cstdint>
#include <cstdio>
#include <memory>
#include <vector>

namespace Net {

bool RecipientList::RemoveRecipient(PlayerID recipient)
{
    for (unsigned i = 0; i < list.Size(); ++i) {
        if (list[i] == recipient) {
            // Later entries have shifted, so the search stops here; further duplicates of the
            // recipient stay.
            list.RemoveAtIndex(i);
            return true;
        }
    }
    return false;
}

bool RecipientList::Contains(PlayerID recipient) const
{
    for (unsigned i = 0; i < list.Size(); ++i)
        if (list[i] == recipient)
            return true;
    return false;
}

void RecipientList::Shuffle()
{
    const unsigned count = list.Size();
    for (unsigned i = 0; i < count; ++i) {
        // Draws from the entries not yet placed, i itself included: with 4 entries and i = 1, j is
        // 0 to 2 and picks entry 1, 2 or 3. The divisor never reaches zero, and an empty list
        // skips the loop.
        const unsigned j = NextRandom() % (count - i);
        if (j != 0) {
            const PlayerID held = list[i];
            list[i] = list[i + j];
            list[i + j] = held;
        }
    }
}

void RecipientList::WriteTo(BitStream& out) const
{
    out.Write(static_cast<std::uint16_t>(list.Size()));
    for (unsigned i = 0; i < list.Size(); ++i)
        out.Write(list[i]);
}

bool RecipientList::ReadFrom(BitStream& in)
{
    std::uint16_t count;
    if (!in.Read(count))
        return false;
    // Cleared only once the count is read, which is what keeps the old list when it cannot be.
    list.Clear();
    for (std::uint16_t i = 0; i < count; ++i) {
        PlayerID recipient;
        if (!in.Read(recipient)) {
            // Drops the entries read so far, so no partial list remains.
            list.Clear();
            return false;
        }
        list.Insert(recipient);
    }
    return true;
}

namespace {
// unique_ptr does not call this for a null pointer, so a failed fopen needs no special care.
struct FileCloser {
    void operator()(std::FILE* file) const { std::fclose(file); }
};
using File = std::unique_ptr<std::FILE, FileCloser>;
} // namespace

bool RecipientList::SaveToFile(const char* path) const
{
    File file(std::fopen(path, "wb"));
    if (!file)
        return false;
    BitStream out;
    WriteTo(out);
    // At least 2, as an empty list still writes its count.
    const std::size_t bytes = static_cast<std::size_t>(out.GetByteCount());
    return std::fwrite(out.GetBuffer(), 1, bytes, file.get()) == bytes;
}

bool RecipientList::LoadFromFile(const char* path)
{
    File file(std::fopen(path, "rb"));
    if (!file)
        return false;
    std::vector<unsigned char> bytes;
    unsigned char chunk[4096];
    std::size_t got;
    // The longest list the count can describe; anything after it is never read.
    constexpr std::size_t kLongest = 2 + 6 * 65535;
    // The size is tested before each read, so the buffer can pass kLongest (393212 bytes) by less
    // than one chunk.
    while (bytes.size() < kLongest && (got = std::fread(chunk, 1, sizeof chunk, file.get())) > 0)
        bytes.insert(bytes.end(), chunk, chunk + got);
    if (bytes.empty())
        return false;
    BitStream in(bytes.data(), static_cast<unsigned>(bytes.size()), false);
    // A one-byte file leaves the list as it was; entries cut short leave it empty.
    ReadFrom(in);
    return true;
}

} // namespace Net
