#pragma once

// Signatures, method bodies and their IL, checked against the layout the metadata check has read.
#include "Runtime/Mono/ManagedAssemblyCheck.h"

#include <cstddef>
#include <cstdint>
#include <string>

namespace ManagedAssembly
{
// A compressed unsigned number of one, two or four bytes.
bool ReadCompressed(const std::uint8_t* at, std::size_t available, std::uint32_t& value, std::size_t& used);
// The bytes of blob `index`, when its length and bytes lie in the blob heap.
bool BlobAt(const Layout& layout, std::uint32_t index, std::size_t& offset, std::uint32_t& length, std::string& problem);
// Every signature the tables point at.
bool CheckSignatures(const Layout& layout, std::string& problem);
// Every IL method's header, code, exception clauses and instructions.
bool CheckMethodBodies(const Layout& layout, std::string& problem);
} // namespace ManagedAssembly
