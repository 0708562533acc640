#pragma once

// The metadata tables' columns and the coded indices that point between them, shared by the
// layout reader (column sizes) and the row check (what each value may be).
#include "Runtime/Mono/ManagedAssemblyCheck.h"

#include <cstdint>

namespace ManagedAssembly
{
enum class ColumnKind : std::uint8_t
{
    None,
    Fixed,      // a constant of `width` bytes
    String,     // #Strings offset
    Guid,       // #GUID index, 1-based, 0 for none
    Blob,       // #Blob offset
    Index,      // a row of `target`, never 0
    List,       // the first row of a run in `target` (or its pointer table); runs do not go backwards
    Coded,      // a coded index of kind `target`; `nullable` lets 0 stand for none
};

struct Column
{
    ColumnKind kind = ColumnKind::None;
    std::uint8_t target = 0;
    std::uint8_t width = 0;
    bool nullable = false;
};

enum CodedKind : std::uint8_t
{
    kTypeDefOrRef, kHasConstant, kHasCustomAttribute, kHasFieldMarshal, kHasDeclSecurity, kMemberRefParent,
    kHasSemantics, kMethodDefOrRef, kMemberForwarded, kImplementation, kCustomAttributeType, kResolutionScope,
    kTypeOrMethodDef,
    kCodedKindCount
};

constexpr std::uint8_t kUnusedTag = 0xFF;

struct CodedIndex
{
    std::uint8_t tagBits;
    std::uint8_t count;
    std::uint8_t tables[22];
};

const CodedIndex& CodedIndexOf(CodedKind kind);
const Column* ColumnsOf(TableId table, std::size_t& count);
const char* TableName(TableId table);
} // namespace ManagedAssembly
