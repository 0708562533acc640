#pragma once

// A check of a managed assembly file's bytes, run before the managed runtime reads them. The
// runtime trusts the metadata it is given: an index past the end of a heap or a table ends the
// process with an assertion, and broken IL can crash its compiler. This walks the whole file once
// (PE/COFF headers, the CLI header, the metadata streams, every table row, every method body and
// every IL instruction) and answers whether each offset, index, length and token stays in range.
//
// It is a format check, not a type-safety verifier: a well-formed assembly whose code is wrong
// still loads.
#include <array>
#include <cstddef>
#include <cstdint>
#include <string>

namespace ManagedAssembly
{
enum TableId : std::uint8_t
{
    kModule, kTypeRef, kTypeDef, kFieldPtr, kField, kMethodPtr, kMethodDef, kParamPtr, kParam, kInterfaceImpl,
    kMemberRef, kConstant, kCustomAttribute, kFieldMarshal, kDeclSecurity, kClassLayout, kFieldLayout,
    kStandAloneSig, kEventMap, kEventPtr, kEvent, kPropertyMap, kPropertyPtr, kProperty, kMethodSemantics,
    kMethodImpl, kModuleRef, kTypeSpec, kImplMap, kFieldRVA, kENCLog, kENCMap, kAssembly, kAssemblyProcessor,
    kAssemblyOS, kAssemblyRef, kAssemblyRefProcessor, kAssemblyRefOS, kFile, kExportedType, kManifestResource,
    kNestedClass, kGenericParam, kMethodSpec, kGenericParamConstraint,
    kTableCount
};

constexpr std::size_t kMaxColumns = 9;

struct TableLayout
{
    std::uint32_t rows = 0;
    std::size_t offset = 0;   // file offset of the first row
    std::uint32_t rowSize = 0;
    std::uint8_t columnCount = 0;
    std::array<std::uint8_t, kMaxColumns> columnOffset{};
    std::array<std::uint8_t, kMaxColumns> columnSize{};
};

struct HeapRange
{
    std::size_t offset = 0;   // file offset
    std::uint32_t size = 0;
    bool present = false;
};

struct SectionRange
{
    std::uint32_t virtualAddress = 0;
    std::uint32_t rawSize = 0;
    std::uint32_t rawOffset = 0;
};

// Where everything is, once the headers, stream headers and table sizes have been found sound.
struct Layout
{
    const std::uint8_t* data = nullptr;
    std::size_t size = 0;
    std::array<SectionRange, 96> sections{};
    std::size_t sectionCount = 0;
    std::uint32_t cliFlags = 0;
    std::uint32_t entryPointToken = 0;
    std::uint32_t resourcesRva = 0;
    std::uint32_t resourcesSize = 0;
    HeapRange strings;
    HeapRange blob;
    HeapRange guid;
    HeapRange userStrings;
    HeapRange tableStream;
    std::array<TableLayout, kTableCount> tables{};

    // The file offset of `length` bytes at `rva`, when they all lie in one section's file data.
    bool MapRva(std::uint64_t rva, std::uint64_t length, std::size_t& offset) const;
    // Rows count from 1. Every row the table stream claims lies inside it once the layout is read.
    std::size_t CellOffset(TableId table, std::uint32_t row, std::size_t column) const
    {
        const TableLayout& shape = tables[table];
        return shape.offset + std::size_t(row - 1) * shape.rowSize + shape.columnOffset[column];
    }
    std::uint32_t Cell(TableId table, std::uint32_t row, std::size_t column) const
    {
        const std::uint8_t* at = data + CellOffset(table, row, column);
        switch (tables[table].columnSize[column])
        {
        case 1: return at[0];
        case 2: return std::uint32_t(at[0]) | (std::uint32_t(at[1]) << 8);
        default:
            return std::uint32_t(at[0]) | (std::uint32_t(at[1]) << 8) | (std::uint32_t(at[2]) << 16) |
                   (std::uint32_t(at[3]) << 24);
        }
    }
};

// Reads the headers and the table stream's shape; fills `problem` and answers false when any of
// them lies outside the file.
bool ReadLayout(const std::uint8_t* data, std::size_t size, Layout& layout, std::string& problem);

// Where a method's IL lies, as its header says.
struct MethodBody
{
    std::size_t headerOffset = 0;
    std::size_t codeOffset = 0;
    std::uint32_t codeSize = 0;
    std::uint32_t localSignatureToken = 0;
    bool fat = false;
    bool moreSections = false;
};

bool ReadMethodBody(const Layout& layout, std::uint32_t rva, MethodBody& body, std::string& problem);
} // namespace ManagedAssembly

// Answers whether the bytes are a well-formed assembly; when not, `problem` says what is wrong, as
// a phrase that can follow "The assembly ... is damaged: ".
bool CheckManagedAssembly(const std::uint8_t* data, std::size_t size, std::string& problem);
