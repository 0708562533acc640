/*
 * Checks how shader parameters are packed into a byte layout, filled with values and recorded for
 * later patching. Parameters are added to GpuProgramParameters, which reserves room for them;
 * PrepareValues then writes values found in a property sheet, the global sheet or the device's
 * built-ins, and, given a GfxPatchInfo, notes which bytes came from outside the sheet.
 * RecordTexEnvPatch, RecordFloatPatch and RecordVectorPatch are also called directly. The lookups
 * depend on a current device and a global sheet, so each test starts with a ScopedParameterDevice.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "Runtime/GfxDevice/GfxDeviceSetup.h"
#include "Runtime/GfxDevice/GfxPatchInfo.h"
#include "Runtime/GfxDevice/GpuProgramParameters.h"
#include "Runtime/GfxDevice/Testing/RecordingGfxDevice.h"
#include "Runtime/Shaders/Properties/ShaderPropertySheet.h"
#include "Runtime/Shaders/ShaderStateValues.h"

namespace
{
// A current device (its built-in values) and the global sheet for one test.
struct ScopedParameterDevice
{
    ScopedParameterDevice()
    {
        SetGfxDevice(&device);
        CreateGlobalProperties();
    }
    // Undoes the constructor in reverse order, and does so before the device member itself is
    // destroyed.
    ~ScopedParameterDevice()
    {
        DestroyGlobalProperties();
        SetGfxDevice(nullptr);
    }
    // The reference is good only while the scope lives, because the destructor destroys the global
    // sheet.
    ShaderPropertySheet& Global() { return *GetGlobalProperties(); }
    RecordingGfxDevice device;
};

// Copies the bytes out, since reading through a cast pointer would break the C++ aliasing rules
// and could be misaligned. T has to be trivially copyable, and offset + sizeof(T) must stay within
// bytes.
template <typename T>
T ReadAt(const std::vector<std::uint8_t>& bytes, std::size_t offset)
{
    T value;
    std::memcpy(&value, bytes.data() + offset, sizeof(T));
    return value;
}

// The caller has to keep the count floats from this byte offset inside bytes; no range is checked
// here.
std::vector<float> FloatsAt(const std::vector<std::uint8_t>& bytes, std::size_t offset, int count)
{
    std::vector<float> values(static_cast<std::size_t>(count));
    std::memcpy(values.data(), bytes.data() + offset, sizeof(float) * std::size_t(count));
    return values;
}

// Names interned in this order get increasing ids, so the packed order (by id) is known.
struct LayoutNames
{
    // Members are initialized in declaration order, so rearranging them would change the ids and
    // with them the offsets the tests expect.
    FastPropertyName f{"_PackF"}, v{"_PackV"}, m{"_PackM"}, cbv{"_PackCBV"}, light{"morvo_LightColor0"},
        tex{"_PackTex"}, buf{"_PackBuf"}, cb{"PackCB"};
};

// Added against the id order: the layout sorts what it packs.
void BuildLayout(GpuProgramParameters& params, const LayoutNames& n)
{
    // The number after the name is the parameter's index in the program and says nothing about its
    // packed place: _PackF has index 2 but is packed first.
    params.AddMatrixParam("_PackM", 8, 4, 4, -1, nullptr);
    params.AddVectorParam("_PackV", 4, 0, 4, -1, nullptr);
    params.AddVectorParam("_PackF", 2, 0, 1, -1, nullptr);
    // The returned index, not the bind point 3, is what ties the two vectors below to this buffer.
    const int cb = params.AddConstantBuffer(n.cb, 20, 3);
    params.AddVectorParam("morvo_LightColor0", 16, 0, 4, cb, nullptr);
    params.AddVectorParam("_PackCBV", 0, 0, 4, cb, nullptr);
    params.AddTextureParam(0, 0, "_PackTex", 2, nullptr);
    params.AddBufferParam(1, "_PackBuf", nullptr);
    params.AddMatrixParam("glstate_matrix_mvp", 0, 4, 4, -1, nullptr); // per draw: no room
}

// Byte offsets of the packed layout: _PackF, _PackV, _PackM, then the buffer's _PackCBV and
// morvo_LightColor0 (built-in ids sort after user ids), the texture and the buffer handle.
const std::size_t kOffF = 0, kOffV = 16, kOffM = 32, kOffCBV = 100, kOffLight = 116, kOffTex = 132, kOffBuf = 212,
                  kLayoutSize = 216;

// Checks each packed range against a known source. A vector slot takes 16 bytes even for one
// component, a 4x4 matrix a 4-byte count plus 64 bytes, a texture 80 and a buffer handle 4. The
// offsets follow from that: 0, 16, 32, then 32 + 68 = 100, 116, 132 and 132 + 80 = 212, with the
// end at 216.
TEST(GpuProgramParameters, PrepareValuesIsByteExact)
{
    ScopedParameterDevice scope;
    LayoutNames n;
    GpuProgramParameters params;
    BuildLayout(params, n);
    // Has to stop the test on a mismatch, because PrepareValues writes valuesSize bytes into
    // storage that is sized from kLayoutSize.
    ASSERT_EQ(int(kLayoutSize), params.valuesSize);
    EXPECT_EQ(1u, params.constantBuffers.size());
    EXPECT_EQ(32, params.constantBuffers[0].size); // rounded up to 16
    EXPECT_EQ(3, params.constantBuffers[0].bindPoint);

    // The values are spread over the possible sources: this sheet holds _PackF and _PackTex, the
    // global sheet _PackV, _PackM and _PackBuf, and the device the light color. _PackCBV is set
    // nowhere.
    ShaderPropertySheet sheet;
    sheet.SetFloat(n.f, 2.5f);
    scope.Global().SetVector(n.v, Vector4f(1, 2, 3, 4));
    // The sixteen elements all differ, from 0.5 to 15.5, so a shifted or transposed matrix would
    // not compare equal.
    float matrix[16];
    for (int i = 0; i < 16; ++i)
        matrix[i] = float(i) + 0.5f;
    scope.Global().SetArray(n.m, 16, matrix);
    const float light[4] = {0.25f, 0.5f, 0.75f, 1.0f};
    // Built-in vector 0 is the one morvo_LightColor0 reads, so this is the value expected at
    // kOffLight.
    std::memcpy(scope.device.GetBuiltinValues().vectors[0], light, sizeof(light));
    sheet.SetTextureWithSize(n.tex, 42, 8, 8, 0.125f, 0.125f, 1.0f, 1.0f);
    scope.Global().SetBuffer(n.buf, 9);

    // Guard bytes after the layout show that exactly valuesSize bytes are written.
    std::vector<std::uint8_t> bytes(kLayoutSize + 32, 0xAB);
    // The result points just past the last byte written, which here is the first guard byte.
    std::uint8_t* end = params.PrepareValues(&sheet, bytes.data());
    EXPECT_EQ(bytes.data() + kLayoutSize, end);
    for (std::size_t i = kLayoutSize; i < bytes.size(); ++i)
        ASSERT_EQ(0xAB, bytes[i]) << i;

    // A single float is padded with zeros to a full slot of four components.
    EXPECT_EQ((std::vector<float>{2.5f, 0, 0, 0}), FloatsAt(bytes, kOffF, 4));
    EXPECT_EQ((std::vector<float>{1, 2, 3, 4}), FloatsAt(bytes, kOffV, 4));
    // The element count comes before the matrix, so its floats start 4 bytes later, at 36.
    EXPECT_EQ(16, ReadAt<std::int32_t>(bytes, kOffM));
    EXPECT_EQ(std::vector<float>(matrix, matrix + 16), FloatsAt(bytes, kOffM + 4, 16));
    EXPECT_EQ((std::vector<float>{0, 0, 0, 0}), FloatsAt(bytes, kOffCBV, 4)); // missing: zero
    EXPECT_EQ(std::vector<float>(light, light + 4), FloatsAt(bytes, kOffLight, 4));
    const TexEnvData texture = ReadAt<TexEnvData>(bytes, kOffTex);
    EXPECT_EQ(42u, texture.texture);
    EXPECT_EQ(n.tex.index, texture.name);
    // The low four bits carry the dimension, the 2 given to AddTextureParam. The texture has no
    // matrix property, hence the identity bit on the next line.
    EXPECT_EQ(2u, texture.flags & 0xF);
    EXPECT_NE(0u, texture.flags & TexEnvData::kIdentityMatrixBit);
    EXPECT_EQ(9u, ReadAt<std::uint32_t>(bytes, kOffBuf));

    // The per-draw matrix took no room; its record says where the device writes it.
    const BuiltinShaderParamIndices::Entry& mvp = params.builtinIndices.entries[0];
    EXPECT_EQ(0, mvp.index);
    EXPECT_EQ(4, mvp.rows);
    EXPECT_EQ(4, mvp.columns);
    EXPECT_EQ(-1, mvp.constantBuffer);
    for (int i = 1; i < BuiltinShaderParamIndices::kEntryCount; ++i)
        EXPECT_FALSE(params.builtinIndices.IsUsed(i)) << i;
}

// Passes a patch list to PrepareValues and checks which values get an entry. What the local sheet
// holds itself gets none; a value from the global sheet or the built-ins, or one found nowhere,
// does.
TEST(GpuProgramParameters, PatchesForGlobalBuiltinAndMissingValuesOnly)
{
    ScopedParameterDevice scope;
    LayoutNames n;
    GpuProgramParameters params;
    BuildLayout(params, n);
    ShaderPropertySheet sheet;
    sheet.SetFloat(n.f, 2.5f); // source 0: no patch
    scope.Global().SetVector(n.v, Vector4f(1, 2, 3, 4));
    float matrix[16] = {};
    scope.Global().SetArray(n.m, 16, matrix);
    sheet.SetTextureWithSize(n.tex, 42, 8, 8, 0.125f, 0.125f, 1.0f, 1.0f);
    scope.Global().SetBuffer(n.buf, 9);

    // The values land 8 bytes into the recording: offsets count from its start.
    std::vector<std::uint8_t> recording(8 + kLayoutSize, 0);
    GfxPatchInfo patches;
    bool notCacheable = false;
    // The third argument is the position that patch offsets are counted from, so _PackV at layout
    // offset 16 is recorded at 8 + 16 = 24.
    params.PrepareValues(&sheet, recording.data() + 8, recording.data(), &patches, &notCacheable);
    // A missing vector does not rule out caching: _PackCBV is unset here and gets a patch with a
    // null source instead.
    EXPECT_FALSE(notCacheable);

    EXPECT_TRUE(patches.floats.empty());
    ASSERT_EQ(3u, patches.vectors.size());
    EXPECT_EQ(n.v, patches.vectors[0].name);
    // Compares addresses and not values: the patch points at the entry inside the global sheet.
    EXPECT_EQ(&scope.Global().GetVectors().at(n.v), patches.vectors[0].source);
    EXPECT_EQ(8 + kOffV, patches.vectors[0].offset);
    EXPECT_EQ(n.cbv, patches.vectors[1].name);
    EXPECT_EQ(nullptr, patches.vectors[1].source);
    EXPECT_EQ(8 + kOffCBV, patches.vectors[1].offset);
    EXPECT_EQ(n.light, patches.vectors[2].name);
    EXPECT_EQ(scope.device.GetBuiltinValues().vectors[0], patches.vectors[2].source);
    EXPECT_EQ(8 + kOffLight, patches.vectors[2].offset);
    // A global matrix is refreshed by name: the sheet's array storage moves as arrays grow.
    ASSERT_EQ(1u, patches.matrices.size());
    EXPECT_EQ(n.m, patches.matrices[0].name);
    EXPECT_EQ(nullptr, patches.matrices[0].source);
    // Points past the element count to the first float: 8 + 32 + 4 = 44.
    EXPECT_EQ(8 + kOffM + 4, patches.matrices[0].offset);
    EXPECT_TRUE(patches.texEnvs.empty()); // the sheet's own texture without a matrix property
    ASSERT_EQ(1u, patches.buffers.size());
    EXPECT_EQ(&scope.Global().GetBuffers().at(n.buf), patches.buffers[0].source);
    EXPECT_EQ(8 + kOffBuf, patches.buffers[0].offset);

    // A float from the global sheet, a buffer nobody holds and a texture nobody holds.
    ShaderPropertySheet empty;
    // The same name needed no patch above, where the local sheet held it. Looked up with an empty
    // sheet, it is found in the global one and gets an entry.
    scope.Global().SetFloat(n.f, 6.0f);
    GfxPatchInfo second;
    GpuProgramParameters small;
    small.AddVectorParam("_PackF", 0, 0, 1, -1, nullptr);
    // Added before the texture but packed after it: 16 bytes for the float and 80 for the texture
    // put the buffer at 96.
    small.AddBufferParam(0, "_PackNoBuf", nullptr);
    small.AddTextureParam(0, 0, "_PackNoTex", 2, nullptr);
    std::vector<std::uint8_t> bytes(std::size_t(small.valuesSize));
    small.PrepareValues(&empty, bytes.data(), bytes.data(), &second, &notCacheable);
    // A texture found nowhere cannot be recorded, just as RecordTexEnvPatch returns false for one
    // in TexEnvPatchFlags. The missing buffer still gets a patch, with a null source.
    EXPECT_TRUE(notCacheable);
    ASSERT_EQ(1u, second.floats.size());
    EXPECT_EQ(&scope.Global().GetFloats().at(n.f), second.floats[0].source);
    EXPECT_EQ(0u, second.floats[0].offset);
    ASSERT_EQ(1u, second.buffers.size());
    EXPECT_EQ(nullptr, second.buffers[0].source);
    EXPECT_EQ(96u, second.buffers[0].offset); // after the float and the texture
}

// Takes one parameter set through its states: empty, changed by an addition, and ready once
// MakeReady or PrepareValues has run. Along the way the name set adds up the bytes of distinct,
// non-built-in names, which is a different total from the size of the layout.
TEST(GpuProgramParameters, LookupStateAndPropertyNameSet)
{
    ScopedParameterDevice scope;
    GpuProgramParameters params;
    GpuProgramPropertyNameSet names;
    EXPECT_EQ(GpuProgramParameters::kStateEmpty, params.state);
    params.AddVectorParam("_FindOutside", 0, 0, 4, -1, &names);
    EXPECT_EQ(GpuProgramParameters::kStateChanged, params.state);
    EXPECT_EQ(16, names.valueBytes);
    const int cb = params.AddConstantBuffer(FastPropertyName("FindCB"), 64, -1);
    params.AddMatrixParam("_FindInside", 0, 4, 4, cb, &names);
    EXPECT_EQ(16 + 68, names.valueBytes);
    params.AddTextureParam(0, 0, "_FindTex", 2, &names);
    params.AddTextureParam(1, 1, "_FindTex", 4, &names);
    EXPECT_EQ(16 + 68 + 80, names.valueBytes); // one name counts once
    params.AddBufferParam(0, "_FindBuf", &names);
    EXPECT_EQ(16 + 68 + 80 + 4, names.valueBytes);
    params.AddVectorParam("morvo_LightColor1", 1, 0, 4, -1, &names); // built in: not counted
    params.AddVectorParam("morvo_Scale", 7, 0, 3, cb, &names);       // per draw: not counted, no room
    params.AddMatrixParam("_Object2World", 4, 4, 4, -1, &names);
    EXPECT_EQ(16 + 68 + 80 + 4, names.valueBytes);
    EXPECT_EQ(4u, names.names.size());
    // The layout counts what the name set leaves out: both _FindTex bindings get their own 80
    // bytes and the built-in light color gets 16. The two per-draw values take no room here
    // either, so the total is 264.
    EXPECT_EQ(16 + 68 + 80 + 80 + 4 + 16, params.valuesSize);
    const BuiltinShaderParamIndices::Entry& scale = params.builtinIndices.entries[BuiltinShaderParamIndices::kScaleEntry];
    EXPECT_EQ(7, scale.index);
    EXPECT_EQ(3, scale.columns);
    EXPECT_EQ(cb, scale.constantBuffer);
    EXPECT_EQ(4, params.builtinIndices.entries[2].index); // _Object2World is per-draw entry 2

    params.MakeReady();
    EXPECT_EQ(GpuProgramParameters::kStateReady, params.state);
    // Starts at a value that is neither cb nor -1, so a lookup that left it untouched would be
    // noticed.
    int buffer = 99;
    const GpuProgramParameters::ValueParameter* inside = params.FindValueParam(FastPropertyName("_FindInside"), buffer);
    ASSERT_NE(nullptr, inside);
    EXPECT_EQ(cb, buffer);
    EXPECT_EQ(4, inside->rows);
    // For a parameter outside any constant buffer the lookup sets the buffer index to -1.
    ASSERT_NE(nullptr, params.FindValueParam(FastPropertyName("_FindOutside"), buffer));
    EXPECT_EQ(-1, buffer);
    EXPECT_EQ(nullptr, params.FindValueParam(FastPropertyName("_FindAbsent"), buffer));
    // Textures are looked up by name and dimension together. The one name has separate entries for
    // 2 and 4, and asking for 3 finds nothing.
    const GpuProgramParameters::TextureParameter* flat = params.FindTextureParam(FastPropertyName("_FindTex"), 2);
    const GpuProgramParameters::TextureParameter* cube = params.FindTextureParam(FastPropertyName("_FindTex"), 4);
    ASSERT_NE(nullptr, flat);
    ASSERT_NE(nullptr, cube);
    EXPECT_EQ(0, flat->index);
    EXPECT_EQ(1, cube->samplerIndex);
    EXPECT_EQ(nullptr, params.FindTextureParam(FastPropertyName("_FindTex"), 3));

    // Added after MakeReady: the state goes back to 1 and the next PrepareValues indexes it.
    params.AddVectorParam("_FindLate", 3, 0, 2, -1, &names);
    EXPECT_EQ(GpuProgramParameters::kStateChanged, params.state);
    EXPECT_EQ(nullptr, params.FindValueParam(FastPropertyName("_FindLate"), buffer));
    // Has to be sized after the late addition, which changes valuesSize. The four extra bytes
    // serve as guards.
    std::vector<std::uint8_t> bytes(std::size_t(params.valuesSize) + 4, 0xCD);
    // Runs without a local sheet; the call still has to cover the whole layout and return its end.
    EXPECT_EQ(bytes.data() + params.valuesSize, params.PrepareValues(nullptr, bytes.data()));
    EXPECT_EQ(GpuProgramParameters::kStateReady, params.state);
    EXPECT_NE(nullptr, params.FindValueParam(FastPropertyName("_FindLate"), buffer));
    EXPECT_EQ(0xCD, bytes[std::size_t(params.valuesSize)]);

    // An empty layout becomes ready too; a buffer index beyond the list adds nothing.
    GpuProgramParameters empty;
    // No constant buffer was added to this set, so index 5 refers to nothing and the vector is
    // dropped.
    empty.AddVectorParam("_FindOutside", 0, 0, 4, 5, nullptr);
    EXPECT_EQ(0, empty.valuesSize);
    empty.MakeReady();
    EXPECT_EQ(GpuProgramParameters::kStateReady, empty.state);
}

// The two flags are independent. kPatchBinding is set when the texture comes from outside the
// sheet, and kPatchMatrix when a matrix property is named but the sheet does not hold it, be it
// global or missing. A texture found nowhere makes the call return false and leaves no entry, even
// with a global matrix.
TEST(GpuProgramParameters, TexEnvPatchFlags)
{
    ScopedParameterDevice scope;
    const FastPropertyName own("_PatchOwnTex"), global("_PatchGlobalTex"), missing("_PatchNoTex"),
        globalMatrix("_PatchGlobalMatrix"), missingMatrix("_PatchNoMatrix"), sheetMatrix("_PatchSheetMatrix"),
        white("white");
    ShaderPropertySheet sheet;
    sheet.SetTextureWithSize(own, 42, 8, 8, 1, 1, 1, 1);
    scope.Global().SetTextureWithSize(global, 43, 8, 8, 1, 1, 1, 1);
    float matrix[16] = {2, 0, 0, 0, 0, 2, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
    scope.Global().SetArray(globalMatrix, 16, matrix);
    sheet.SetArray(sheetMatrix, 16, matrix);
    scope.device.GetBuiltinValues().texEnvs[0].SetTextureID(44, 1, 1);
    scope.device.GetBuiltinValues().texEnvs[0].SetTexture(44, 2, nullptr, nullptr);
    struct Row
    {
        const char* label;
        FastPropertyName texture;
        FastPropertyName matrix;
        bool recordable;
        std::uint32_t flags; // 0: no entry
    };
    const Row rows[] = {
        {"sheet texture", own, FastPropertyName(), true, 0},
        {"sheet texture, sheet matrix", own, sheetMatrix, true, 0},
        {"sheet texture, global matrix", own, globalMatrix, true, GfxTexEnvPatch::kPatchMatrix},
        {"sheet texture, missing matrix", own, missingMatrix, true, GfxTexEnvPatch::kPatchMatrix},
        {"global texture", global, FastPropertyName(), true, GfxTexEnvPatch::kPatchBinding},
        {"global texture, global matrix", global, globalMatrix, true,
         GfxTexEnvPatch::kPatchBinding | GfxTexEnvPatch::kPatchMatrix},
        {"built-in texture", white, FastPropertyName(), true, GfxTexEnvPatch::kPatchBinding},
        {"missing texture", missing, globalMatrix, false, 0},
    };
    for (const Row& row : rows)
    {
        // The four leading bytes make the expected patch offset 4 instead of 0, which shows that
        // it counts from the start of the recording.
        std::vector<std::uint8_t> recording(4 + 80, 0xEE);
        GfxPatchInfo patches;
        EXPECT_EQ(row.recordable, RecordTexEnvPatch(recording.data() + 4, recording.data(), patches, &sheet,
                                                    row.texture, 2, row.matrix))
            << row.label;
        // The binding is written whether or not it can be recorded.
        EXPECT_EQ(std::uint32_t(row.texture.index), ReadAt<std::uint32_t>(recording, 8)) << row.label;
        if (row.flags == 0)
        {
            EXPECT_TRUE(patches.texEnvs.empty()) << row.label;
            continue;
        }
        ASSERT_EQ(1u, patches.texEnvs.size()) << row.label;
        const GfxTexEnvPatch& patch = patches.texEnvs[0];
        EXPECT_EQ(row.flags, patch.flags) << row.label;
        EXPECT_EQ(row.texture, patch.textureName) << row.label;
        EXPECT_EQ(row.matrix, patch.matrixName) << row.label;
        EXPECT_EQ(4u, patch.offset) << row.label;
        EXPECT_EQ(2, patch.dimension) << row.label;
        PropertySource source;
        // Repeats the lookup and expects the very same object, so the patch refers to the resolved
        // environment itself and not to a copy.
        EXPECT_EQ(ShaderPropertySheet::ResolveTexEnv(&sheet, row.texture, 2, source), patch.texEnv) << row.label;
    }
    // The environment's own matrix property is used when none is given.
    scope.Global().FindTexEnv(global)->SetMatrixName(globalMatrix);
    GfxPatchInfo patches;
    std::vector<std::uint8_t> recording(80);
    EXPECT_TRUE(RecordTexEnvPatch(recording.data(), recording.data(), patches, &sheet, global, 2, FastPropertyName()));
    ASSERT_EQ(1u, patches.texEnvs.size());
    EXPECT_EQ(globalMatrix, patches.texEnvs[0].matrixName);
    EXPECT_EQ(GfxTexEnvPatch::kPatchBinding | GfxTexEnvPatch::kPatchMatrix, patches.texEnvs[0].flags);
}

// Covers values that may be constants or property references. The record functions write the
// current value at the given address and add a patch only when it was read from outside the sheet.
// One patches object gathers the results of all calls, so the counts below add up.
TEST(GfxPatchInfo, FloatAndVectorPatchesOfFixedFunctionValues)
{
    ScopedParameterDevice scope;
    const FastPropertyName sheetFloat("_FFSheet"), globalFloat("_FFGlobal"), missingFloat("_FFMissing"),
        globalVector("_FFGlobalVector"), builtin("morvo_LightColor2");
    ShaderPropertySheet sheet;
    sheet.SetFloat(sheetFloat, 1.0f);
    scope.Global().SetFloat(globalFloat, 2.0f);
    scope.Global().SetVector(globalVector, Vector4f(5, 6, 7, 8));
    scope.device.GetBuiltinValues().vectors[2][0] = 9.0f;

    std::vector<std::uint8_t> recording(64, 0);
    GfxPatchInfo patches;
    RecordFloatPatch(patches, ShaderFloatValue(3.0f), recording.data() + 4, recording.data(), &sheet);
    RecordFloatPatch(patches, ShaderFloatValue::FromProperty(sheetFloat.index), recording.data() + 8,
                     recording.data(), &sheet);
    EXPECT_TRUE(patches.IsEmpty()); // constants and the sheet's own values are never patched
    EXPECT_EQ(3.0f, ReadAt<float>(recording, 4));
    EXPECT_EQ(1.0f, ReadAt<float>(recording, 8));

    ShaderVectorValue components(0.5f, 0, 0, 1);
    components.y = ShaderFloatValue::FromProperty(globalFloat.index);
    components.z = ShaderFloatValue::FromProperty(missingFloat.index);
    // A vector property read as a single float yields its first component, which was set to 9
    // above.
    components.w = ShaderFloatValue::FromProperty(builtin.index);
    // Each component lands at 16 plus 4 times its position. The constant x gets no patch, while y,
    // z and w are recorded at 20, 24 and 28.
    RecordVectorPatch(patches, components, recording.data() + 16, recording.data(), &sheet);
    EXPECT_EQ((std::vector<float>{0.5f, 2.0f, 0.0f, 9.0f}), FloatsAt(recording, 16, 4));
    ASSERT_EQ(3u, patches.floats.size()); // one per component that reads a patched property
    EXPECT_EQ(globalFloat, patches.floats[0].name);
    EXPECT_EQ(&scope.Global().GetFloats().at(globalFloat), patches.floats[0].source);
    EXPECT_EQ(20u, patches.floats[0].offset);
    // The missing property is written as 0 and still gets a patch, with no source to point at.
    EXPECT_EQ(nullptr, patches.floats[1].source);
    EXPECT_EQ(24u, patches.floats[1].offset);
    EXPECT_EQ(scope.device.GetBuiltinValues().vectors[2], patches.floats[2].source);
    EXPECT_EQ(28u, patches.floats[2].offset);
    EXPECT_TRUE(patches.vectors.empty());

    // A whole-vector property: one vector patch, its components ignored.
    ShaderVectorValue whole = ShaderVectorValue::FromProperty(globalVector.index);
    // Refers to a global float on purpose: if the components were still looked at, a fourth float
    // patch would appear.
    whole.x = ShaderFloatValue::FromProperty(globalFloat.index);
    RecordVectorPatch(patches, whole, recording.data() + 32, recording.data(), &sheet);
    EXPECT_EQ((std::vector<float>{5, 6, 7, 8}), FloatsAt(recording, 32, 4));
    ASSERT_EQ(1u, patches.vectors.size());
    EXPECT_EQ(&scope.Global().GetVectors().at(globalVector), patches.vectors[0].source);
    EXPECT_EQ(32u, patches.vectors[0].offset);
    // Still the three from the component-wise call, so the whole-vector call added none.
    EXPECT_EQ(3u, patches.floats.size());
    patches.Reset();
    EXPECT_TRUE(patches.IsEmpty());
}
} // namespace
