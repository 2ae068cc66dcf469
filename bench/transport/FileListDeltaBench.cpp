// What a directory delta request costs the offerer: GetDelta of an offer against a request of as
// many entries (each with a 20-byte digest, about 40 bytes of wire form), beside a reference run
// that compares every offered file with every requested entry (PairwiseDelta), as the delta was
// once worked out. Prints both times, their ratio and whether the two deltas agree. Argument: the
// largest count (default 10000, what a received list may hold).
#include "tests/transport/filetransfer/PairwiseDelta.h"
#include "transport/BitStream.h"
#include "transport/StringCompressor.h"
#include "transport/filetransfer/FileList.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

using namespace Net;

namespace {

// A list read from its wire form, as a request arrives: no names compared while it is built.
void fill(FileList& list, unsigned count, const char* folder, unsigned salt)
{
    BitStream wire;
    wire.WritePacked(static_cast<std::uint32_t>(count));
    for (unsigned i = 0; i < count; ++i) {
        const std::string name = std::string(folder) + "d" + std::to_string(i % 64) + "/f" + std::to_string(i) + ".dat";
        char digest[FileList::kDigestLength] = {};
        std::snprintf(digest, sizeof digest, "%u", i % 4 == 0 ? i + salt : i);
        wire.WritePacked(std::uint8_t{0});
        StringCompressor::Instance()->EncodeString(name.c_str(), FileList::kMaxFilenameChars, &wire, 0);
        wire.Write(true);
        wire.WritePacked(static_cast<std::uint32_t>(sizeof digest));
        wire.Write(digest, sizeof digest);
        wire.Write(false);
        wire.WritePacked(std::uint32_t{1000});
    }
    if (!list.Deserialize(&wire))
        std::abort();
}

template <class Work>
double millisecondsOf(Work work)
{
    const auto start = std::chrono::steady_clock::now();
    work();
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
}

} // namespace

int main(int argc, char** argv)
{
    const unsigned largest = argc > 1 ? static_cast<unsigned>(std::atoi(argv[1])) : FileList::kMaxEntries;
    StringCompressor::AddReference();
    std::printf("%8s %10s %14s %14s %8s %6s\n", "entries", "request", "reference ms", "GetDelta ms", "ratio", "agree");
    for (unsigned count : {largest / 10, largest / 3, largest}) {
        FileList mine, theirs, reference, delta;
        fill(mine, count, "sub/", 0);
        fill(theirs, count, "out/", 1);
        BitStream request;
        theirs.Serialize(&request);
        const double referenceMs = millisecondsOf([&] { PairwiseDelta(mine, theirs, reference, "sub", "out/"); });
        const double deltaMs = millisecondsOf([&] { mine.GetDelta(&theirs, &delta, "sub", "out/"); });
        std::printf("%8u %7u KB %14.2f %14.2f %7.1fx %6s\n", count, request.GetByteCount() / 1000, referenceMs, deltaMs,
                    referenceMs / deltaMs, SameEntries(reference, delta) ? "yes" : "NO");
    }
    StringCompressor::RemoveReference();
    return 0;
}
