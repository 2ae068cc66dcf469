#pragma once
#include <cstddef>
#include <string>

// Small path, string and file helpers of the bot. Path results are new malloc'd strings that
// the caller frees; a null argument is reported on standard error and gives null.
char* br_strndup(const char* text, std::size_t n);
char* br_extract_dir(const char* path);
char* br_extract_prefix(const char* path);
// a followed by b; a null argument counts as empty.
char* br_strcat(const char* a, const char* b);
// Stores a pointer and a value for a fallback lookup and returns the value.
int br_set_fallback(void* data, int value);

namespace npcutil {

// '%' and two hexadecimal digits (upper-case letters) become that byte, '+' a blank.
void UrlDecode(char* text);
char ToUpper(char c);
void ToUpper(char* text);
void ToLower(char* text);
// Position of the first case-insensitive occurrence of pattern, or -1 (also for an empty pattern).
long FindNoCase(const char* text, const char* pattern);
// Difference of the first pair of upper-cased characters that differ within n, else 0.
int CompareNoCase(const char* a, const char* b, std::size_t n);
// '*' any run, '?' any one character; the whole text must match. Case-sensitive.
bool WildcardMatch(const char* pattern, const char* text);
// Base 0 means 10; bases 2 to 35; any other base gives "".
std::string IntegerToText(long value, int base);
// Standard Base64 with '=' padding, cut to fit out (always terminated when outSize > 0).
void Base64Encode(const char* text, char* out, std::size_t outSize);
// True when text holds a character other than a letter, a digit or one of ][_$=().@
bool HasInvalidNameCharacter(const char* text);
void ReplacePercentWithBlank(char* text);
void Reverse(char* text);
bool FileExists(const char* path);
void LogConnectionAccepted();

} // namespace npcutil
