// Included before every source of the lowest-target check: the parts of the C++ library that
// Apple's libc++ marks as introduced after the oldest macOS the helper loads on, marked the
// same way here, so that using one unguarded fails as it would with Apple's headers.
#ifndef MAC_CHECK_CXX_AVAILABILITY_H
#define MAC_CHECK_CXX_AVAILABILITY_H

#include <charconv>

#define MAC_CHECK_FROM_13_3 __attribute__((availability(macos, strict, introduced = 13.3)))

// Floating-point std::to_chars: in Apple's libc++ from macOS 13.3.
namespace std {
MAC_CHECK_FROM_13_3 to_chars_result to_chars(char*, char*, float) noexcept;
MAC_CHECK_FROM_13_3 to_chars_result to_chars(char*, char*, double) noexcept;
MAC_CHECK_FROM_13_3 to_chars_result to_chars(char*, char*, long double) noexcept;
MAC_CHECK_FROM_13_3 to_chars_result to_chars(char*, char*, float, chars_format) noexcept;
MAC_CHECK_FROM_13_3 to_chars_result to_chars(char*, char*, double, chars_format) noexcept;
MAC_CHECK_FROM_13_3 to_chars_result to_chars(char*, char*, long double, chars_format) noexcept;
MAC_CHECK_FROM_13_3 to_chars_result to_chars(char*, char*, float, chars_format, int) noexcept;
MAC_CHECK_FROM_13_3 to_chars_result to_chars(char*, char*, double, chars_format, int) noexcept;
MAC_CHECK_FROM_13_3 to_chars_result to_chars(char*, char*, long double, chars_format, int) noexcept;
}  // namespace std

#endif
