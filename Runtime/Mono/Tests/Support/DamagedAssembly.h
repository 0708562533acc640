#pragma once

// Assembly bytes for the tests of the assembly check: read from a file, and damaged in a way the
// runtime itself would not survive.
#include "Runtime/Mono/ManagedAssemblyCheck.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

inline std::vector<char> ReadFileBytes(const std::string& path)
{
    std::ifstream file(path, std::ios::binary);
    return std::vector<char>(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
}

// The second type's name moved past the string heap: the runtime ends the process once it reads
// that type (when it first looks a class up in the assembly).
inline std::vector<char> WithSecondTypeNamePastStrings(std::vector<char> bytes)
{
    ManagedAssembly::Layout layout;
    std::string problem;
    const auto* data = reinterpret_cast<const std::uint8_t*>(bytes.data());
    EXPECT_TRUE(ManagedAssembly::ReadLayout(data, bytes.size(), layout, problem)) << problem;
    const std::size_t width = layout.tables[ManagedAssembly::kTypeDef].columnSize[1];
    const std::size_t highByte = layout.CellOffset(ManagedAssembly::kTypeDef, 2, 1) + width - 1;
    bytes[highByte] = static_cast<char>(bytes[highByte] ^ 0xFF);
    return bytes;
}
