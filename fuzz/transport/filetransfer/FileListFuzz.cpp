// Serialized file lists as they arrive from a peer, then the delta against a fixed list both
// ways, checked against the pairwise compare. The first byte picks the folder texts of the delta.
#include "../../FuzzSeeds.h"
#include "tests/transport/filetransfer/PairwiseDelta.h"
#include "transport/BitStream.h"
#include "transport/filetransfer/FileList.h"

#include <cstdint>
#include <cstring>

namespace {

const char* const kFolders[] = {nullptr, "", "sub", "sub/", "out", "out\\", "a/b"};
constexpr unsigned kFolderCount = sizeof kFolders / sizeof kFolders[0];

Net::FileList& fixedList()
{
    static Net::FileList* list = [] {
        auto* l = new Net::FileList;
        const char digest[20] = {1, 2, 3};
        for (const char* name : {"sub/a.txt", "sub/deep/b.txt", "subway/c.txt", "top.txt", "out/a.txt", "x"})
            l->AddFile(name, digest, 20, 7, 0);
        return l;
    }();
    return *list;
}

FuzzSeeds makeSeeds()
{
    FuzzSeeds seeds;
    Net::FileList list;
    list.AddFile("sub/a.txt", "01234567890123456789", 20, 5, 1);
    list.AddFile("out/a.txt", "abc", 3, 3, 0);
    list.AddFile("empty.txt", nullptr, 0, 0, 2);
    for (std::uint8_t pick : {0, 2, 4}) {
        Net::BitStream stream;
        stream.Write(pick);
        list.Serialize(&stream);
        seeds.emplace_back(stream.GetBuffer(), stream.GetBuffer() + stream.GetByteCount());
    }
    return seeds;
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv)
{
    writeSeedsToCorpus(argc, argv, makeSeeds);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    if (size < 1)
        return 0;
    Net::FileList& fixed = fixedList();
    const char* subset = kFolders[data[0] % kFolderCount];
    const char* remote = kFolders[(data[0] / kFolderCount) % kFolderCount];
    Net::BitStream stream(data + 1, static_cast<unsigned>(size - 1), false);
    Net::FileList received;
    const bool read = received.Deserialize(&stream);

    Net::FileList delta, reverse;
    fixed.GetDelta(&received, &delta, subset, remote);
    received.GetDelta(&fixed, &reverse, subset, remote);
    if (delta.fileList.Size() > fixed.fileList.Size() || reverse.fileList.Size() > received.fileList.Size())
        __builtin_trap();
    // The looked-up delta is the one comparing every pair.
    Net::FileList pairwise, pairwiseReverse;
    PairwiseDelta(fixed, received, pairwise, subset, remote);
    PairwiseDelta(received, fixed, pairwiseReverse, subset, remote);
    if (!SameEntries(delta, pairwise) || !SameEntries(reverse, pairwiseReverse))
        __builtin_trap();

    if (read) {
        // What was read serializes back to a list of the same shape.
        Net::BitStream again;
        received.Serialize(&again);
        Net::FileList copy;
        if (!copy.Deserialize(&again) || copy.fileList.Size() != received.fileList.Size())
            __builtin_trap();
    }
    return 0;
}
