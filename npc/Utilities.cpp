/*
 * Works on C strings in two styles. The br_ functions that build strings return new zero-filled
 * buffers owned by the caller, or null when the allocation fails. The npcutil functions mostly
 * edit text in place or scan it without allocating, so their arguments must be valid terminated
 * strings; unlike the br_ ones, they do not check for null.
 */
#include "npc/Utilities.h"

#include "npc/NPCLog.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

void reportNull(const char* function, const char* assertion)
{
    std::fprintf(stderr, "** BinReloc (%s): assertion %s failed\n", function, assertion);
}

// Takes n bytes from text, which need not end there. The buffer is one byte longer and starts
// zeroed, so the result is terminated without a separate write.
char* copyOf(const char* text, std::size_t n)
{
    char* out = static_cast<char*>(std::calloc(n + 1, 1));
    if (out && n)
        std::memcpy(out, text, n);
    return out;
}

void* fallbackData = nullptr;
int fallbackValue = 0;

} // namespace

char* br_strndup(const char* text, std::size_t n)
{
    if (!text) {
        reportNull("br_strndup", "str != (char *) NULL");
        return nullptr;
    }
    // The whole text is measured, so it must be terminated even when n is small. The buffer is
    // sized for all of it: "abcdef" with n 3 gets seven bytes, of which three are filled.
    const std::size_t length = std::strlen(text);
    char* out = static_cast<char*>(std::calloc(length + 1, 1));
    if (out)
        std::memcpy(out, text, length < n ? length : n);
    return out;
}

char* br_extract_dir(const char* path)
{
    if (!path) {
        reportNull("br_extract_dir", "path != (char *) NULL");
        return nullptr;
    }
    // Cuts at the last slash, then drops any slashes before it: "/usr/bin//x" gives "/usr/bin". A
    // path without a slash gives ".", and "/x" leaves nothing, so the root is returned.
    const char* last = std::strrchr(path, '/');
    if (!last)
        return copyOf(".", 1);
    std::size_t end = static_cast<std::size_t>(last - path);
    while (end > 0 && path[end - 1] == '/')
        --end;
    if (end == 0)
        return copyOf("/", 1);
    return copyOf(path, end);
}

char* br_extract_prefix(const char* path)
{
    if (!path) {
        reportNull("br_extract_prefix", "path != (char *) NULL");
        return nullptr;
    }
    if (!*path)
        return copyOf("/", 1);
    const char* last = std::strrchr(path, '/');
    if (!last)
        return copyOf(path, std::strlen(path));
    // The directory of the directory: drop the last two components.
    std::size_t end = static_cast<std::size_t>(last - path);
    // The first loop drops the directory's own name, the second the slashes before it. For
    // "/usr/bin/app" end goes from 8 to 5 and then to 4, giving "/usr".
    while (end > 0 && path[end - 1] != '/')
        --end;
    while (end > 0 && path[end - 1] == '/')
        --end;
    if (end == 0)
        return copyOf("/", 1);
    return copyOf(path, end);
}

char* br_strcat(const char* a, const char* b)
{
    const char* first = a ? a : "";
    const char* second = b ? b : "";
    const std::size_t n1 = std::strlen(first), n2 = std::strlen(second);
    char* out = static_cast<char*>(std::calloc(n1 + n2 + 1, 1));
    if (out) {
        std::memcpy(out, first, n1);
        std::memcpy(out + n1, second, n2);
    }
    return out;
}

int br_set_fallback(void* data, int value)
{
    fallbackData = data;
    fallbackValue = value;
    return value;
}

namespace npcutil {

namespace {
int hexValue(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}
} // namespace

void UrlDecode(char* text)
{
    char* out = text;
    for (const char* in = text; *in; ++in) {
        // The tests run left to right, so in[2] is looked at only after in[1] proved to be a
        // digit, and a '%' at the end never reads past the terminator. "%41" becomes 4 * 16 + 1 =
        // 65, 'A'. Output never gets ahead of input, which makes decoding in place possible.
        if (*in == '%' && hexValue(in[1]) >= 0 && hexValue(in[2]) >= 0) {
            *out++ = static_cast<char>(hexValue(in[1]) * 16 + hexValue(in[2]));
            in += 2;
        } else {
            *out++ = *in == '+' ? ' ' : *in;
        }
    }
    *out = '\0';
}

// Changes ASCII letters only and does not depend on the locale.
char ToUpper(char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c; }

void ToUpper(char* text)
{
    for (; *text; ++text)
        *text = ToUpper(*text);
}

void ToLower(char* text)
{
    for (; *text; ++text)
        if (*text >= 'A' && *text <= 'Z')
            *text = static_cast<char>(*text - 'A' + 'a');
}

long FindNoCase(const char* text, const char* pattern)
{
    if (!*pattern)
        return -1;
    for (const char* start = text; *start; ++start) {
        std::size_t i = 0;
        // Testing start[i] ends the comparison at the end of text. Finding "LL" in "Hello"
        // succeeds at position 2.
        while (pattern[i] && start[i] && ToUpper(start[i]) == ToUpper(pattern[i]))
            ++i;
        if (!pattern[i])
            return start - text;
    }
    return -1;
}

int CompareNoCase(const char* a, const char* b, std::size_t n)
{
    for (std::size_t i = 0; i < n; ++i) {
        // Compared as unsigned, so bytes from 0x80 up sort after ASCII whatever the sign of char.
        const unsigned char ca = static_cast<unsigned char>(ToUpper(a[i]));
        const unsigned char cb = static_cast<unsigned char>(ToUpper(b[i]));
        if (ca != cb)
            return ca - cb;
        // Both characters are equal here, so a zero means both strings have ended and nothing
        // beyond may be read.
        if (!ca)
            return 0;
    }
    return 0;
}

bool WildcardMatch(const char* pattern, const char* text)
{
    // Iterative with one backtrack point: linear in practice, no recursion depth to exhaust.
    const char* starPattern = nullptr;
    const char* starText = nullptr;
    while (*text) {
        // The star is tested first and begins by matching an empty run. On a later mismatch the
        // run grows by one character and the pattern resumes just after the star. With "*ab" on
        // "aab", 'b' fails against the second 'a', the run becomes "a", and "ab" then matches.
        if (*pattern == '*') {
            starPattern = ++pattern;
            starText = text;
        } else if (*pattern == '?' || *pattern == *text) {
            ++pattern;
            ++text;
        } else if (starPattern) {
            pattern = starPattern;
            text = ++starText;
        } else {
            return false;
        }
    }
    // The text is used up, so only stars, which can match nothing, may remain.
    while (*pattern == '*')
        ++pattern;
    return *pattern == '\0';
}

std::string IntegerToText(long value, int base)
{
    if (base == 0)
        base = 10;
    if (base < 2 || base > 35)
        return "";
    if (value == 0)
        return "0";
    const bool negative = value < 0;
    // Negating in unsigned arithmetic also works for LONG_MIN, whose positive value does not fit a
    // long.
    unsigned long magnitude = negative ? 0UL - static_cast<unsigned long>(value) : static_cast<unsigned long>(value);
    std::string digits;
    while (magnitude) {
        // The lowest digit comes out first, so each one goes in at the front.
        digits.insert(digits.begin(), "0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZ"[magnitude % base]);
        magnitude /= base;
    }
    return negative ? "-" + digits : digits;
}

void Base64Encode(const char* text, char* out, std::size_t outSize)
{
    static const char alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    if (outSize == 0)
        return;
    std::size_t used = 0;
    auto put = [&](char c) {
        // Keeps the last byte for the terminator; characters that do not fit are dropped silently.
        if (used + 1 < outSize)
            out[used++] = c;
    };
    const auto* in = reinterpret_cast<const unsigned char*>(text);
    std::size_t length = std::strlen(text);
    for (std::size_t i = 0; i < length; i += 3) {
        // Bytes missing from the last group count as zero, and '=' takes the place of the
        // characters they would fill: "Ma" gives "TWE=".
        const unsigned b0 = in[i], b1 = i + 1 < length ? in[i + 1] : 0, b2 = i + 2 < length ? in[i + 2] : 0;
        put(alphabet[b0 >> 2]);
        put(alphabet[((b0 & 3) << 4) | (b1 >> 4)]);
        put(i + 1 < length ? alphabet[((b1 & 15) << 2) | (b2 >> 6)] : '=');
        put(i + 2 < length ? alphabet[b2 & 63] : '=');
    }
    out[used] = '\0';
}

bool HasInvalidNameCharacter(const char* text)
{
    for (; *text; ++text) {
        const char c = *text;
        const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                        std::strchr("][_$=().@", c) != nullptr;
        if (!ok)
            return true;
    }
    return false;
}

void ReplacePercentWithBlank(char* text)
{
    for (; *text; ++text)
        if (*text == '%')
            *text = ' ';
}

void Reverse(char* text)
{
    std::size_t n = std::strlen(text);
    for (std::size_t i = 0; i < n / 2; ++i) {
        const char t = text[i];
        text[i] = text[n - 1 - i];
        text[n - 1 - i] = t;
    }
}

// Tests whether the file can be opened for reading, so one without read permission counts as
// missing.
bool FileExists(const char* path)
{
    std::FILE* f = std::fopen(path, "rb");
    if (!f)
        return false;
    std::fclose(f);
    return true;
}

void LogConnectionAccepted() { NPCLogPrint("NPC: Server has accepted the connection."); }

} // namespace npcutil
