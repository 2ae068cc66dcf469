// PlayerID: formatting and parsing addresses, and small text helpers beside them.
#include "PlayerID.h"

#include <arpa/inet.h>
#include <cstdlib>
#include <cstring>
#include <strings.h>

// Converts a PlayerID's address to and from text, and supplies integer formatting and
// case-insensitive comparison. FormatAddress builds the dotted text and has FormatInteger write
// the port, while SetBinaryAddress parses with inet_addr. Both socket calls work in network byte
// order, as the field does, so nothing is swapped.
const char* PlayerID::FormatAddress(bool writePort) const
{
    // One buffer per thread: the update thread and the user's thread both format addresses.
    thread_local char text[22]; // 15-character address, ':', 5 digits, NUL
    in_addr address;
    address.s_addr = BinaryAddress;
    if (!inet_ntop(AF_INET, &address, text, sizeof text))
        text[0] = '\0';
    if (writePort) {
        std::size_t length = std::strlen(text);
        text[length] = ':';
        char digits[34];
        FormatInteger(Port, digits, 10);
        std::memcpy(text + length + 1, digits, std::strlen(digits) + 1);
    }
    return text;
}

void PlayerID::SetBinaryAddress(const char* text)
{
    BinaryAddress = inet_addr(text);
}

char* FormatInteger(int value, char* buffer, int base)
{
    if (base < 2 || base > 16) {
        buffer[0] = '\0';
        return buffer;
    }
    static const char digits[] = "0123456789abcdef";
    int length = 0;
    int rest = value;
    do {
        // The remainder is negative when rest is, so abs is applied here; abs of value itself
        // would overflow for INT_MIN. Digits emerge last first: -25 gives '5', '2', then '-', and
        // the loop below reverses them.
        buffer[length++] = digits[std::abs(rest % base)];
        rest /= base;
    } while (rest != 0);
    if (value < 0 && base == 10)
        buffer[length++] = '-';
    buffer[length] = '\0';
    for (int i = 0, j = length - 1; i < j; ++i, --j) {
        char c = buffer[i];
        buffer[i] = buffer[j];
        buffer[j] = c;
    }
    return buffer;
}

int CompareNoCaseN(const char* a, const char* b, unsigned n)
{
    return strncasecmp(a, b, n);
}

int CompareNoCase(const char* a, const char* b)
{
    return strcasecmp(a, b);
}
