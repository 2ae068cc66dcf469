// Precondition checks of the transport, active in every build type with the standard assertion
// report; they guard programming errors only, never input from the network.
#pragma once

// Release builds define NDEBUG, which hides the C library's declaration.
extern "C" [[noreturn]] void __assert_fail(const char* assertion, const char* file, unsigned int line,
                                           const char* function) noexcept;

#define NET_ASSERT(cond) \
    ((cond) ? static_cast<void>(0) : __assert_fail(#cond, __FILE__, __LINE__, __PRETTY_FUNCTION__))
