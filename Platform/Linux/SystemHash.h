#pragma once

#include <cstddef>
#include <cstdint>

// Message digests from the system's cryptographic library.
void SystemMD5(const void* data, std::size_t size, std::uint8_t digest[16]);
// One MD5 block transform: folds the 64-byte block into the four state words. For digests that
// share MD5's rounds but finish with their own padding.
void SystemMD5Compress(std::uint32_t state[4], const std::uint8_t block[64]);
void SystemSHA1(const void* data, std::size_t size, std::uint8_t digest[20]);
