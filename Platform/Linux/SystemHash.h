#pragma once

#include <cstddef>
#include <cstdint>

// Message digests from the system's cryptographic library.
void SystemMD5(const void* data, std::size_t size, std::uint8_t digest[16]);
void SystemSHA1(const void* data, std::size_t size, std::uint8_t digest[20]);
