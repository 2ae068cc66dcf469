#pragma once

// Precondition checks of the transport stay active in every build type (release builds define
// NDEBUG, which hides the C library's declaration); they give the standard assertion report and
// guard programming errors only, never input from the network.
extern "C" [[noreturn]] void __assert_fail(const char* assertion, const char* file, unsigned int line,
                                           const char* function) noexcept;

#define NET_ASSERT(cond) \
    ((cond) ? static_cast<void>(0) : __assert_fail(#cond, __FILE__, __LINE__, __PRETTY_FUNCTION__))
