/*
 * Parses the input into text once, then for kinds 1 to 3 loads it into a fresh object, edits its
 * definitions and feeds the rewritten text to a second object. The results are not compared, so
 * only a crash or a sanitizer report counts as a finding.
 */
#include "editor/data/CIDEFile.h"

#include <cstdint>

// Arbitrary bytes as an IDE file: read for every layout, rewrite, and read the result again.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const platform::TextFile text =
        platform::parseText(QByteArray(reinterpret_cast<const char*>(data), qsizetype(size)));
    for (int kind = 1; kind <= 3; ++kind) {
        CIDEFile file(QString(), QString(), nullptr, kind, nullptr);
        file.readText(text);
        // Goes one past each end, so -1 and the definition count are looked up too.
        for (int i = -1; i <= file.definitions.size(); ++i)
            file.getLine(i);
        if (!file.definitions.isEmpty()) {
            CIDEObject changed = file.definitions.first();
            changed.timeOn = std::uint8_t(size);
            changed.meshCount = std::uint8_t(size % 4);
            changed.flags ^= 1;
            file.updateObjectAt(0, changed);
            file.deleteObject(file.definitions.last().objectID);
        }
        file.addObject(int(size));
        const platform::TextFile rewritten = file.rewriteText(text);
        CIDEFile again(QString(), QString(), nullptr, kind, nullptr);
        again.readText(rewritten);
    }
    return 0;
}
