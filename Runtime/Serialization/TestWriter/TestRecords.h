/*
 * Each record has one templated Transfer that passes its fields, with their names, to whatever
 * transfer object it is given, so the same function serves every direction and format. The order
 * of calls in it sets the stored order. TestRecord covers the breadth of field kinds, while
 * OldSettings and NewSettings share a type string but differ in fields, which makes a pair for
 * reading data of one layout into the other.
 */
#pragma once

// Records whose transfer functions visit every kind of field, shared by the tests and the fuzzer.
#include "Runtime/Serialization/MathTransfer.h"
#include "Runtime/Serialization/TestWriter/TestWriter.h"

#include <map>
#include <vector>

struct TestRecord
{
    bool flagA = false;
    bool flagB = false;
    bool flagC = false;
    std::int32_t count = 0;
    float ratio = 0.0f;
    double precise = 0.0;
    std::uint16_t small = 0;
    std::int16_t signedSmall = 0;
    std::uint64_t big = 0;
    std::int64_t signedBig = 0;
    std::int8_t tiny = 0;
    std::uint8_t byte = 0;
    EngineString name;
    std::vector<std::int32_t> numbers;
    dynamic_array<std::uint8_t> bytes;
    std::vector<EngineString> words;
    std::map<std::int32_t, EngineString> table;
    Vector3f position{0.0f, 0.0f, 0.0f};
    Quaternionf rotation{0.0f, 0.0f, 0.0f, 1.0f};
    Matrix4x4f matrix;
    ColorRGBA color;
    ColorRGBA8 packed;
    Gradient gradient;
    AnimationCurveTpl<float> curve;
    PPtr<Object> reference;
    dynamic_array<std::uint8_t> blob;

    static const char* GetTypeString() { return "TestRecord"; }

    template <typename TransferFunction>
    void Transfer(TransferFunction& transfer)
    {
        // Declared ahead of the fields, so the transfer knows the version before it visits any of
        // them.
        transfer.DeclareVersion(3);
        transfer.Transfer(flagA, "m_FlagA");
        transfer.Transfer(flagB, "m_FlagB");
        transfer.Transfer(flagC, "m_FlagC");
        // Three flags of one byte each come before this, so the stream needs padding to put the
        // 4-byte count on a boundary. Adding or removing a small field changes the padding, and
        // with it the stored layout.
        transfer.Align();
        transfer.Transfer(count, "m_Count");
        transfer.Transfer(ratio, "m_Ratio");
        transfer.Transfer(precise, "m_Precise");
        transfer.Transfer(small, "m_Small");
        transfer.Transfer(signedSmall, "m_SignedSmall");
        transfer.Align();
        transfer.Transfer(big, "m_Big");
        transfer.Transfer(signedBig, "m_SignedBig");
        transfer.Transfer(tiny, "m_Tiny");
        transfer.Transfer(byte, "m_Byte");
        // Pads after the two single bytes, before the name.
        transfer.Align();
        transfer.Transfer(name, "m_Name");
        transfer.Transfer(numbers, "m_Numbers");
        transfer.Transfer(bytes, "m_Bytes");
        transfer.Transfer(words, "m_Words");
        transfer.Transfer(table, "m_Table");
        transfer.Transfer(position, "m_Position");
        transfer.Transfer(rotation, "m_Rotation");
        transfer.Transfer(matrix, "m_Matrix");
        transfer.Transfer(color, "m_Color");
        transfer.Transfer(packed, "m_Packed");
        transfer.Transfer(gradient, "m_Gradient");
        transfer.Transfer(curve, "m_Curve");
        transfer.Transfer(reference, "m_Reference");
        // The same C++ type as m_Bytes, but sent down the typeless path, which in the binary
        // writer is a byte count, the raw bytes and a closing alignment.
        transfer.TransferTypelessData(blob, "m_Blob");
    }
};

// An older layout of a settings record: renamed, narrower and since removed fields.
struct OldSettings
{
    std::int32_t legacyEnabled = 0;            // now "m_Enabled" (bool), was "m_IsEnabled"
    std::uint16_t width = 0;                   // now "int"
    std::int16_t offset = 0;                   // now "int"
    Vector3f anchor{0.0f, 0.0f, 0.0f};         // now Vector2f
    std::vector<EngineString> removedNames;    // dropped
    std::int32_t mismatched = 0;               // now a float stored as int... (no converter: see test)
    float scale = 0.0f;                        // now "int": no converter

    // Has to match the string in NewSettings, so that both count as the same type.
    static const char* GetTypeString() { return "Settings"; }
    template <typename TransferFunction>
    void Transfer(TransferFunction& transfer)
    {
        transfer.Transfer(legacyEnabled, "m_IsEnabled");
        transfer.Transfer(width, "m_Width");
        transfer.Transfer(offset, "m_Offset");
        transfer.Align();
        transfer.Transfer(anchor, "m_Anchor");
        // Of variable length and without a counterpart in NewSettings, so a reader must step over
        // the whole array to reach the fields after it.
        transfer.Transfer(removedNames, "m_RemovedNames");
        transfer.Transfer(mismatched, "m_Mismatched");
        transfer.Transfer(scale, "m_Scale");
    }
};

// The newer layout of the same settings. Most defaults are unusual values, so a field that a read
// leaves alone can be told from one it filled: width still at -7 was not assigned.
struct NewSettings
{
    bool enabled = false;
    std::int32_t width = -7;
    std::int32_t offset = -7;
    Vector2f anchor{-1.0f, -1.0f};
    float mismatched = -1.0f;
    std::int32_t scale = 99;
    std::int32_t added = 1234;

    static const char* GetTypeString() { return "Settings"; }
    template <typename TransferFunction>
    void Transfer(TransferFunction& transfer)
    {
        transfer.Transfer(enabled, "m_Enabled");
        // The flag is a single byte where the old layout had a 4-byte integer, so padding is
        // needed before the width.
        transfer.Align();
        transfer.Transfer(width, "m_Width");
        transfer.Transfer(offset, "m_Offset");
        transfer.Transfer(anchor, "m_Anchor");
        transfer.Transfer(mismatched, "m_Mismatched");
        transfer.Transfer(scale, "m_Scale");
        // OldSettings has no such field, so old data holds nothing for it and 1234 is the value to
        // look for after reading.
        transfer.Transfer(added, "m_Added");
    }
};

TestRecord MakeFilledTestRecord();
