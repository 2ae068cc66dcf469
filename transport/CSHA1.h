// SHA-1 digests, used for handshake cookies and file digests.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>

namespace Net {

// SHA-1 with incremental update: Reset, Update as often as needed, Final, then read the digest.
class CSHA1 {
public:
    static constexpr int kDigestLength = 20;
    enum ReportType { REPORT_HEX = 0, REPORT_DIGIT = 1 };

    CSHA1();
    virtual ~CSHA1();

    void Reset();
    void Update(const std::uint8_t* data, std::size_t length);
    void Final();

    const std::uint8_t* GetDigest() const { return digest; }
    void GetDigest(std::uint8_t* out) const;

    // Appends the digest to text as hexadecimal (REPORT_HEX) or decimal bytes (REPORT_DIGIT).
    void ReportHash(std::string& text, int reportType = REPORT_HEX) const;

    // Feeds a whole file to Update; neither resets nor finalises. False when it cannot be read.
    bool HashFile(const char* path);

private:
    void Transform(const std::uint8_t* block);

    std::uint32_t state[5];
    std::uint32_t bitCount[2]; // low word, high word
    std::uint8_t blockBuffer[64];
    std::uint8_t digest[kDigestLength] = {};
    std::uint8_t workBlock[64];
};

} // namespace Net
