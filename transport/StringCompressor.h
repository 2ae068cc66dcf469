// Huffman compression of short strings, one tree per language.
#pragma once
#include <cstdint>
#include <map>
#include <memory>

namespace Net {

class BitStream;
class HuffmanEncodingTree;

// Writes short strings as Huffman codes, one tree per language. Language 0 is built from the
// character weights of English text. Process-wide, created by the first reference.
class StringCompressor {
public:
    static StringCompressor* Instance() { return instance; }
    static void AddReference();
    static void RemoveReference();

    // Writes nothing when the language has no tree. A maximum below 1 encodes the whole string,
    // otherwise at most maxCharsToWrite - 1 characters.
    void EncodeString(const char* input, int maxCharsToWrite, BitStream* output, int languageID = 0);
    // Always leaves a terminated string (empty on failure) in a buffer of maxCharsToWrite bytes.
    bool DecodeString(char* output, int maxCharsToWrite, BitStream* input, int languageID = 0);
    // Replaces the language's tree with one built from the byte counts of the text; no text
    // removes the language.
    void BuildLanguageFromText(const std::uint8_t* input, unsigned length, int languageID);

    ~StringCompressor();

private:
    StringCompressor();
    HuffmanEncodingTree* Tree(int languageID) const;

    std::map<int, std::unique_ptr<HuffmanEncodingTree>> trees;

    static StringCompressor* instance;
    static int referenceCount;
};

} // namespace Net
