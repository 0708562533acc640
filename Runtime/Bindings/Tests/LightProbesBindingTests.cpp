// LightProbes and LightmapSettings through scripts.
#include "Runtime/Bindings/Tests/BindingsTestRuntime.h"
#include "Runtime/GfxDevice/GfxDeviceSetup.h"
#include "Runtime/GfxDevice/Testing/RecordingGfxDevice.h"
#include "Runtime/Lighting/LightProbes.h"
#include "Runtime/Objects/Scene/GameManager.h"
#include "Runtime/Textures/Classes/LightmapSettings.h"
#include "Runtime/Mono/ManagedObjectBinding.h"
#include "Runtime/Objects/ClassRegistry.h"
#include "Runtime/Objects/Scene/Rendering/Renderer.h"

#include <gtest/gtest.h>

#include <initializer_list>
#include <string>
#include <vector>

namespace
{
// Four probes (three on the axes, one at the origin) in one cell; each probe's first coefficient
// is its x, the fourth is 1.
LightProbes* MakeProbes(bool withData)
{
    auto* probes = static_cast<LightProbes*>(ProduceObject(ClassID::LightProbes, 0, kMemBaseObject, kCreateObjectDefault));
    // Without data the object stays as produced, which is what the empty check and the reference
    // check need.
    if (!withData)
        return probes;
    dynamic_array<Vector3f> positions;
    positions = {Vector3f(1, 0, 0), Vector3f(0, 1, 0), Vector3f(0, 0, 1), Vector3f(0, 0, 0)};
    dynamic_array<LightProbeCoefficients> sets;
    for (const Vector3f& p : positions)
    {
        LightProbeCoefficients set;
        // Over the four probes this coefficient is 1, 0, 0, 0, so an interpolated value equals the
        // x of the sampled point.
        set.sh[0] = p.x;
        set.sh[3] = 1.0f;
        sets.push_back(set);
    }
    Tetrahedron cell;
    for (int i = 0; i < 4; ++i)
    {
        cell.indices[i] = i;
        // The only cell is its own neighbour on all four sides, so an index followed from it stays
        // inside the one-entry list.
        cell.neighbors[i] = 0;
    }
    // The fourth probe is at the origin, so a point's x, y and z already are the weights of the
    // first three probes and the matrix needs only a unit diagonal. The fourth weight is what
    // remains: 1 - x - y - z.
    for (int row = 0; row < 3; ++row)
        cell.matrix.Get(row, row) = 1.0f;
    dynamic_array<Tetrahedron> cells;
    cells.push_back(cell);
    probes->SetBakedData(positions, sets, cells, positions);
    return probes;
}

std::string Check(const char* method, Object* first, Object* second = nullptr)
{
    // The count passed below matches the filled slots, so a check with one parameter never
    // receives the null.
    void* arguments[] = {WrapperForObject(first), second != nullptr ? WrapperForObject(second) : nullptr};
    return RunCheckWith("LightProbesChecks", method, arguments, second != nullptr ? 2 : 1);
}
} // namespace

TEST(LightProbesBindings, ScriptsReadInterpolateAndReplaceCoefficients)
{
    ASSERT_TRUE(StartBindingsTestRuntime());
    LightProbes* probes = MakeProbes(true);
    // 108 is the flat coefficient count: 4 probes of 9*3 = 27 values each.
    EXPECT_EQ(Check("Read", probes), "4|1|4|1|108|0");

    // The bindings' process supplies the particle renderer among the renderer classes.
    auto* renderer =
        static_cast<Renderer*>(ProduceObject(ClassID::ParticleSystemRenderer, 0, kMemBaseObject, kCreateObjectDefault));
    ASSERT_NE(renderer, nullptr);
    const char* kWrongLength = "System.ArgumentException: Coefficients array must have 9*3 elements";
    // At a point with x = 0.25 the first coefficient blends to 0.25. The fourth is 1 in all the
    // probes and the weights add up to 1, so it stays 1 wherever the point lies.
    EXPECT_EQ(Check("Interpolate", probes, renderer),
              std::string("0.25|1|") + kWrongLength + "|" + kWrongLength);
    EXPECT_EQ(renderer->GetLastLightProbeCell(), 0) << "the renderer remembers where the lookup ended";

    const char* kWrongCount = "System.ArgumentException: Coefficients array must have probeCount*9*3 elements";
    EXPECT_EQ(Check("SetCoefficients", probes), std::string(kWrongCount) + "|" + kWrongCount + "|ok|30");
    // With 27 values to a probe, probe 1 starts at element 27 of the script's flat array, so its
    // sh[3] is element 30, where the script also reads 30. Reading it natively shows that the
    // values reached the object itself.
    EXPECT_EQ(probes->GetCoefficients()[1].sh[3], 30.0f);

    LightProbes* empty = MakeProbes(false);
    EXPECT_EQ(Check("Empty", empty), "0|0|0|ok");
    DeleteObject(renderer);
    DeleteObject(probes);
    DeleteObject(empty);
}

namespace
{
// Installs a recording device for one scope, also when a failed ASSERT leaves the test early. The
// member is built before the constructor's body and destroyed after the destructor's, so the
// installed pointer never outlives the device.
struct ScopedRecordingDevice
{
    ScopedRecordingDevice() { SetGfxDevice(&device); }
    ~ScopedRecordingDevice() { SetGfxDevice(nullptr); }
    RecordingGfxDevice device;
};

std::string LightmapCheck(const char* method, std::initializer_list<Object*> objects = {})
{
    // With no objects the count is 0, which suits checks without parameters.
    std::vector<void*> arguments;
    for (Object* object : objects)
        arguments.push_back(WrapperForObject(object));
    return RunCheckWith("LightmapSettingsChecks", method, arguments.data(), static_cast<int>(arguments.size()));
}
} // namespace

TEST(LightmapSettingsBindings, ScriptsReadAndReplaceTheScenesLightmapsModeAndProbes)
{
    ASSERT_TRUE(StartBindingsTestRuntime());
    // Declared before the objects are made, so it is still installed when they are deleted at the
    // end.
    ScopedRecordingDevice device;
    auto* settings = static_cast<LightmapSettings*>(
        ProduceObject(ClassID::LightmapSettings, 0, kMemBaseObject, kCreateObjectDefault));
    // The script checks are not handed the settings object; it is reached through this slot, which
    // must be filled before the first check runs.
    SetManagerInContext(kLightmapSettingsSlot, settings);
    auto* far = static_cast<Texture2D*>(ProduceObject(ClassID::Texture2D, 0, kMemBaseObject, kCreateObjectDefault));
    auto* near = static_cast<Texture2D*>(ProduceObject(ClassID::Texture2D, 0, kMemBaseObject, kCreateObjectDefault));
    dynamic_array<LightmapData> maps(2);
    // Only the first entry has both textures. The second shares the far one and leaves the other
    // unset.
    maps[0].m_Lightmap = far;
    maps[0].m_IndirectLightmap = near;
    maps[1].m_Lightmap = far;
    settings->SetLightmaps(maps);

    EXPECT_EQ(LightmapCheck("ReadLightmaps", {far, near}), "2|True|True|True|True");
    const char* kInvalid = "System.ArgumentException: Invalid value for lightmapsmode";
    EXPECT_EQ(LightmapCheck("Modes"), std::string(kInvalid) + "|" + kInvalid + "|1|2|0")
        << "bad modes keep the old one; the baked colour space cannot be set";
    EXPECT_EQ(LightmapCheck("ReplaceLightmaps", {near}), "System.NullReferenceException: (null)|2|1|True|True|0");
    EXPECT_EQ(settings->GetCachedLightmapCount(), 0) << "the cache follows every replacement";

    LightProbes* probes = MakeProbes(false);
    EXPECT_EQ(LightmapCheck("Probes", {probes}), "True|True|True");
    // The check has to end with the reference cleared, so the settings no longer refer to the
    // probes deleted below.
    EXPECT_TRUE(settings->GetLightProbesReference().IsNull());

    // The slot is emptied before the settings object is deleted; otherwise later tests in this
    // process would find a dangling manager.
    SetManagerInContext(kLightmapSettingsSlot, nullptr);
    for (Object* object : std::initializer_list<Object*>{settings, far, near, probes})
        DeleteObject(object);
}
