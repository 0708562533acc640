// Texture combiners of the desktop OpenGL device: decoding the combiner words, the creation check,
// and the per-unit texture environment, sent only where a word or colour changed.
#include "Runtime/GfxDevice/OpenGL/GLTextureCombiners.h"

#include "Runtime/Foundation/Memory/MemoryManager.h"
#include "Runtime/GfxDevice/FixedFunctionState.h"
#include "Runtime/GfxDevice/GraphicsCaps.h"
#include "Runtime/GfxDevice/OpenGL/GLDispatch.h"
#include "Runtime/GfxDevice/OpenGL/GLGfxDevice.h"
#include "Runtime/Shaders/Properties/ShaderPropertySheet.h"
#include "Runtime/Shaders/Properties/TexEnv.h"
#include "Runtime/Shaders/ShaderStateValues.h"

#include <algorithm>
#include <cstring>
#include <new>
#include <vector>

namespace
{
// Indexed by a two-bit field of the combiner word, so the four entries cover what the mask can
// yield and no range check is needed.
const unsigned kCombinerSources[4] = {GL_PREVIOUS, GL_TEXTURE, GL_CONSTANT, GL_PRIMARY_COLOR};
// The order carries meaning: odd entries read alpha, and setting bit 0 turns a colour entry into
// its alpha counterpart (0 to 1, 2 to 3). DecodeGLCombinerWord relies on this, so entries must not
// be reordered.
const unsigned kCombinerOperands[4] = {GL_SRC_COLOR, GL_SRC_ALPHA, GL_ONE_MINUS_SRC_COLOR, GL_ONE_MINUS_SRC_ALPHA};
// Indexed by the low three bits of the operation byte when kThreeArgumentBit is clear. Entries 6
// and 7, the dot products, are replaced on the alpha side before the lookup.
const unsigned kCombinerOperations[8] = {GL_REPLACE, GL_MODULATE, GL_ADD, GL_ADD_SIGNED,
                                 GL_SUBTRACT, GL_INTERPOLATE, GL_DOT3_RGB, GL_DOT3_RGBA};
// Indexed by ThreeArgumentKind. Entry 0 is core GL; the other three need the ATI extension or, for
// kinds 1 and 2, the NV rewrite in DecodeGLCombinerWord.
const unsigned kThreeArgumentOperations[4] = {GL_INTERPOLATE, GL_MODULATE_ADD_ATI, GL_MODULATE_SIGNED_ADD_ATI,
                                              GL_MODULATE_SUBTRACT_ATI};
// Scratch for the per-stage records below this size lives on the stack.

enum
{
    kThreeArgumentBit = 0x80,
    kKindLerp = 0,
};

// Bits 8 to 15 select the operation. For 0x02010100 this gives 1, which is GL_MODULATE.
int OperationByte(UInt32 word)
{
    return int((word >> 8) & 0xFF);
}

// Meaningful only when kThreeArgumentBit is set. Operation 0xA1 shifted right by 5 is 5, and
// masked with 3 gives kind 1, a modulate-add.
int ThreeArgumentKind(int operation)
{
    return (operation >> 5) & 3;
}

// The handle is the record's address, as CreateTextureCombiners casts it, so a null handle becomes
// a null record and callers test for that.
TextureCombinersGL* CombinersRecordOf(TextureCombinersHandle handle)
{
    return reinterpret_cast<TextureCombinersGL*>(handle);
}

// Parameter names for one side of the environment, so SendCombinerWord can run the same code for
// colour and alpha. Slot 3 exists only in the NV four-argument form.
struct CombinerNames
{
    GLenum combine, source[4], operand[4], scale;
};
const CombinerNames kColorNames = {GL_COMBINE_RGB,
                                   {GL_SOURCE0_RGB, GL_SOURCE1_RGB, GL_SOURCE2_RGB, GL_SOURCE3_RGB_NV},
                                   {GL_OPERAND0_RGB, GL_OPERAND1_RGB, GL_OPERAND2_RGB, GL_OPERAND3_RGB_NV},
                                   GL_RGB_SCALE};
const CombinerNames kAlphaNames = {GL_COMBINE_ALPHA,
                                   {GL_SOURCE0_ALPHA, GL_SOURCE1_ALPHA, GL_SOURCE2_ALPHA, GL_SOURCE3_ALPHA_NV},
                                   {GL_OPERAND0_ALPHA, GL_OPERAND1_ALPHA, GL_OPERAND2_ALPHA, GL_OPERAND3_ALPHA_NV},
                                   GL_ALPHA_SCALE};

// Writes to whichever texture unit is active, so the caller selects the unit first. It decodes the
// word again instead of taking a decoded setting, and leaves the cache update to the caller.
void SendCombinerWord(UInt32 word, bool alpha)
{
    const GLCombinerSetting setting = DecodeGLCombinerWord(word, alpha);
    const CombinerNames& names = alpha ? kAlphaNames : kColorNames;
    // Two-argument words set slots 0 and 1 even for GL_REPLACE, which reads only slot 0. Slot 2
    // keeps its old GL value, since two-argument operations do not read it.
    const int arguments = setting.threeArguments ? 3 : 2;
    for (int slot = 0; slot < arguments; ++slot)
    {
        gl::glTexEnvi(GL_TEXTURE_ENV, names.source[slot], GLint(setting.sources[slot]));
        gl::glTexEnvi(GL_TEXTURE_ENV, names.operand[slot], GLint(setting.operands[slot]));
    }
    gl::glTexEnvi(GL_TEXTURE_ENV, names.combine, GLint(setting.combine));
    if (setting.nvForm)
    {
        // The fourth argument is a constant one: zero, taken as one minus itself.
        gl::glTexEnvi(GL_TEXTURE_ENV, names.source[3], GL_ZERO);
        gl::glTexEnvi(GL_TEXTURE_ENV, names.operand[3], alpha ? GL_ONE_MINUS_SRC_ALPHA : GL_ONE_MINUS_SRC_COLOR);
    }
    gl::glTexEnvf(GL_TEXTURE_ENV, names.scale, setting.scale);
}
} // namespace

// Splits a word into GL values. Bits 24 to 31 hold the scale, 16 to 19 argument 0, 8 to 15 the
// operation and 0 to 3 argument 1, where an argument is a two-bit source below a two-bit operand.
// For example, 0x02010100 on the colour side is texture colour times previous colour, scaled by 2.
// It does not check support itself: IsCombineModeSupported has to accept the word first.
GLCombinerSetting DecodeGLCombinerWord(UInt32 word, bool alpha)
{
    // Operand numbers with bit 0 set are the alpha forms.
    auto operand = [alpha](UInt32 bits) { return kCombinerOperands[(bits & 3) | (alpha ? 1u : 0u)]; };
    // Value-initialised, so nvForm, threeArguments and slot 2 stay zero on the two-argument path,
    // which returns without setting them.
    GLCombinerSetting setting{};
    const unsigned argument0Source = kCombinerSources[(word >> 16) & 3];
    const unsigned argument0Operand = operand(word >> 18);
    const unsigned argument1Source = kCombinerSources[word & 3];
    const unsigned argument1Operand = operand(word >> 2);
    setting.scale = float(word >> 24);
    const int operation = OperationByte(word);
    setting.sources[0] = argument0Source;
    setting.operands[0] = argument0Operand;
    setting.sources[1] = argument1Source;
    setting.operands[1] = argument1Operand;
    if ((operation & kThreeArgumentBit) == 0)
    {
        int number = operation & 7;
        // The alpha side has no dot products (a dot product's alpha comes from the colour side).
        if (alpha && (number == 6 || number == 7))
            number = 0;
        setting.combine = kCombinerOperations[number];
        return setting;
    }
    setting.threeArguments = true;
    const int kind = ThreeArgumentKind(operation);
    // The third argument is packed into the operation byte: bits 0 and 1 give its source and bit 3
    // inverts it. It reads alpha on both sides, so 0x89 is a lerp weighted by one minus texture
    // alpha.
    const unsigned argument2Source = kCombinerSources[operation & 3];
    const unsigned argument2Operand = (operation & 8) != 0 ? GL_ONE_MINUS_SRC_ALPHA : GL_SRC_ALPHA;
    if (kind == kKindLerp || gGraphicsCaps.gl.hasTextureEnvCombine3ATI)
    {
        setting.combine = kThreeArgumentOperations[kind];
        setting.sources[2] = argument2Source;
        setting.operands[2] = argument2Operand;
        return setting;
    }
    // argument 0 x argument 2 + argument 1 x 1, as a sum of two products.
    setting.nvForm = true;
    // In the NV mode GL_ADD gives slot 0 x slot 1 + slot 2 x slot 3. Argument 2 therefore moves to
    // slot 1 and argument 1 to slot 2, with SendCombinerWord filling slot 3 with one.
    setting.combine = kind == 1 ? GL_ADD : GL_ADD_SIGNED;
    setting.sources[1] = argument2Source;
    setting.operands[1] = argument2Operand;
    setting.sources[2] = argument1Source;
    setting.operands[2] = argument1Operand;
    return setting;
}

// Two-argument operations and the lerp pass on any hardware here. The other three-argument kinds
// depend on an extension, and kind 3, the subtraction, has no NV equivalent and needs ATI.
bool GLGfxDevice::IsCombineModeSupported(UInt32 combineMode)
{
    const int operation = OperationByte(combineMode);
    if ((operation & kThreeArgumentBit) == 0)
        return true;
    const int kind = ThreeArgumentKind(operation);
    if (kind == kKindLerp || gGraphicsCaps.gl.hasTextureEnvCombine3ATI)
        return true;
    return gGraphicsCaps.gl.hasTextureEnvCombine3NV && kind != 3;
}

// Returns null as the refusal when one stage cannot be set up, so an unsupported pass is found at
// creation and not while drawing. A count of zero is valid, even with null stages, and yields a
// record that enables no unit.
TextureCombinersHandle GLGfxDevice::CreateTextureCombiners(int count, const ShaderLabTextureStages* stages,
                                                           const ShaderPropertySheet* props, bool, bool)
{
    if (count < 0 || count > gGraphicsCaps.maxTexUnits || (count > 0 && stages == nullptr))
        return nullptr;
    for (int i = 0; i < count; ++i)
    {
        // An alpha word in the NV form under a colour word that is not cannot be set up either.
        if (!IsCombineModeSupported(stages[i].colorCombiner) || !IsCombineModeSupported(stages[i].alphaCombiner))
            return nullptr;
        // Without properties the texture dimension cannot be looked up, so only the combiner words
        // are checked.
        if (props == nullptr)
            continue;
        int dimension = -1, texGen = -1;
        GetTexEnvDimensionAndTexGen(props, stages[i].texture.index, dimension, texGen);
        if (dimension == kTexEnvDim3D && !gGraphicsCaps.has3DTexture)
            return nullptr;
    }
    // Only the pointer to the stages is kept: the array must outlive the record and stay at the
    // same address.
    TextureCombinersGL* record = MORVO_NEW(TextureCombinersGL, kMemGfxDevice)(TextureCombinersGL{count, stages});
    return reinterpret_cast<TextureCombinersHandle>(record);
}

// Clears the caller's handle before freeing the record, so the handle cannot be used afterwards. A
// null handle is accepted, and the stage array is left to its owner.
void GLGfxDevice::DeleteTextureCombiners(TextureCombinersHandle& combiners)
{
    TextureCombinersGL* record = CombinersRecordOf(combiners);
    combiners = nullptr;
    if (record != nullptr)
        MORVO_DELETE(record, kMemGfxDevice);
}

// Resolves the stages' textures and colours against the property sheet, then passes the results to
// SetTextureCombinersThreadable through a callback. A null handle resolves zero stages.
void GLGfxDevice::SetTextureCombiners(TextureCombinersHandle combiners, const ShaderPropertySheet* props)
{
    const TextureCombinersGL* record = CombinersRecordOf(combiners);
    // The lambda captures nothing so that it can serve as a plain callback; the device and handle
    // travel through the context pointer instead. The struct lives in this stack frame and is
    // valid only until the function returns.
    struct Call
    {
        GLGfxDevice* device;
        TextureCombinersHandle combiners;
    } call{this, combiners};
    ResolveTextureCombinerStages(
        record != nullptr ? record->stages : nullptr, record != nullptr ? std::min(record->count, std::max(gGraphicsCaps.maxTexUnits, 0)) : 0, props,
        [](void* context, const TexEnvData* bindings, const float(*colors)[4]) {
            Call& c = *static_cast<Call*>(context);
            c.device->SetTextureCombinersThreadable(c.combiners, bindings, colors);
        },
        &call);
}

// Applies already resolved bindings and colours, one unit per stage, and turns off the units
// beyond them. If the record or either array is null the count is zero and every unit in range is
// disabled.
void GLGfxDevice::SetTextureCombinersThreadable(TextureCombinersHandle combiners, const TexEnvData* bindings,
                                                const float (*texColors)[4])
{
    const TextureCombinersGL* record = CombinersRecordOf(combiners);
    // Keeps unit indices below kGLMaxTextureUnits even where the driver reports more units.
    const int units = std::clamp(gGraphicsCaps.maxTexUnits, 0, int(kGLMaxTextureUnits));
    const int count = record != nullptr && bindings != nullptr && texColors != nullptr ? std::min(record->count, units) : 0;
    const bool selectUnits = gGraphicsCaps.maxTexImageUnits > 1;
    for (int i = 0; i < count; ++i)
    {
        const ShaderLabTextureStages& stage = record->stages[i];
        ApplyTexEnvData(*this, i, i, bindings[i]);
        DeviceStateGL::CombinerUnit& cached = m_State.combiners[i];
        // Compares bytes, not float values: 0.0 against -0.0 counts as a change and costs only one
        // redundant call.
        const bool colorChanged = std::memcmp(cached.constantColor, texColors[i], sizeof(cached.constantColor)) != 0;
        const bool colorWordChanged = stage.colorCombiner != cached.colorWord;
        const bool alphaWordChanged = stage.alphaCombiner != cached.alphaWord;
        if (!colorChanged && !colorWordChanged && !alphaWordChanged)
            continue;
        // The texture environment belongs to the active unit, whatever binding the texture left.
        if (selectUnits)
            gl::glActiveTextureARB(GL_TEXTURE0 + i);
        if (colorChanged)
        {
            gl::glTexEnvfv(GL_TEXTURE_ENV, GL_TEXTURE_ENV_COLOR, texColors[i]);
            std::memcpy(cached.constantColor, texColors[i], sizeof(cached.constantColor));
        }
        if (colorWordChanged || alphaWordChanged)
        {
            // One mode for both sides: the sum-of-products form when either side needs it.
            const bool nvForm = DecodeGLCombinerWord(stage.colorCombiner, false).nvForm ||
                                DecodeGLCombinerWord(stage.alphaCombiner, true).nvForm;
            gl::glTexEnvi(GL_TEXTURE_ENV, GL_TEXTURE_ENV_MODE, nvForm ? GL_COMBINE4_NV : GL_COMBINE);
        }
        if (colorWordChanged)
        {
            SendCombinerWord(stage.colorCombiner, false);
            cached.colorWord = stage.colorCombiner;
        }
        if (alphaWordChanged)
        {
            SendCombinerWord(stage.alphaCombiner, true);
            cached.alphaWord = stage.alphaCombiner;
        }
    }
    // With two stages and four units, units 2 and 3 are turned off, so textures of an earlier pass
    // do not keep contributing.
    for (int i = count; i < units; ++i)
        DisableTextureUnit(i);
    // The loops can leave another unit active, so unit 0 is selected again before returning.
    if (selectUnits)
        gl::glActiveTextureARB(GL_TEXTURE0);
}
