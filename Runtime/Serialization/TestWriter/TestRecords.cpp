/*
 * Fills a TestRecord with values chosen to expose transfer mistakes: mixed signs, uneven lengths
 * and distinct neighbours, so that a dropped, swapped or shifted field shows up in a comparison.
 */
#include "Runtime/Serialization/TestWriter/TestRecords.h"

TestRecord MakeFilledTestRecord()
{
    TestRecord r;
    // flagB keeps its default, so the flags read true, false, true.
    r.flagA = true;
    r.flagC = true;
    r.count = -123456;
    r.ratio = 0.625f;
    // Far too small for a float, so a detour through single precision would turn it into zero.
    r.precise = -1.0e-300;
    r.small = 0xBEEF;
    r.signedSmall = -2;
    // All eight bytes differ, so any wrong byte order changes the value.
    r.big = 0x0102030405060708ull;
    r.signedBig = -0x1122334455667788ll;
    r.tiny = -5;
    r.byte = 200;
    r.name = "hello";
    r.numbers = {1, -2, 0x7FFFFFFF};
    r.bytes.push_back(9);
    r.bytes.push_back(8);
    r.bytes.push_back(7);
    r.words = {EngineString("a"), EngineString(""), EngineString("longer word")};
    r.table[3] = "three";
    // Added second but visited first, as the map is ordered by key.
    r.table[-1] = "minus one";
    r.position = Vector3f(1.0f, 2.0f, 3.0f);
    r.rotation = Quaternionf(0.0f, 0.6f, 0.0f, 0.8f);
    for (int i = 0; i < 16; ++i)
        r.matrix[i] = static_cast<float>(i) * 0.5f;
    r.color = ColorRGBA(0.25f, 0.5f, 0.75f, 1.0f);
    r.packed = ColorRGBA8(1, 2, 3, 4);
    GradientColorKey colorKeys[3] = {};
    colorKeys[0].color = ColorRGBA(1.0f, 0.0f, 0.0f, 1.0f);
    colorKeys[0].time = 0.0f;
    colorKeys[1].color = ColorRGBA(0.0f, 1.0f, 0.0f, 1.0f);
    colorKeys[1].time = 0.5f;
    colorKeys[2].color = ColorRGBA(0.0f, 0.0f, 1.0f, 1.0f);
    colorKeys[2].time = 1.0f;
    r.gradient.SetColorKeys(colorKeys, 3);
    KeyframeTpl<float> keys[2];
    keys[0].time = 0.0f;
    keys[0].value = 1.0f;
    keys[1].time = 2.0f;
    keys[1].value = -1.0f;
    keys[1].inSlope = 0.5f;
    r.curve.Assign(keys, keys + 2);
    r.curve.SetPostInfinityInternal(2);
    r.reference = PPtr<Object>(4242);
    for (int i = 0; i < 5; ++i)
        r.blob.push_back(static_cast<std::uint8_t>(0xA0 + i));
    return r;
}
