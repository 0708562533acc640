#pragma once
// The culling tests' fixture: the scene runtime with test renderers, the global culling scene,
// an occlusion source the tests fill, and small occlusion data from the occlusion tests' builder.

#include "Runtime/Camera/Culling/CullingScene.h"
#include "Runtime/Camera/Occlusion/OcclusionRuntime.h"
#include "Runtime/Camera/Occlusion/Tests/OcclusionDataBuilder.h"
#include "Runtime/Objects/BaseObject.h"
#include "Runtime/Objects/Scene/ObjectDestruction.h"
#include "Runtime/Objects/Scene/Rendering/Tests/RendererTestSupport.h"
#include "Runtime/Objects/Scene/Tests/SceneTestSupport.h"
#include "Runtime/Objects/Scene/Transform.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <map>
#include <string>
#include <vector>

// Two rooms side by side (x 0..10 and 10..20, y 0..4) joined by a door in x = 10 (z 2.5..7.5,
// y 0..3). Static objects: 0 in the middle of room 0, 1 in room 1 in line with the door, 2 in
// room 1 behind the wall beside the door. With gates, the door is gate 0 of that many.
struct OcclusionFixture
{
    explicit OcclusionFixture(int gateCount = 0)
    {
        OcclusionTest::Scene scene = OcclusionTest::MakeRoomGrid(2, 1, 1);
        scene.objects.push_back({{11, 1, 0.2f}, {12, 2, 0.8f}, 1});
        if (gateCount > 0)
        {
            scene.doors[0].gate = 0;
            scene.gateCount = static_cast<std::uint32_t>(gateCount);
        }
        built = OcclusionTest::BuildOcclusionData(scene);
        blob = std::make_unique<OcclusionTest::AlignedBlob>(built.bytes);
    }
    const Occlusion::OcclusionData* Data() const
    {
        return reinterpret_cast<const Occlusion::OcclusionData*>(blob->data());
    }

    OcclusionTest::BuiltData built;
    std::unique_ptr<OcclusionTest::AlignedBlob> blob;
};

// The level's lists as plain vectors: renderers by user index, portal components by index.
class TestOcclusionSource : public OcclusionSceneSource
{
public:
    const Occlusion::OcclusionData* GetOcclusionData() const override { return data; }
    int GetStaticRendererCount() const override { return static_cast<int>(renderers.size()); }
    Renderer* FindStaticRenderer(int userIndex) const override { return renderers[static_cast<std::size_t>(userIndex)]; }
    int GetPortalComponentCount() const override { return portalCount; }
    bool BindPortal(int index, std::uint32_t gate, bool& open) override
    {
        if (static_cast<std::size_t>(index) >= portalsOpen.size())
            return false;
        boundGates.push_back(gate);
        open = portalsOpen[static_cast<std::size_t>(index)];
        return true;
    }

    const Occlusion::OcclusionData* data = nullptr;
    std::vector<Renderer*> renderers;
    int portalCount = 0;
    std::vector<bool> portalsOpen;
    std::vector<std::uint32_t> boundGates;
};

class CullingSceneTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        StartSceneRuntime(&SupplyTestRenderer);
        CullingScene::Create();
        scene = CullingScene::Get();
        Events().clear();
    }
    void TearDown() override
    {
        StopSceneRuntime();
        CullingScene::Destroy();
        Actions().clear();
        InvisibleActions().clear();
    }

    // A renderer whose world box is the unit box (extent 1) around the position; it enters the
    // scene at once (renderers waiting together enter latest first).
    TestRenderer* MakeRenderer(const char* name, const Vector3f& position, int layer = 0)
    {
        Morvo::GameObject* gameObject = MakeGameObject(name, {ClassID::Transform, ClassID::MeshRenderer});
        gameObject->SetLayer(static_cast<std::uint32_t>(layer));
        Transform* transform = static_cast<Transform*>(gameObject->GetTransformComponent());
        transform->Reset();
        transform->SetLocalPosition(position);
        UpdateAllRenderers();
        return static_cast<TestRenderer*>(gameObject->FindComponentByClassID(ClassID::MeshRenderer));
    }
    static Transform* TransformOf(Renderer* renderer)
    {
        return static_cast<Transform*>(renderer->GetGameObject()->GetTransformComponent());
    }

    // "<name> visible" / "<name> invisible" for watched renderers, in order.
    static std::vector<std::string>& Events()
    {
        static std::vector<std::string> events;
        return events;
    }
    static std::map<Object*, std::function<void()>>& Actions()
    {
        static std::map<Object*, std::function<void()>> actions;
        return actions;
    }
    static std::map<Object*, bool>& InvisibleActions()
    {
        static std::map<Object*, bool> actions;
        return actions;
    }
    static void Record(void*, Object* sender, int kind)
    {
        if (kind != kObjectEventBecameVisible && kind != kObjectEventBecameInvisible)
            return;
        Renderer* renderer = static_cast<Renderer*>(sender);
        Events().push_back(std::string(renderer->GetGameObject()->GetName()) +
                           (kind == kObjectEventBecameVisible ? " visible" : " invisible"));
    }
    static void Act(void*, Object* sender, int kind)
    {
        auto found = Actions().find(sender);
        if (found == Actions().end())
            return;
        std::function<void()> action = found->second;
        if (kind == kObjectEventBecameVisible)
            action();
        if (kind == kObjectEventBecameInvisible && InvisibleActions().erase(sender) != 0)
            action();
    }
    void Watch(Renderer* renderer) { renderer->AddEvent(&Record, nullptr); }
    // Runs the action when the renderer becomes visible (inside the scene's callback pass).
    void OnVisible(Renderer* renderer, std::function<void()> action)
    {
        Actions()[renderer] = std::move(action);
        renderer->AddEvent(&Act, nullptr);
    }
    // Runs the action once, when the renderer is told it became invisible.
    void OnInvisible(Renderer* renderer, std::function<void()> action)
    {
        Actions()[renderer] = std::move(action);
        InvisibleActions()[renderer] = true;
        renderer->AddEvent(&Act, nullptr);
    }

    // Data that outlives the scene's use of it (the scene keeps a pointer until it is reset).
    OcclusionFixture& MakeData(int gateCount = 0)
    {
        data = std::make_unique<OcclusionFixture>(gateCount);
        return *data;
    }

    CullingScene* scene = nullptr;
    TestOcclusionSource source;
    std::unique_ptr<OcclusionFixture> data;
    TestRenderer* late = nullptr;
};
