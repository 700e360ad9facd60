// Whether this build runs under AddressSanitizer, whose shadow memory defeats address-space limits.
#pragma once

#if defined(__SANITIZE_ADDRESS__)
#define OTP_TEST_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define OTP_TEST_ASAN 1
#endif
#endif
