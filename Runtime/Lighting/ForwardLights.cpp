/*
 * Picks the lights that affect one object in forward rendering and then loads them into the
 * device. Selection scores the candidates at the object's centre, sorts them by falling key and
 * appends a block plus light pointers to a byte buffer, giving back only the offset. The setters
 * turn such a block into built-in vectors, a matrix and keywords, which are device-wide state.
 * Lights that win no per-pixel or per-vertex slot are folded into spherical harmonics, unless the
 * object is lightmapped. Fades stored during selection are read again when vertex light colours
 * are set, so both halves must agree on which slot fades.
 */
#include "Runtime/Lighting/ForwardLights.h"

#include "Runtime/GfxDevice/BuiltinVectors.h"
#include "Runtime/GfxDevice/GfxDevice.h"
#include "Runtime/GfxDevice/GfxDeviceSetup.h"
#include "Runtime/GfxDevice/GraphicsCaps.h"
#include "Runtime/Lighting/Light.h"
#include "Runtime/Shaders/Properties/ShaderPropertyHooks.h"
#include "Runtime/Shaders/ShaderKeywords.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace
{
// Device built-in value indices.
constexpr int kVectorLightColor0 = 0;      // morvo_LightColor0..3
constexpr int kVectorWorldSpaceLightPos = 33;
constexpr int kVectorLightColor = 34;      // _LightColor0
// Seven consecutive vectors, 56 to 62: three for SHA, three for SHB and one for SHC, indexed by
// offset from this one.
constexpr int kVectorSHAr = 56;            // SHAr, SHAg, SHAb, SHBr, SHBg, SHBb, SHC
constexpr int kVector4LightPosX = 68;      // 4LightPosX0, Y0, Z0, 4LightAtten0
constexpr int kMatrixLightMatrix = 14;     // _LightMatrix0
constexpr int kKeywordVertexLightOn = 16;
constexpr int kMaxForwardVertexLights = 4;
constexpr int kMaxVertexLitLights = 8;

// T is copied as raw bytes, so it has to be trivially copyable. The resize may move the storage,
// which invalidates references obtained earlier through ForwardBlockAt or VertexLitBlockAt.
template <typename T>
void AppendBytes(std::vector<std::uint8_t>& buffer, const T& value)
{
    const std::size_t at = buffer.size();
    buffer.resize(at + sizeof(T));
    std::memcpy(buffer.data() + at, &value, sizeof(T));
}

// A negative capability counts as zero, so the std::min calls that use this can't produce a
// negative light count.
int MaxDeviceLights()
{
    return std::max(0, gGraphicsCaps.maxLights);
}

// The light's colour reaching an object, attenuated for local lights by the distance to the
// object's surface.
ColorRGBA LightColorAtObject(const Light& light, const ForwardLightObject& object)
{
    const ColorRGBA color = ColorToActiveSpace(light.GetColor());
    if (light.GetType() == kLightDirectional)
        return color * light.GetIntensity();
    // Squared lengths are compared throughout, which avoids square roots. With range 2 and a
    // squared extent of 16, the intensity is multiplied by 4 / 16 = 0.25.
    const float extentSqr = Vector3f::SqrMagnitude(object.lightingExtent);
    const float rangeSqr = light.GetRange() * light.GetRange();
    float intensity = light.GetIntensity();
    // An object larger than the light's reach gets the light spread over its size.
    if (rangeSqr < extentSqr)
        intensity *= rangeSqr / extentSqr;
    const float distanceSqr = Vector3f::SqrMagnitude(object.worldCenter - light.GetWorldPosition());
    // The distance is never taken as less than the object's extent, so a light inside or touching
    // a large object is attenuated as if it stood at the surface instead of peaking near the
    // centre.
    const float attenuation = light.AttenuateDistanceSquared(std::max(extentSqr, distanceSqr));
    return color * (attenuation * intensity);
}

// Points into the light table rather than copying the entry, so the table must not be resized
// while candidates or finished blocks refer to it.
struct SortedCandidate
{
    const ActiveLight* entry;
    float key;
};

// Position i may fade between its neighbours when they are less than 1000 apart.
bool FadeAt(const std::vector<SortedCandidate>& sorted, int i, float& fade)
{
    const int count = static_cast<int>(sorted.size());
    // The first and last positions lack a neighbour on one side, so they never fade.
    if (!(i > 0 && i < count - 1))
        return false;
    const float span = sorted[i - 1].key - sorted[i + 1].key;
    if (!(span < 1000.0f))
        return false;
    // The fade is the light's place between its neighbours' keys, so it nears 0 as the light
    // approaches the one that would replace it. Keys 3, 2 and 1 give 1 / 2.001, about 0.5. The
    // added 0.001 keeps the divisor above zero when the neighbours have equal keys.
    fade = std::clamp((sorted[i].key - sorted[i + 1].key) / (span + 0.001f), 0.0f, 1.0f);
    return true;
}
} // namespace

// A directional light has no distance falloff, so its importance is the same at any point; one
// with shadows counts 16 times as much. Other lights are weighted by their attenuation at the
// point.
float LightImportanceAt(const Light& light, const Vector3f& point)
{
    const float base = LightLuminanceImportance(light);
    if (light.GetType() == kLightDirectional)
        return light.GetShadows() != kShadowsNone ? base * 16.0f : base;
    const float distanceSqr = Vector3f::SqrMagnitude(point - light.GetWorldPosition());
    return base * light.AttenuateDistanceSquared(distanceSqr);
}

// The offset of 1000 pushes important lights towards the front of the sort and not-important ones
// towards the back, while importance still orders the lights within each mode. An importance of 3
// becomes 1003, 3 or -997.
float LightSortKey(const ActiveLight& entry, const Vector3f& point)
{
    float key = LightImportanceAt(*entry.light, point);
    if (entry.renderMode == kLightRenderModeImportant)
        key += 1000.0f;
    else if (entry.renderMode == kLightRenderModeNotImportant)
        key -= 1000.0f;
    return key;
}

// Projects the light, seen as a single direction from the object's centre, onto nine basis
// functions and adds the result. The coefficients accumulate, so the caller must initialise the
// array. Coefficient i of channel ch is stored at sh[i * 3 + ch].
void AddLightToSH(float sh[27], const Light& light, const ForwardLightObject& object, float multiplier)
{
    Vector3f d;
    if (light.GetType() == kLightDirectional)
        d = -light.GetForward();
    else
    {
        const Vector3f toLight = light.GetWorldPosition() - object.worldCenter;
        const float length = Vector3f::Magnitude(toLight);
        // A light practically at the centre has no usable direction. The zero vector avoids the
        // division and cancels the terms linear in x, y and z.
        d = length < 0.00001f ? Vector3f::zero : toLight / length;
    }
    // The factor 2 matches the doubling of per-vertex colours in SetForwardBaseLightConstants, so
    // a light keeps its scale when it moves between the two.
    const ColorRGBA c = LightColorAtObject(light, object) * (2.0f * multiplier);
    const float x = d.x, y = d.y, z = d.z;
    const float basis[9] = {0.282095f,
                            -0.488603f * y,
                            0.488603f * z,
                            -0.488603f * x,
                            1.092548f * x * y,
                            -1.092548f * y * z,
                            0.946175f * (z * z - 1.0f / 3.0f),
                            -1.092548f * x * z,
                            0.546274f * (x * x - y * y)};
    // 16 pi / 17: the clamped-cosine convolution folded into the projection.
    const float kNormalization = 2.9567931f;
    for (int i = 0; i < 9; ++i)
    {
        const float w = basis[i] * kNormalization;
        sh[i * 3 + 0] += w * c.r;
        sh[i * 3 + 1] += w * c.g;
        sh[i * 3 + 2] += w * c.b;
    }
}

// Fills the slots in sorted order: main light, additive lights, vertex lights, then harmonics. The
// result is written only at the end, when the list lengths are known.
std::size_t SelectForwardLights(std::vector<std::uint8_t>& buffer, const int* candidates, int count,
                                const ActiveLights& lights, const ForwardLightObject& object,
                                const ForwardLightsOptions& options)
{
    // A layer outside 0 to 31 yields an empty mask, which avoids an undefined shift and makes the
    // mask test on table entry 0 fail.
    const std::uint32_t layerMask = object.layer >= 0 && object.layer < 32 ? 1u << object.layer : 0u;
    const bool useProbes = object.renderableKind != kRenderableKindIntermediate && object.usesLightProbes;
    const bool skipAutoBaked = useProbes && !options.dualLightmaps;
    const int tableSize = static_cast<int>(lights.lights.size());

    std::vector<SortedCandidate> sorted;
    sorted.reserve(count > 0 ? count : 0);
    for (int i = 0; i < count; ++i)
    {
        // Indices outside the table are skipped without ending the loop.
        if (candidates[i] < 0 || candidates[i] >= tableSize)
            continue;
        const ActiveLight& entry = lights.lights[candidates[i]];
        // Lights outside the view come last in the table: the rest only matter per vertex.
        if (!options.useVertexLitPass && entry.isOffscreen)
            break;
        sorted.push_back({&entry, LightSortKey(entry, object.worldCenter)});
    }
    // The stable sort keeps lights with equal keys in candidate order, so ties are always settled
    // the same way for the same input.
    std::stable_sort(sorted.begin(), sorted.end(),
                     [](const SortedCandidate& a, const SortedCandidate& b) { return a.key > b.key; });
    const int sortedCount = static_cast<int>(sorted.size());

    ForwardLightsBlock block{};
    block.mainLight = nullptr;
    block.lastAddLightFade = 1.0f;
    block.lastVertexLightFade = 1.0f;
    std::vector<const ActiveLight*> addLights, vertexLights;

    if (options.useVertexLitPass)
    {
        // This form has no main light, additive lights or harmonics; sh stays zero from the
        // block's initialisation.
        const int n = std::min({sortedCount, kMaxVertexLitLights, MaxDeviceLights()});
        for (int i = 0; i < n; ++i)
            vertexLights.push_back(sorted[i].entry);
    }
    else
    {
        // Table entry 0 is taken as the main light without looking at the candidates, but only if
        // it reaches the object's layer and has no cookie. Otherwise the loop below may promote a
        // directional light instead.
        if (lights.hasMainLight && tableSize > 0)
        {
            const ActiveLight& first = lights.lights[0];
            if ((first.cullingMask & layerMask) != 0 && !first.hasCookie &&
                !(skipAutoBaked && first.lightmappingMode == kLightmappingAuto))
                block.mainLight = &first;
        }
        // The factor is 2 * sqrt(pi), the inverse of kB in SetForwardBaseLightConstants. An
        // ambient of 0.2 is stored as about 0.709 and comes out as 0.2 again in the constant term.
        block.sh[0] = options.ambient.r * 3.5449077f;
        block.sh[1] = options.ambient.g * 3.5449077f;
        block.sh[2] = options.ambient.b * 3.5449077f;

        // An index into sorted, not into addLights, because FadeAt compares neighbours in the
        // sorted list. It stays -1 when no additive light is to fade.
        int lastAddPosition = -1;
        for (int i = 0; i < sortedCount; ++i)
        {
            const ActiveLight& entry = *sorted[i].entry;
            const Light& light = *entry.light;
            // Such a light is neither skipped as the main light nor promoted to it, so it goes on
            // to the additive test.
            const bool realtimeOnLightmapped =
                options.objectIsLightmapped && entry.lightmappingMode == kLightmappingRealtimeOnly;
            if (block.mainLight != nullptr)
            {
                if (&entry == &lights.lights[0] && !realtimeOnLightmapped)
                    continue;
            }
            else if (entry.lightType == kLightDirectional && entry.renderMode != kLightRenderModeNotImportant &&
                     !entry.hasCookie && !realtimeOnLightmapped)
            {
                block.mainLight = &entry;
                continue;
            }
            // Important lights are added whatever the limit, yet they count towards it. With a
            // limit of 2, one important light and three automatic ones, the important light and
            // the first automatic one become additive and the other two go on to the vertex or
            // harmonics branch.
            const int additive = static_cast<int>(addLights.size());
            if (!options.noAdditivePass &&
                (entry.renderMode == kLightRenderModeImportant ||
                 (entry.renderMode != kLightRenderModeNotImportant && additive < options.pixelLightCount)))
            {
                addLights.push_back(&entry);
                // Only an automatic light that fills the last slot fades, since an important light
                // isn't subject to the limit.
                if (static_cast<int>(addLights.size()) == options.pixelLightCount &&
                    entry.renderMode != kLightRenderModeImportant)
                    lastAddPosition = i;
            }
            else if (!options.objectIsLightmapped)
            {
                if (entry.lightType == kLightDirectional ||
                    static_cast<int>(vertexLights.size()) >= kMaxForwardVertexLights)
                    AddLightToSH(block.sh, light, object, 1.0f);
                else
                    vertexLights.push_back(&entry);
            }
        }

        // The last per-pixel light fades into the per-vertex or harmonics lighting.
        float fade = 1.0f;
        bool dropped = false;
        const int vertexBefore = static_cast<int>(vertexLights.size());
        if (lastAddPosition >= 0 && FadeAt(sorted, lastAddPosition, fade))
        {
            block.lastAddLightFade = fade;
            if (!options.objectIsLightmapped)
            {
                // The share missing from the additive light is given back in the cheaper form. A
                // fade of 0.25 leaves 0.75 for harmonics or for the vertex slot.
                const ActiveLight& faded = *sorted[lastAddPosition].entry;
                if (faded.lightType == kLightDirectional)
                    AddLightToSH(block.sh, *faded.light, object, 1.0f - fade);
                else
                {
                    // It has to be first, because SetForwardBaseLightConstants applies 1 -
                    // lastAddLightFade to slot 0.
                    vertexLights.insert(vertexLights.begin(), &faded);
                    // The insertion can make five lights for four slots, so the one at the back
                    // gives way.
                    if (static_cast<int>(vertexLights.size()) > kMaxForwardVertexLights)
                    {
                        vertexLights.pop_back();
                        dropped = true;
                    }
                }
            }
        }
        if (!vertexLights.empty())
        {
            // Uses the vertex count from before the insertion, because the faded light is already
            // counted in addLights. Two additive and three vertex lights give position 2 + 3 - 1 =
            // 4.
            const int position = static_cast<int>(addLights.size()) + vertexBefore - 1 - (dropped ? 1 : 0);
            float vertexFade = 1.0f;
            block.lastVertexLightFade = FadeAt(sorted, position, vertexFade) ? vertexFade : 1.0f;
        }

        // Probe coefficients use the same 27-value layout and are added on top of the ambient and
        // light terms.
        if (useProbes)
            for (int i = 0; i < 27; ++i)
                block.sh[i] += object.lightProbeSH[i];
    }

    block.addLightCount = static_cast<int>(addLights.size());
    block.vertexLightCount = static_cast<int>(vertexLights.size());
    // An offset stays usable when a later append moves the buffer, which a pointer would not.
    const std::size_t offset = buffer.size();
    AppendBytes(buffer, block);
    // Additive pointers must come before vertex pointers, because GetVertexLights finds its start
    // by stepping over addLightCount entries.
    for (const ActiveLight* entry : addLights)
        AppendBytes(buffer, entry);
    for (const ActiveLight* entry : vertexLights)
        AppendBytes(buffer, entry);
    return offset;
}

// Sorts by plain importance, so the render mode has no influence here, unlike in
// SelectForwardLights. A block is appended even when no light qualifies, with a count of zero.
std::size_t SelectVertexLitLights(std::vector<std::uint8_t>& buffer, const int* candidates, int count,
                                  const ActiveLights& lights, const Vector3f& objectCenter)
{
    std::vector<SortedCandidate> sorted;
    const int tableSize = static_cast<int>(lights.lights.size());
    for (int i = 0; i < count; ++i)
        if (candidates[i] >= 0 && candidates[i] < tableSize)
        {
            const ActiveLight& entry = lights.lights[candidates[i]];
            sorted.push_back({&entry, LightImportanceAt(*entry.light, objectCenter)});
        }
    std::stable_sort(sorted.begin(), sorted.end(),
                     [](const SortedCandidate& a, const SortedCandidate& b) { return a.key > b.key; });
    const int n = std::min({static_cast<int>(sorted.size()), kMaxVertexLitLights, MaxDeviceLights()});
    const std::size_t offset = buffer.size();
    VertexLitLightsBlock block{n};
    AppendBytes(buffer, block);
    for (int i = 0; i < n; ++i)
        AppendBytes(buffer, sorted[i].entry);
    return offset;
}

namespace
{
// The w component tells the two cases apart: 0 marks xyz as a direction towards the light, 1 marks
// it as a position.
void SetLightPositionAndMatrix(GfxDevice& device, Light& light)
{
    // Scripts run between the cull and the draw may have destroyed the cookie. Nothing loads here:
    // a load may report, and the report's handler may destroy the light.
    light.RefreshLightTextureFromLoaded();
    if (light.GetType() == kLightDirectional)
    {
        const Vector3f back = -light.GetForward();
        SetBuiltinVector(device, kVectorWorldSpaceLightPos, back.x, back.y, back.z, 0.0f);
    }
    else
    {
        const Vector3f& p = light.GetWorldPosition();
        SetBuiltinVector(device, kVectorWorldSpaceLightPos, p.x, p.y, p.z, 1.0f);
    }
    light.CalculateCookieMatrix(light.GetWorldToLocalMatrix(), device.GetBuiltinValues().matrices[kMatrixLightMatrix]);
    light.SetLightKeyword();
}

// In a linear colour space this applies the sRGB decoding curve, so 0.5 becomes about 0.214;
// otherwise the value passes through unchanged.
float ToShaderSpace(float c)
{
    if (!IsActiveColorSpaceLinear())
        return c;
    return c <= 0.04045f ? c / 12.92f : std::pow((c + 0.055f) / 1.055f, 2.4f);
}
} // namespace

// Loads harmonics, vertex lights and the main light. The block must still be followed by its
// pointers in the buffer, because GetVertexLights reads past its end.
void SetForwardBaseLightConstants(const ForwardLightsBlock& block)
{
    GfxDevice& device = GetGfxDevice();
    // These factors rearrange the nine coefficients into a polynomial in the normal. The minus
    // signs below undo those in AddLightToSH's basis.
    const float kA = std::sqrt(3.0f) / (3.0f * std::sqrt(kPI));
    const float kB = 1.0f / (2.0f * std::sqrt(kPI));
    const float kC = std::sqrt(5.0f) / (16.0f * std::sqrt(kPI));
    const float kD = std::sqrt(15.0f) / (8.0f * std::sqrt(kPI));
    const float* sh = block.sh;
    for (int ch = 0; ch < 3; ++ch)
    {
        const auto c = [&](int i) { return sh[i * 3 + ch]; };
        // The z * z term is split: 3 * kC * c(6) goes into the quadratic vector and its constant
        // part, -kC * c(6), joins the constant term here.
        SetBuiltinVector(device, kVectorSHAr + ch, -kA * c(3), -kA * c(1), kA * c(2), kB * c(0) - kC * c(6));
        SetBuiltinVector(device, kVectorSHAr + 3 + ch, kD * c(4), -kD * c(5), 3.0f * kC * c(6), -kD * c(7));
    }
    SetBuiltinVector(device, kVectorSHAr + 6, 0.5f * kD * sh[24], 0.5f * kD * sh[25], 0.5f * kD * sh[26], 1.0f);

    // Stored by axis, then by light, so that one vector carries the same coordinate of all four
    // lights.
    float positions[3][4] = {};
    float attenuations[4] = {1.0f, 1.0f, 1.0f, 1.0f};
    const int vertexCount = std::min(block.vertexLightCount, kMaxForwardVertexLights);
    const ActiveLight* const* vertexLights = block.GetVertexLights();
    for (int i = 0; i < kMaxForwardVertexLights; ++i)
    {
        if (i >= vertexCount)
        {
            // Unused slots are set to black, so that a light left from an earlier object doesn't
            // show. Their position stays 0 and their attenuation 1.
            SetBuiltinVector(device, kVectorLightColor0 + i, 0.0f, 0.0f, 0.0f, 0.0f);
            continue;
        }
        const Light& light = *vertexLights[i]->light;
        const ColorRGBA& authored = light.GetColor();
        float scale = 2.0f * light.GetIntensity();
        // Slot 0 is tested first, so when a single vertex light is both first and last, the
        // additive remainder wins over lastVertexLightFade.
        if (i == 0 && block.lastAddLightFade != 1.0f)
            scale *= 1.0f - block.lastAddLightFade;
        else if (i == vertexCount - 1)
            scale *= block.lastVertexLightFade;
        SetBuiltinVector(device, kVectorLightColor0 + i, ToShaderSpace(authored.r) * scale,
                         ToShaderSpace(authored.g) * scale, ToShaderSpace(authored.b) * scale, authored.a * scale);
        const Vector3f& p = light.GetWorldPosition();
        positions[0][i] = p.x;
        positions[1][i] = p.y;
        positions[2][i] = p.z;
        attenuations[i] = CalculateQuadraticAttenuation(light.GetRange());
    }
    for (int axis = 0; axis < 3; ++axis)
        SetBuiltinVector(device, kVector4LightPosX + axis, positions[axis][0], positions[axis][1], positions[axis][2],
                  positions[axis][3]);
    SetBuiltinVector(device, kVector4LightPosX + 3, attenuations[0], attenuations[1], attenuations[2], attenuations[3]);
    ShaderKeywordMask& keywords = GetGlobalShaderKeywords();
    if (vertexCount > 0)
        keywords.Enable(kKeywordVertexLightOn);
    else
        keywords.Disable(kKeywordVertexLightOn);

    if (block.mainLight == nullptr)
    {
        // Returns before the light position, cookie matrix and light keyword are set, so those
        // keep their former values.
        SetBuiltinVector(device, kVectorLightColor, 0.0f, 0.0f, 0.0f, 0.0f);
        return;
    }
    Light& main = *block.mainLight->light;
    main.RefreshLightTextureFromLoaded();
    const Vector3f back = -main.GetForward();
    // w is written as 0 without a type test, so mainLight has to be directional.
    SetBuiltinVector(device, kVectorWorldSpaceLightPos, back.x, back.y, back.z, 0.0f);
    main.CalculateCookieMatrix(main.GetWorldToLocalMatrix(), device.GetBuiltinValues().matrices[kMatrixLightMatrix]);
    main.SetLightKeyword();
    // The main light is bound at full strength; only additive and vertex lights fade.
    main.BindForwardShaderState(1.0f);
}

void SetAdditiveLightConstants(Light& light, float fade)
{
    GfxDevice& device = GetGfxDevice();
    SetLightPositionAndMatrix(device, light);
    light.BindForwardShaderState(fade);
}

void ApplyVertexLitLights(int count, const ActiveLight* const* lights)
{
    // A negative count is treated as zero. Lights occupy slots 0 to n - 1, so n passed to
    // DisableLights is the first slot not filled here.
    const int n = std::max(0, std::min(count, MaxDeviceLights()));
    // A light of no known type here became one after the cull, and the next cull reports it: a
    // report now would run the script's log handler in the middle of the draw.
    for (int i = 0; i < n; ++i)
        lights[i]->light->ApplyVertexLight(i, lights[i]->visibilityFade);
    GetGfxDevice().DisableLights(n);
}
