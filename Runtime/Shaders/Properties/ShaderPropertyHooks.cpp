/*
 * Keeps one file-level pointer per hook, hands back or calls what was registered, and gives a
 * neutral answer when a hook it would call is missing. The setters store just the pointer, so a
 * registered storage or table must outlive its use. The colour conversions at the end ask the
 * colour space hook first, then convert channel by channel.
 */
#include "Runtime/Shaders/Properties/ShaderPropertyHooks.h"

#include <cmath>

static const BuiltinPropertyStorage* sBuiltinStorage = nullptr;
static const TexEnvTextureHooks* sTextureHooks = nullptr;
static DefaultTextureIDSource sDefaultTextureSource = nullptr;
static MaterialPropertiesChangedCallback sMaterialChanged = nullptr;
static ActiveColorSpaceQuery sColorSpaceQuery = nullptr;

void SetBuiltinPropertyStorage(const BuiltinPropertyStorage* storage)
{
    sBuiltinStorage = storage;
}

const BuiltinPropertyStorage* GetBuiltinPropertyStorage()
{
    return sBuiltinStorage;
}

void SetTexEnvTextureHooks(const TexEnvTextureHooks* hooks)
{
    sTextureHooks = hooks;
}

const TexEnvTextureHooks* GetTexEnvTextureHooks()
{
    return sTextureHooks;
}

void SetDefaultTextureIDSource(DefaultTextureIDSource source)
{
    sDefaultTextureSource = source;
}

TextureID GetDefaultTextureIDFor(int dimension)
{
    return sDefaultTextureSource != nullptr ? sDefaultTextureSource(dimension) : 0;
}

void SetMaterialPropertiesChangedCallback(MaterialPropertiesChangedCallback callback)
{
    sMaterialChanged = callback;
}

void NotifyMaterialPropertiesChanged(Material* material)
{
    if (material != nullptr && sMaterialChanged != nullptr)
        sMaterialChanged(material);
}

void SetActiveColorSpaceQuery(ActiveColorSpaceQuery query)
{
    sColorSpaceQuery = query;
}

bool IsActiveColorSpaceLinear()
{
    return sColorSpaceQuery != nullptr && sColorSpaceQuery() == 1;
}

// Follows the sRGB curve up to 1, so 0.5 gives about 0.214. From 1 on a plain power takes over;
// both forms give 1 at 1, so there is no step. Negative input takes the linear branch and stays
// negative.
float GammaToLinearSpace(float value)
{
    if (value <= 0.04045f)
        return value / 12.92f;
    if (value < 1.0f)
        return std::pow((value + 0.055f) / 1.055f, 2.4f);
    return std::pow(value, 2.4f);
}

float LinearToGammaSpace(float value)
{
    // Negative input becomes 0, so a negative value does not survive a round trip through
    // GammaToLinearSpace.
    if (value <= 0.0f)
        return 0.0f;
    if (value <= 0.0031308f)
        return 12.92f * value;
    // The exponent is the float 0.41666, not 1/2.4.
    if (value <= 1.0f)
        return 1.055f * std::pow(value, 0.41666f) - 0.055f;
    return std::pow(value, 0.41666f);
}

ColorRGBA ColorToActiveSpace(const ColorRGBA& color)
{
    if (!IsActiveColorSpaceLinear())
        return color;
    return ColorRGBA(GammaToLinearSpace(color.r), GammaToLinearSpace(color.g), GammaToLinearSpace(color.b), color.a);
}

ColorRGBA ColorFromActiveSpace(const ColorRGBA& color)
{
    if (!IsActiveColorSpaceLinear())
        return color;
    return ColorRGBA(LinearToGammaSpace(color.r), LinearToGammaSpace(color.g), LinearToGammaSpace(color.b), color.a);
}
