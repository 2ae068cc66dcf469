#pragma once
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>

// A bounded little-endian reader over a view of bytes (an archive entry, a file, a record).
// Every read checks what remains; a read that does not fit fails, leaves the position where
// it was and sets the sticky failure flag, so a reader can check once at the end of a block.
class ByteReader {
public:
    ByteReader() = default;
    ByteReader(const void* data, std::size_t size)
        : m_data(static_cast<const std::uint8_t*>(data)), m_size(size) {}

    std::size_t size() const { return m_size; }
    std::size_t pos() const { return m_pos; }
    std::size_t remaining() const { return m_size - m_pos; }
    bool failed() const { return m_failed; }
    bool atEnd() const { return m_pos == m_size; }
    const std::uint8_t* data() const { return m_data; }
    const std::uint8_t* current() const { return m_data + m_pos; }

    bool seek(std::size_t pos) {
        if (pos > m_size) return fail();
        m_pos = pos;
        return true;
    }
    bool skip(std::size_t n) {
        if (n > remaining()) return fail();
        m_pos += n;
        return true;
    }
    bool canRead(std::size_t n) const { return n <= remaining(); }

    bool readBytes(void* out, std::size_t n) {
        if (n > remaining()) return fail();
        if (n) std::memcpy(out, m_data + m_pos, n);
        m_pos += n;
        return true;
    }
    bool readU8(std::uint8_t& v) { return readLE(v); }
    bool readU16(std::uint16_t& v) { return readLE(v); }
    bool readU32(std::uint32_t& v) { return readLE(v); }
    bool readU64(std::uint64_t& v) { return readLE(v); }
    bool readI8(std::int8_t& v) { return readLE(v); }
    bool readI16(std::int16_t& v) { return readLE(v); }
    bool readI32(std::int32_t& v) { return readLE(v); }
    bool readF32(float& v) {
        std::uint32_t bits;
        if (!readU32(bits)) return false;
        std::memcpy(&v, &bits, sizeof v);
        return true;
    }
    // A fixed-size name field: the bytes up to the first NUL, at most `n`; always consumes n.
    bool readFixedString(std::string& out, std::size_t n) {
        if (n > remaining()) return fail();
        // Not strnlen: an empty view may have no data pointer at all.
        const char* p = reinterpret_cast<const char*>(m_data + m_pos);
        out.assign(p, std::find(p, p + n, '\0'));
        m_pos += n;
        return true;
    }
    // A sub-view of the next n bytes; consumes them.
    bool subReader(std::size_t n, ByteReader& out) {
        if (n > remaining()) return fail();
        out = ByteReader(m_data + m_pos, n);
        m_pos += n;
        return true;
    }

private:
    template <typename T>
    bool readLE(T& v) {
        if (sizeof(T) > remaining()) return fail();
        std::uint64_t acc = 0;
        for (std::size_t i = 0; i < sizeof(T); ++i)
            acc |= std::uint64_t(m_data[m_pos + i]) << (8 * i);
        v = static_cast<T>(acc);
        m_pos += sizeof(T);
        return true;
    }
    bool fail() {
        m_failed = true;
        return false;
    }

    const std::uint8_t* m_data = nullptr;
    std::size_t m_size = 0;
    std::size_t m_pos = 0;
    bool m_failed = false;
};
