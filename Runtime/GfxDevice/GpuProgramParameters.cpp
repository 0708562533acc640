/*
 * Keeps a program's parameter layout and gathers the current property values into one flat block.
 * The Add methods append parameters and grow valuesSize by the room each will take; MakeReady then
 * sorts the values by name and builds the lookup index. PrepareValues writes the loose values
 * first, then each constant buffer's values, the textures and the buffers. Sizes counted while
 * adding and bytes written while gathering have to follow the same rules, or a block sized by
 * valuesSize would not fit. When recording, each write may also leave a patch so that a replay can
 * refresh it.
 */
#include "Runtime/GfxDevice/GpuProgramParameters.h"

#include <algorithm>
#include <cstring>

#include "Runtime/GfxDevice/GfxPatchInfo.h"
#include "Runtime/Shaders/Properties/ShaderPropertySheet.h"

namespace
{
typedef GpuProgramParameters::ValueParameter ValueParameter;

// A matrix or array slot holds its float count and 16 floats; the count is never above 16.
const int kMatrixFloats = 16;

// Decides both the room reserved for a value and the way it is written, so the two cannot drift
// apart. An array of vectors has one row but still takes the larger slot.
bool IsMatrixOrArray(const ValueParameter& param)
{
    return param.rows > 1 || param.arraySize > 1;
}

int ValueBytes(const ValueParameter& param)
{
    return IsMatrixOrArray(param) ? GpuProgramParameters::kMatrixBytes : GpuProgramParameters::kVectorBytes;
}

// Saturates instead of wrapping: 256 becomes 255, where a plain cast would give 0 and make a
// matrix with that many rows count as a vector.
std::uint8_t ClampToByte(int value)
{
    return std::uint8_t(std::clamp(value, 0, 255));
}

// Patches of the global sheet's arrays keep no pointer: the sheet's array buffer moves whenever
// an array is added or grows, so replays look the matrix up by name instead.
const void* MatrixPatchSource(PropertySource source, const float* values)
{
    return source == kPropertySourceBuiltin ? values : nullptr;
}

// Resolves one value, writes its fixed-size slot at dest and returns the start of the next slot.
// The slot size does not depend on whether the property was found.
std::uint8_t* WriteValue(const ValueParameter& param, const ShaderPropertySheet* props, std::uint8_t* dest,
                         const std::uint8_t* recordingStart, GfxPatchInfo* patches)
{
    PropertySource source = kPropertySourceSheet;
    if (IsMatrixOrArray(param))
    {
        int count = 0;
        const float* values = ShaderPropertySheet::ResolveMatrix(props, param.name, kMatrixFloats, count, source);
        // Clamped before use because the count sets the length of both the copy and the zero fill.
        // With 9 floats, 36 bytes are copied and the remaining 28 are cleared, so no stale bytes
        // stay in the slot.
        count = std::clamp(count, 0, kMatrixFloats);
        const std::int32_t countWord = count;
        std::memcpy(dest, &countWord, sizeof(countWord));
        // The patch is recorded for this address, so its offset points at the floats, 4 bytes past
        // the start of the slot.
        std::uint8_t* floats = dest + sizeof(countWord);
        std::memcpy(floats, values, sizeof(float) * std::size_t(count));
        std::memset(floats + sizeof(float) * std::size_t(count), 0, sizeof(float) * std::size_t(kMatrixFloats - count));
        if (patches != nullptr)
            AddValuePatch(patches->matrices, param.name, source, MatrixPatchSource(source, values), floats,
                          recordingStart);
        return dest + GpuProgramParameters::kMatrixBytes;
    }
    const void* storage;
    if (param.columns == 1)
    {
        const float* value = ShaderPropertySheet::ResolveFloat(props, param.name, source);
        // A float takes a whole vector slot: the value comes first and three zeros fill the rest.
        const float slot[4] = {*value, 0.0f, 0.0f, 0.0f};
        std::memcpy(dest, slot, sizeof(slot));
        storage = value;
    }
    else
    {
        // All four components are copied, whatever column count was declared.
        const Vector4f* value = ShaderPropertySheet::ResolveVector(props, param.name, source);
        std::memcpy(dest, value, sizeof(Vector4f));
        storage = value;
    }
    // The list is chosen by the same column test as the lookup above, because storage points at a
    // single float in one case and at four in the other.
    if (patches != nullptr)
        AddValuePatch(param.columns == 1 ? patches->floats : patches->vectors, param.name, source, storage, dest,
                      recordingStart);
    return dest + GpuProgramParameters::kVectorBytes;
}
} // namespace

void GpuProgramPropertyNameSet::Add(FastPropertyName name, int bytes)
{
    // Built-in values come from the device; only the shader's own properties are counted.
    if (name.IsBuiltin())
        return;
    // A name counts once, with the size given first. Adding the same 16-byte vector from two
    // programs that share this set leaves valueBytes at 16.
    if (names.insert(name.index).second)
        valueBytes += bytes;
}

void GpuProgramParameters::AddVectorParam(const char* name, int index, std::uint32_t type, int columns,
                                          int constantBuffer, GpuProgramPropertyNameSet* names)
{
    int perDraw = -1;
    // A per-draw built-in becomes an index entry instead of a value parameter, so it takes no room
    // in the gathered block and is not found by FindValueParam.
    if (FindBuiltinPerDrawVectorParam(name, &perDraw))
    {
        BuiltinShaderParamIndices::Entry& entry = builtinIndices.entries[BuiltinShaderParamIndices::kScaleEntry];
        entry.index = index;
        entry.columns = std::uint16_t(columns);
        entry.constantBuffer = constantBuffer;
        return;
    }
    ValueParameter param;
    param.name = FastPropertyName(name);
    param.index = index;
    param.type = type;
    param.rows = 1;
    param.columns = ClampToByte(columns);
    AppendValueParam(param, constantBuffer, names);
}

void GpuProgramParameters::AddMatrixParam(const char* name, int index, int rows, int columns, int constantBuffer,
                                          GpuProgramPropertyNameSet* names)
{
    int perDraw = -1;
    // The upper bound guards the entries array: a built-in matrix numbered beyond the table is
    // kept as an ordinary value parameter instead.
    if (FindBuiltinPerDrawMatrixParam(name, &perDraw) && perDraw < BuiltinShaderParamIndices::kMatrixCount)
    {
        BuiltinShaderParamIndices::Entry& entry = builtinIndices.entries[perDraw];
        entry.index = index;
        entry.rows = std::uint16_t(rows);
        entry.columns = std::uint16_t(columns);
        entry.constantBuffer = constantBuffer;
        return;
    }
    ValueParameter param;
    param.name = FastPropertyName(name);
    param.index = index;
    param.rows = ClampToByte(rows);
    param.columns = ClampToByte(columns);
    AppendValueParam(param, constantBuffer, names);
}

void GpuProgramParameters::AppendValueParam(const ValueParameter& param, int constantBuffer,
                                            GpuProgramPropertyNameSet* names)
{
    // An index with no buffer behind it drops the parameter before any size is counted.
    // AddConstantBuffer must therefore come before the parameters of that buffer; a negative index
    // means the loose list.
    if (constantBuffer >= int(constantBuffers.size()))
        return;
    (constantBuffer < 0 ? valueParams : constantBuffers[std::size_t(constantBuffer)].values).push_back(param);
    // A one-row "matrix" is gathered like a vector; its room follows how it is gathered, so the
    // buffer always holds exactly valuesSize bytes.
    const int bytes = ValueBytes(param);
    valuesSize += bytes;
    // Makes the next MakeReady sort again and rebuild the index, which does not cover the new
    // parameter yet.
    state = kStateChanged;
    if (names != nullptr)
        names->Add(param.name, bytes);
}

void GpuProgramParameters::AddTextureParam(int index, int samplerIndex, const char* name, int dimension,
                                           GpuProgramPropertyNameSet* names)
{
    TextureParameter param;
    param.name = FastPropertyName(name);
    param.index = index;
    param.samplerIndex = samplerIndex;
    param.dimension = dimension;
    textureParams.push_back(param);
    // The room is reserved whether or not a texture is found later; PrepareValues fills it with
    // zeros when there is none.
    valuesSize += kTextureBytes;
    state = kStateChanged;
    if (names != nullptr)
        names->Add(param.name, kTextureBytes);
}

void GpuProgramParameters::AddBufferParam(int index, const char* name, GpuProgramPropertyNameSet* names)
{
    BufferParameter param;
    param.name = FastPropertyName(name);
    param.index = index;
    bufferParams.push_back(param);
    valuesSize += kBufferBytes;
    state = kStateChanged;
    if (names != nullptr)
        names->Add(param.name, kBufferBytes);
}

int GpuProgramParameters::AddConstantBuffer(FastPropertyName name, int size, int bindPoint)
{
    ConstantBuffer buffer;
    buffer.name = name;
    // Rounds up to a multiple of 16: 20 gives 32, 16 stays 16, and a negative size counts as 0.
    buffer.size = (std::max(size, 0) + 15) & ~15;
    buffer.bindPoint = bindPoint;
    constantBuffers.push_back(std::move(buffer));
    // The returned position is what the Add methods expect as constantBuffer.
    return int(constantBuffers.size()) - 1;
}

void GpuProgramParameters::MakeReady()
{
    if (state == kStateReady)
        return;
    // A layout that had no parameter added since creation skips the sorting and is simply marked
    // ready.
    if (state == kStateChanged)
    {
        auto byName = [](const ValueParameter& a, const ValueParameter& b) { return a.name.index < b.name.index; };
        nameIndex.clear();
        // Sorting reorders the parameters themselves, so it also fixes the order in which
        // PrepareValues writes them. Code that reads the block has to walk the lists after this
        // step.
        std::stable_sort(valueParams.begin(), valueParams.end(), byName);
        for (std::size_t i = 0; i < valueParams.size(); ++i)
            nameIndex.push_back({valueParams[i].name.index, -1, std::uint16_t(i)});
        for (std::size_t b = 0; b < constantBuffers.size(); ++b)
        {
            // Positions are taken after each list is sorted, since the index refers to final
            // places. An entry's buffer number is -1 for the loose list.
            std::vector<ValueParameter>& values = constantBuffers[b].values;
            std::stable_sort(values.begin(), values.end(), byName);
            for (std::size_t i = 0; i < values.size(); ++i)
                nameIndex.push_back({values[i].name.index, std::int16_t(b), std::uint16_t(i)});
        }
        // Stability decides between equal names: the loose entry was added first and stays ahead
        // of those in constant buffers, and a lower buffer number stays ahead of a higher one.
        std::stable_sort(nameIndex.begin(), nameIndex.end(),
                         [](const NameIndexEntry& a, const NameIndexEntry& b) { return a.name < b.name; });
    }
    state = kStateReady;
}

const GpuProgramParameters::ValueParameter* GpuProgramParameters::FindValueParam(FastPropertyName name,
                                                                                 int& outConstantBuffer) const
{
    // The binary search needs the sorted index, and this const method cannot build it, so
    // MakeReady must have run since the last value was added. The first of several equal names is
    // the one found.
    auto it = std::lower_bound(nameIndex.begin(), nameIndex.end(), name.index,
                               [](const NameIndexEntry& entry, int id) { return entry.name < id; });
    if (it == nameIndex.end() || it->name != name.index)
    {
        outConstantBuffer = -1;
        return nullptr;
    }
    outConstantBuffer = it->constantBuffer;
    const std::vector<ValueParameter>& list =
        it->constantBuffer < 0 ? valueParams : constantBuffers[std::size_t(it->constantBuffer)].values;
    return it->position < list.size() ? &list[it->position] : nullptr;
}

const GpuProgramParameters::TextureParameter* GpuProgramParameters::FindTextureParam(FastPropertyName name,
                                                                                     int dimension) const
{
    for (const TextureParameter& param : textureParams)
    {
        // Both must match, so one name can stand for textures of different dimensions. This scan
        // does not use the name index.
        if (param.name == name && param.dimension == dimension)
            return &param;
    }
    return nullptr;
}

std::uint8_t* GpuProgramParameters::PrepareValues(const ShaderPropertySheet* props, std::uint8_t* dest,
                                                  const std::uint8_t* recordingStart, GfxPatchInfo* patches,
                                                  bool* outNotCacheable)
{
    // Has to come before the first write, because it may reorder the lists walked below.
    MakeReady();
    // Without a recording, offsets count from the start of this block. This must be settled before
    // dest advances.
    if (recordingStart == nullptr)
        recordingStart = dest;
    for (const ValueParameter& param : valueParams)
        dest = WriteValue(param, props, dest, recordingStart, patches);
    for (const ConstantBuffer& buffer : constantBuffers)
    {
        for (const ValueParameter& param : buffer.values)
            dest = WriteValue(param, props, dest, recordingStart, patches);
    }
    for (const TextureParameter& param : textureParams)
    {
        if (patches != nullptr)
        {
            // The call stands first in the condition so that the binding is recorded even when the
            // caller passed no flag. The flag is only ever raised here, so the caller has to clear
            // it beforehand, and the remaining textures are still processed after a failure.
            if (!RecordTexEnvPatch(dest, recordingStart, *patches, props, param.name, param.dimension,
                                   FastPropertyName()) &&
                outNotCacheable != nullptr)
                *outNotCacheable = true;
        }
        else
        {
            PropertySource source;
            TexEnv* env = ShaderPropertySheet::ResolveTexEnv(props, param.name, param.dimension, source);
            TexEnvData data;
            if (env != nullptr)
                env->PrepareData(param.name.index, FastPropertyName(), props, data);
            else
                std::memset(static_cast<void*>(&data), 0, sizeof(data));
            std::memcpy(dest, &data, sizeof(data));
        }
        dest += kTextureBytes;
    }
    for (const BufferParameter& param : bufferParams)
    {
        PropertySource source;
        const std::uint32_t handle = ShaderPropertySheet::ResolveBuffer(props, param.name, source);
        std::memcpy(dest, &handle, sizeof(handle));
        if (patches != nullptr)
        {
            // Only the global sheet's handle has storage to point at (sources 1 and 4 here).
            const void* storage = nullptr;
            // Relies on ResolveBuffer having just found the name in the global sheet, so the
            // result of find is used without a check for end.
            if (source == kPropertySourceGlobal)
                storage = &GetGlobalProperties()->GetBuffers().find(param.name)->second;
            AddValuePatch(patches->buffers, param.name, source, storage, dest, recordingStart);
        }
        dest += kBufferBytes;
    }
    // Points just past the block. A layout with one vector and one texture returns the original
    // dest plus 16 + 80 = 96 bytes.
    return dest;
}
