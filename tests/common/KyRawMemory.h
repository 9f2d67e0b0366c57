#pragma once
// Byte reads and writes that AddressSanitizer does not check: the heap tests
// reach into guard areas and back-offset words on purpose, which the heap
// keeps poisoned in sanitized builds.
#include <cstddef>
#include <cstdint>

#if defined(__SANITIZE_ADDRESS__)
#define KY_TEST_RAW __attribute__((no_sanitize_address, noinline))
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define KY_TEST_RAW __attribute__((no_sanitize_address, noinline))
#endif
#endif
#ifndef KY_TEST_RAW
#define KY_TEST_RAW
#endif

namespace KyTest {

KY_TEST_RAW inline void RawCopy(void* out, const void* in, size_t bytes)
{
    auto* o = static_cast<volatile uint8_t*>(out);
    const auto* p = static_cast<const volatile uint8_t*>(in);
    for (size_t i = 0; i < bytes; ++i) o[i] = p[i];
}

KY_TEST_RAW inline void RawStore(void* at, uint8_t value) { *static_cast<volatile uint8_t*>(at) = value; }

}  // namespace KyTest
