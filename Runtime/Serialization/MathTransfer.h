/*
 * Gives each math type one templated Transfer that names its fields in stored order, and the same
 * code serves reading, writing, type tree building and reference remapping. Field names, type
 * strings and call order are therefore the data format: changing one changes what is written and
 * what older data matches. Types whose members cannot be handed over directly go through local
 * variables, and those are copied back only when the transfer really reads.
 */
#pragma once

// The serialized layouts of the math value types, colours, gradients and curves.
#include "Runtime/Foundation/Math/AABB.h"
#include "Runtime/Foundation/Math/AnimationCurve.h"
#include "Runtime/Foundation/Math/Color.h"
#include "Runtime/Foundation/Math/Gradient.h"
#include "Runtime/Foundation/Math/Matrix4x4.h"
#include "Runtime/Foundation/Math/Quaternion.h"
#include "Runtime/Foundation/Math/Rect.h"
#include "Runtime/Foundation/Math/Vector2.h"
#include "Runtime/Foundation/Math/Vector3.h"
#include "Runtime/Foundation/Math/Vector4.h"
#include "Runtime/Serialization/SerializeTraits.h"

#include <cstdio>

// Base of the specializations below. It marks a type as made of named fields rather than as a
// single basic value, so each specialization supplies only its type string and Transfer.
template <typename T>
struct CompositeSerializeTraits
{
    static constexpr bool kIsBasic = false;
};

template <>
struct SerializeTraits<Vector2f> : CompositeSerializeTraits<Vector2f>
{
    static const char* GetTypeString() { return "Vector2f"; }
    template <typename TransferFunction>
    static void Transfer(Vector2f& data, TransferFunction& transfer)
    {
        transfer.Transfer(data.x, "x");
        transfer.Transfer(data.y, "y");
    }
};

template <>
struct SerializeTraits<Rectf> : CompositeSerializeTraits<Rectf>
{
    static const char* GetTypeString() { return "Rectf"; }
    template <typename TransferFunction>
    static void Transfer(Rectf& data, TransferFunction& transfer)
    {
        // The version is declared before the first field, as in the other versioned types here, so
        // that it belongs to the Rectf itself and is known before its fields are handled.
        transfer.DeclareVersion(2);
        transfer.Transfer(data.x, "x");
        transfer.Transfer(data.y, "y");
        transfer.Transfer(data.width, "width");
        transfer.Transfer(data.height, "height");
    }
};

template <>
struct SerializeTraits<Vector3f> : CompositeSerializeTraits<Vector3f>
{
    // Recorded in the type tree only; readers match vectors stored with or without it.
    static constexpr std::uint32_t kTypeMetaFlags = 0x200000;
    static const char* GetTypeString() { return "Vector3f"; }
    template <typename TransferFunction>
    static void Transfer(Vector3f& data, TransferFunction& transfer)
    {
        transfer.Transfer(data.x, "x");
        transfer.Transfer(data.y, "y");
        transfer.Transfer(data.z, "z");
    }
};

template <>
struct SerializeTraits<AABB> : CompositeSerializeTraits<AABB>
{
    static const char* GetTypeString() { return "AABB"; }
    template <typename TransferFunction>
    static void Transfer(AABB& data, TransferFunction& transfer)
    {
        transfer.Transfer(data.m_Center, "m_Center");
        transfer.Transfer(data.m_Extent, "m_Extent");
    }
};

template <>
struct SerializeTraits<Vector4f> : CompositeSerializeTraits<Vector4f>
{
    static const char* GetTypeString() { return "Vector4f"; }
    template <typename TransferFunction>
    static void Transfer(Vector4f& data, TransferFunction& transfer)
    {
        transfer.Transfer(data.x, "x");
        transfer.Transfer(data.y, "y");
        transfer.Transfer(data.z, "z");
        transfer.Transfer(data.w, "w");
    }
};

template <>
struct SerializeTraits<Quaternionf> : CompositeSerializeTraits<Quaternionf>
{
    // Fields and order equal those of Vector4f, so the type string is what distinguishes the two
    // in a type tree.
    static const char* GetTypeString() { return "Quaternionf"; }
    template <typename TransferFunction>
    static void Transfer(Quaternionf& data, TransferFunction& transfer)
    {
        transfer.Transfer(data.x, "x");
        transfer.Transfer(data.y, "y");
        transfer.Transfer(data.z, "z");
        transfer.Transfer(data.w, "w");
    }
};

// Sixteen fields e<row><column>, row by row, over column-major storage.
template <>
struct SerializeTraits<Matrix4x4f> : CompositeSerializeTraits<Matrix4x4f>
{
    static const char* GetTypeString() { return "Matrix4x4f"; }
    template <typename TransferFunction>
    static void Transfer(Matrix4x4f& data, TransferFunction& transfer)
    {
        static const char* const kNames[16] = {"e00", "e01", "e02", "e03", "e10", "e11", "e12", "e13",
                                               "e20", "e21", "e22", "e23", "e30", "e31", "e32", "e33"};
        // The name index follows the loops, not the storage: row 1, column 2 gives index 6, which
        // is "e12". Swapping the loops would transpose every matrix in streamed data.
        for (int row = 0; row < 4; ++row)
            for (int column = 0; column < 4; ++column)
                transfer.Transfer(data.Get(row, column), kNames[row * 4 + column]);
    }
};

template <>
struct SerializeTraits<ColorRGBA> : CompositeSerializeTraits<ColorRGBA>
{
    static constexpr std::uint32_t kTypeMetaFlags = 0x200000;
    static const char* GetTypeString() { return "ColorRGBA"; }
    template <typename TransferFunction>
    static void Transfer(ColorRGBA& data, TransferFunction& transfer)
    {
        transfer.Transfer(data.r, "r", 1);
        transfer.Transfer(data.g, "g", 1);
        transfer.Transfer(data.b, "b", 1);
        transfer.Transfer(data.a, "a", 1);
    }
};

// One word "rgba" in memory order: byte-swapped streams keep the bytes as they are.
template <>
struct SerializeTraits<ColorRGBA8> : CompositeSerializeTraits<ColorRGBA8>
{
    // Shares its type string with the float colour. Version 2 and the single field "rgba", in
    // place of four float fields, tell the two layouts apart.
    static const char* GetTypeString() { return "ColorRGBA"; }
    template <typename TransferFunction>
    static void Transfer(ColorRGBA8& data, TransferFunction& transfer)
    {
        transfer.DeclareVersion(2);
        // The transfer works on a copy of the packed colour, so a read has to store the word back
        // afterwards, while a write or a remap leaves the colour untouched.
        std::uint32_t word = data.GetUInt32();
        transfer.Transfer(word, "rgba", 1);
        if constexpr (TransferFunction::kIsReading && !TransferFunction::kIsRemap)
        {
            // A converting reader has already reversed the word as it would any integer. Reversing
            // it again restores the stored order: bytes 1 2 3 4 arrive as 4 3 2 1 and become 1 2 3
            // 4 again. Without this, red and alpha would trade places, and so would green and
            // blue.
            if (transfer.ConvertsEndianness())
                SwapEndianBytes(word);
            // Copies all four channel bytes starting at r, which relies on the channels lying next
            // to each other in memory.
            std::memcpy(&data.r, &word, sizeof(word));
        }
    }
};

template <>
struct SerializeTraits<Gradient> : CompositeSerializeTraits<Gradient>
{
    static const char* GetTypeString() { return "GradientNEW"; }
    template <typename TransferFunction>
    static void Transfer(Gradient& data, TransferFunction& transfer)
    {
        // All slots are transferred whatever the key counts say, so a gradient has a fixed stored
        // layout. The three loops keep keys, colour times and alpha times in separate runs;
        // merging them would change the byte order. The name table has eight entries per run, so
        // kMaxKeys must not exceed eight.
        for (int i = 0; i < Gradient::kMaxKeys; ++i)
            transfer.Transfer(data.GetKey(i), KeyName(0, i), 1);
        for (int i = 0; i < Gradient::kMaxKeys; ++i)
            transfer.Transfer(data.GetColorTime(i), KeyName(1, i), 1);
        for (int i = 0; i < Gradient::kMaxKeys; ++i)
            transfer.Transfer(data.GetAlphaTime(i), KeyName(2, i), 1);
        // The counts are stored as single bytes, so they pass through narrow locals instead of the
        // gradient's own accessors.
        std::uint8_t colorKeys = static_cast<std::uint8_t>(data.GetNumColorKeys());
        std::uint8_t alphaKeys = static_cast<std::uint8_t>(data.GetNumAlphaKeys());
        transfer.Transfer(colorKeys, "m_NumColorKeys", 1);
        transfer.Transfer(alphaKeys, "m_NumAlphaKeys", 1);
        // Two single bytes would leave the following data unaligned; readers and writers both pad
        // here, so the call must stay in step for all transfers.
        transfer.Align();
        if constexpr (TransferFunction::kIsReading && !TransferFunction::kIsRemap)
        {
            // The repair comes after both setters because it has to judge the two counts as they
            // were stored, and damaged data can hold any byte value.
            data.SetNumColorKeys(colorKeys);
            data.SetNumAlphaKeys(alphaKeys);
            data.RepairKeyCounts();
        }
    }

private:
    // Field names must outlive the transfer (type trees keep copies, the safe read compares).
    static const char* KeyName(int kind, int index)
    {
        // The first index picks the run (0 keys, 1 colour times, 2 alpha times) and the second the
        // slot, so KeyName(1, 3) is "ctime3". String literals last for the whole program, which a
        // name formatted into a local buffer would not.
        static const char* const kNames[3][8] = {
            {"key0", "key1", "key2", "key3", "key4", "key5", "key6", "key7"},
            {"ctime0", "ctime1", "ctime2", "ctime3", "ctime4", "ctime5", "ctime6", "ctime7"},
            {"atime0", "atime1", "atime2", "atime3", "atime4", "atime5", "atime6", "atime7"}};
        return kNames[kind][index];
    }
};

// One key of a float, Vector3f or Quaternionf curve: the same four fields, typed by the value.
template <typename T>
struct SerializeTraits<KeyframeTpl<T>> : CompositeSerializeTraits<KeyframeTpl<T>>
{
    // Floats without padding in memory (16, 40 and 52 bytes): native key arrays read as one block.
    static constexpr bool kStoredAsInMemory = true;
    // Keys of all value types share this name; only the types of the value and slope fields below
    // show which curve a key belongs to.
    static const char* GetTypeString() { return "Keyframe"; }
    template <typename TransferFunction>
    static void Transfer(KeyframeTpl<T>& data, TransferFunction& transfer)
    {
        // This order must equal the member order in memory, or block reads of key arrays would
        // disagree with reads field by field. One time and three values give the sizes: 4 + 3 * 4
        // = 16, 4 + 3 * 12 = 40 and 4 + 3 * 16 = 52 bytes.
        transfer.Transfer(data.time, "time");
        transfer.Transfer(data.value, "value");
        transfer.Transfer(data.inSlope, "inSlope");
        transfer.Transfer(data.outSlope, "outSlope");
    }
};

// Keys, then the stored (internal) wrap modes; any read resets both evaluation caches. The
// Vector3f and Quaternionf curves share the float curve's type name and layout.
template <typename T>
struct SerializeTraits<AnimationCurveTpl<T>> : CompositeSerializeTraits<AnimationCurveTpl<T>>
{
    static const char* GetTypeString() { return "AnimationCurve"; }
    template <typename TransferFunction>
    static void Transfer(AnimationCurveTpl<T>& data, TransferFunction& transfer)
    {
        transfer.DeclareVersion(2);
        // The locals start with the curve's present modes, so if a transfer leaves one untouched,
        // the same mode is simply set again below.
        std::int32_t preInfinity = data.GetPreInfinityInternal();
        std::int32_t postInfinity = data.GetPostInfinityInternal();
        transfer.Transfer(data.GetKeysForTransfer(), "m_Curve", 1);
        transfer.Transfer(preInfinity, "m_PreInfinity", 1);
        transfer.Transfer(postInfinity, "m_PostInfinity", 1);
        if constexpr (TransferFunction::kIsReading && !TransferFunction::kIsRemap)
        {
            // Runs after the keys have been replaced. The caches go last, since they could still
            // describe the old keys and would give stale results on the next evaluation.
            data.SetPreInfinityInternal(preInfinity);
            data.SetPostInfinityInternal(postInfinity);
            data.ResetEvaluationCache();
        }
    }
};
