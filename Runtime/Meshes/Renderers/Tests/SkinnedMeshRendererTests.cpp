/*
 * Checks how a skinned renderer turns a mesh, its bones and its blend shape weights into the
 * vertices of its own buffer, and how it bounds, stores, bakes and animates them. The fixture
 * installs the skinning hooks, builds two-bone rigs and reads positions back from the buffer's CPU
 * copy, so results are compared as plain coordinates. Skinning is reached in two ways: by a draw
 * that finds a skin pending, and by the frame's step SkinAll, which works through a list shared by
 * the renderers. Hooks, cloth callback and animation module are global, so whoever sets one has to
 * clear it again.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <cstring>
#include <vector>

#include "Runtime/Foundation/Hash/Crc32.h"
#include "Runtime/Foundation/Jobs/JobScheduler.h"
#include "Runtime/Foundation/Log/LogCapture.h"
#include "Runtime/Meshes/Renderers/SkinnedMeshRenderer.h"
#include "Runtime/Meshes/Renderers/Tests/MeshRendererTestSupport.h"
#include "Runtime/GfxDevice/GfxDeviceBatching.h"
#include "Runtime/Meshes/MeshSkinning.h"
#include "Runtime/Objects/AwakeQueue.h"
#include "Runtime/Objects/ClassRegistry.h"
#include "Runtime/Objects/ModuleInterfaces.h"
#include "Runtime/Objects/Scene/Rendering/AnimationBindings.h"
#include "Runtime/Objects/Scene/Tests/SceneTestSupport.h"
#include "Runtime/Objects/Scene/Transform.h"
#include "Runtime/Serialization/ObjectCopy.h"

namespace
{
// A bone transform of its own game object.
Transform* MakeBone(const char* name, const Vector3f& position)
{
    GameObject* gameObject = MakeGameObject(name, {ClassID::Transform});
    Transform* transform = gameObject->QueryComponent<Transform>();
    // Clears rotation and scale first, so the position set next is all that the bone contributes.
    transform->Reset();
    // The bone has no parent, so this is its world position as well, and expected coordinates can
    // be read straight from it.
    transform->SetLocalPosition(position);
    return transform;
}

// Plain pointers to the objects of one rig. It owns nothing, so copying a Rig, as the vector in
// the frame step test does, copies no objects.
struct Rig
{
    GameObject* body = nullptr;
    SkinnedMeshRenderer* renderer = nullptr;
    Transform* bones[2] = {};
};

class SkinnedMeshRendererTest : public testing::Test
{
protected:
    // extraClasses goes straight to the runtime, which needs it before the class registry is
    // built. As a member, the runtime is complete when the body below installs the hooks, so its
    // device is already the current one.
    explicit SkinnedMeshRendererTest(void (*extraClasses)() = nullptr) : runtime(extraClasses)
    {
        Meshes::InstallSkinningHooks();
    }
    // Runs before the runtime member is destroyed, so the hooks go while the device still stands.
    ~SkinnedMeshRendererTest() override { ClearGfxSkinningHooks(); }

    ScopedMeshRendererRuntime runtime;

    // The unit quad with normals; vertices 0 and 1 follow bone 0, vertices 2 and 3 bone 1, both
    // bind poses the identity.
    Mesh* SkinnedQuad(const char* name = "Skinned")
    {
        Mesh* mesh = runtime.MakeMesh(name);
        FillQuadMesh(*mesh);
        // The normals also fix the vertex layout: 12 bytes of position and 12 of normal, the
        // 24-byte stride that the cloth test expects.
        const Vector3f normals[4] = {{0, 0, 1}, {0, 0, 1}, {0, 0, 1}, {0, 0, 1}};
        mesh->SetNormals(normals, 4);
        Matrix4x4f poses[2];
        poses[0].SetIdentity();
        poses[1].SetIdentity();
        mesh->SetBindPoses(poses, 2);
        // Zeroed, so the influences not set below have no weight.
        BoneInfluence weights[4] = {};
        for (int v = 0; v < 4; ++v)
        {
            // One bone at full weight moves a vertex exactly as the bone moves: with bone 1 at z
            // 2, vertices 2 and 3 land at z 2 without rounding.
            weights[v].weight[0] = 1.0f;
            weights[v].boneIndex[0] = v < 2 ? 0 : 1;
        }
        mesh->SetBoneWeights(weights, 4);
        return mesh;
    }

    // The quad without bones and with one channel "Smile": one frame at full weight 100 that moves
    // vertex 2 by +1 in z.
    Mesh* ShapedQuad(int channels = 1)
    {
        Mesh* mesh = runtime.MakeMesh("Shaped");
        FillQuadMesh(*mesh);
        BlendShapeData& shapes = mesh->GetBlendShapes();
        // The single moved vertex is shared by all the channels, so Smile, Frown and Blink have
        // the same shape and differ only in name and weight.
        shapes.vertices.push_back({Vector3f(0, 0, 1), Vector3f(0, 0, 0), Vector3f(0, 0, 0), 2});
        // Three names, so channels must be 3 at most; a larger number would read past the array.
        const char* names[3] = {"Smile", "Frown", "Blink"};
        for (int c = 0; c < channels; ++c)
        {
            // Shapes, full weights and channels grow in step. Each channel has one frame, so
            // channel c finds its shape and its full weight at index c.
            shapes.shapes.push_back({0, 1, false, false});
            shapes.fullWeights.push_back(100.0f);
            MeshBlendShapeChannel channel;
            channel.name.Assign(names[c], kMemTempAlloc);
            // Curves are bound by this hash, so it has to be the CRC-32 of the very name assigned
            // above.
            channel.nameHash = Crc32OfString(names[c]);
            channel.frameIndex = c;
            channel.frameCount = 1;
            shapes.channels.push_back(channel);
        }
        return mesh;
    }

    // Both bones start at the origin, so an untouched rig at the origin draws the quad as it was
    // filled. A mesh without skin, such as ShapedQuad's, gets the same bones and is not moved by
    // them.
    Rig MakeRig(Mesh* mesh, const Vector3f& bodyPosition = Vector3f(0, 0, 0))
    {
        Rig rig;
        rig.body = MakeGameObject("Body", {ClassID::Transform, ClassID::SkinnedMeshRenderer});
        Transform* body = rig.body->QueryComponent<Transform>();
        body->Reset();
        body->SetLocalPosition(bodyPosition);
        rig.renderer = ComponentOf<SkinnedMeshRenderer>(*rig.body);
        rig.bones[0] = MakeBone("Hip", Vector3f(0, 0, 0));
        rig.bones[1] = MakeBone("Head", Vector3f(0, 0, 0));
        dynamic_array<PPtr<Transform>> bones(kMemTempAlloc);
        bones.push_back(PPtr<Transform>(rig.bones[0]));
        bones.push_back(PPtr<Transform>(rig.bones[1]));
        rig.renderer->SetBones(bones);
        rig.renderer->SetSharedMesh(PPtr<Mesh>(mesh));
        return rig;
    }

    // Positions in the renderer's buffer, as the last skinning left them.
    static std::vector<Vector3f> SkinnedPositions(const SkinnedMeshRenderer& renderer)
    {
        std::vector<Vector3f> out;
        const CpuCopyVBO* vbo = dynamic_cast<const CpuCopyVBO*>(renderer.GetVertexBuffer());
        // A renderer that has not been drawn or skinned gives an empty list, which the tests read
        // as the sign that it was left alone.
        if (vbo == nullptr || vbo->GetCopy() == nullptr)
            return out;
        const StreamInfo& stream = vbo->GetCopyStream(0);
        for (UInt32 v = 0; v < vbo->GetCopyVertexCount(); ++v)
        {
            Vector3f p;
            // The position is expected at the start of each vertex in stream 0. It is copied
            // bytewise because a raw byte buffer promises no alignment for a Vector3f.
            std::memcpy(&p, vbo->GetCopy() + stream.offset + std::size_t(v) * stream.stride, sizeof(p));
            out.push_back(p);
        }
        return out;
    }

    // Counts everything since the device's list was last cleared, so tests that draw repeatedly
    // compare the difference.
    int SkinCalls() const { return int(CallsContaining(runtime.device, "SkinMesh").size()); }
};

// What a rig draws with its root at the origin and bone 1 raised by lift: vertices 0 and 1 stay, 2
// and 3 rise.
std::vector<Vector3f> QuadPositions(float lift)
{
    return {Vector3f(0, 0, 0), Vector3f(1, 0, 0), Vector3f(1, 1, lift), Vector3f(0, 1, lift)};
}

TEST_F(SkinnedMeshRendererTest, StoredFieldsRoundTripAndResetKeepsTheBoundsFlag)
{
    Mesh* mesh = ShapedQuad(2);
    Rig rig = MakeRig(mesh);
    SkinnedMeshRenderer& renderer = *rig.renderer;
    renderer.SetQuality(2);
    renderer.SetUpdateWhenOffscreen(true);
    renderer.SetRootBone(PPtr<Transform>(rig.bones[1]));
    // Needs the mesh assigned first: the index is checked against its two channels, and the list
    // then holds 0 and 40.
    renderer.SetBlendShapeWeight(1, 40.0f);
    renderer.SetLocalBounds(AABB(Vector3f(1, 2, 3), Vector3f(4, 5, 6)));

    dynamic_array<std::uint8_t> bytes(kMemTempAlloc);
    WriteObjectToMemory(bytes, renderer, 0);
    auto* read = static_cast<SkinnedMeshRenderer*>(
        ProduceObject(ClassID::SkinnedMeshRenderer, 0, kMemBaseObject, kCreateObjectDefault));
    ReadObjectFromMemory(*read, bytes, 0);
    read->AwakeAfterLoad(kAwakeCreatedAtRuntime);
    EXPECT_EQ(read->GetQuality(), 2);
    EXPECT_TRUE(read->GetUpdateWhenOffscreen());
    EXPECT_EQ(read->GetMesh(), mesh);
    ASSERT_EQ(read->GetBones().size(), 2u);
    // Links are compared by ID, since the copy refers to the same bones and not to bones of its
    // own.
    EXPECT_EQ(read->GetBones()[1].GetInstanceID(), rig.bones[1]->GetInstanceID());
    EXPECT_EQ(read->GetRootBone().GetInstanceID(), rig.bones[1]->GetInstanceID());
    EXPECT_EQ(read->GetBlendShapeWeight(1), 40.0f);
    EXPECT_EQ(read->GetBlendShapeWeights().size(), 2u);

    read->Reset();
    EXPECT_EQ(read->GetQuality(), 0);
    EXPECT_FALSE(read->GetUpdateWhenOffscreen());
    // Reset zeroes the box but leaves it marked computed: scripts read the zero box.
    read->SetUpdateWhenOffscreen(false);
    EXPECT_EQ(read->GetLocalBounds(), AABB(Vector3f(0, 0, 0), Vector3f(0, 0, 0)));
    // Deleted here because the test produced it itself, outside any game object.
    DeleteObject(read);
}

TEST_F(SkinnedMeshRendererTest, DrawingSkinsTheBufferFromTheBonesOnlyWhenSomethingChanged)
{
    Rig rig = MakeRig(SkinnedQuad());
    SkinnedMeshRenderer& renderer = *rig.renderer;
    rig.bones[1]->SetLocalPosition(Vector3f(0, 0, 2));
    renderer.Render(0);
    EXPECT_EQ(SkinnedPositions(renderer), QuadPositions(2.0f));
    EXPECT_EQ(SkinCalls(), 1);
    EXPECT_EQ(CallsContaining(runtime.device, "VBO::DrawVBO").size(), 1u);

    // Nothing changed: the buffer is drawn as it is.
    renderer.Render(0);
    EXPECT_EQ(SkinCalls(), 1);
    // Becoming visible may have missed the frame's step: the next draw skins.
    rig.bones[1]->SetLocalPosition(Vector3f(0, 0, 3));
    renderer.BecameVisible();
    // This mark connects the two calls: BecameVisible sets it, and the next Render skins and
    // clears it, which takes the count from 1 to 2.
    EXPECT_TRUE(renderer.IsSkinPending());
    renderer.Render(0);
    EXPECT_EQ(SkinCalls(), 2);
    EXPECT_EQ(SkinnedPositions(renderer), QuadPositions(3.0f));
    EXPECT_FALSE(renderer.IsSkinPending());

    // Skinning is relative to the root: the body moved by +5 in x leaves the bones' vertices at -5.
    rig.body->QueryComponent<Transform>()->SetLocalPosition(Vector3f(5, 0, 0));
    renderer.BecameVisible();
    renderer.Render(0);
    // Vertex 1 stands at x 1 in the world because its bone did not move; less the body's 5 that is
    // -4.
    EXPECT_EQ(SkinnedPositions(renderer)[1], Vector3f(-4, 0, 0));
}

TEST_F(SkinnedMeshRendererTest, BlendShapesWithoutBonesDrawTheSourceThenTheWeightedShape)
{
    Mesh* mesh = ShapedQuad();
    Rig rig = MakeRig(mesh);
    SkinnedMeshRenderer& renderer = *rig.renderer;
    renderer.Render(0);
    // With every weight at zero the buffer holds the source positions.
    EXPECT_EQ(SkinnedPositions(renderer), QuadPositions(0.0f));
    renderer.SetBlendShapeWeight(0, 50.0f);
    renderer.BecameVisible();
    renderer.Render(0);
    const std::vector<Vector3f> positions = SkinnedPositions(renderer);
    ASSERT_EQ(positions.size(), 4u);
    // Weight 50 of a full 100 is half the shape, so the +1 in z becomes 0.5. Vertex 3 is not
    // listed in the shape and keeps its place.
    EXPECT_EQ(positions[2], Vector3f(1, 1, 0.5f));
    EXPECT_EQ(positions[3], Vector3f(0, 1, 0));
}

TEST_F(SkinnedMeshRendererTest, BlendShapeWeightsAreCheckedAgainstTheMeshChannels)
{
    Rig rig = MakeRig(ShapedQuad(3));
    SkinnedMeshRenderer& renderer = *rig.renderer;
    {
        LogCapture log;
        // The size in the message is that of the weight list, still empty, not the mesh's three
        // channels. A refused index must not make the list grow.
        renderer.SetBlendShapeWeight(5, 1.0f);
        EXPECT_TRUE(log.Contains("Array index (5) is out of bounds (size=0)"));
        EXPECT_TRUE(renderer.GetBlendShapeWeights().empty());
    }
    renderer.SetBlendShapeWeight(1, 30.0f);
    // The first accepted weight brings the list to the mesh's channel count, with zeros in the
    // other places.
    ASSERT_EQ(renderer.GetBlendShapeWeights().size(), 3u);
    EXPECT_EQ(renderer.GetBlendShapeWeight(0), 0.0f);
    EXPECT_EQ(renderer.GetBlendShapeWeight(1), 30.0f);
    // Reading outside the list, above or below, answers 0.
    EXPECT_EQ(renderer.GetBlendShapeWeight(7), 0.0f);
    EXPECT_EQ(renderer.GetBlendShapeWeight(-1), 0.0f);
    // This is not the number of weights in use: channel 1 alone gives 2, since the count runs up
    // to the last channel that has a weight.
    EXPECT_EQ(renderer.GetActiveBlendShapeCount(), 2);
    renderer.SetBlendShapeWeight(1, 0.0001f);
    // A weight as small as 0.0001 counts as none, so a faded-out shape costs no blending.
    EXPECT_EQ(renderer.GetActiveBlendShapeCount(), 0);
}

// Damaged or mismatched skin data: each row is refused with its message, or drawn with the bones
// that exist.
TEST_F(SkinnedMeshRendererTest, MismatchedSkinDataIsRefusedOrDrawnWithTheBonesThatExist)
{
    // One kind of damage in each row. The damage is done to a finished rig just before the draw;
    // message is the expected log text, or null where none is checked, and skinned tells whether a
    // SkinMesh call is expected.
    struct Case
    {
        const char* name;
        void (*damage)(Mesh& mesh, Rig& rig);
        const char* message;
        bool skinned;
    };
    const Case cases[] = {
        {"influence past the bind poses",
         [](Mesh& mesh, Rig&) {
             BoneInfluence weights[4] = {};
             for (BoneInfluence& w : weights)
                 w.weight[0] = 1.0f;
             // The mesh has two bind poses, 0 and 1, so 2 is the first index without one.
             weights[3].boneIndex[0] = 2;
             mesh.SetBoneWeights(weights, 4);
         },
         "Bone influences do not match bones.", false},
        {"fewer bones than bind poses",
         [](Mesh&, Rig& rig) {
             dynamic_array<PPtr<Transform>> bones(kMemTempAlloc);
             // One bone for two bind poses: vertices 2 and 3 would have no matrix, so nothing is
             // skinned.
             bones.push_back(PPtr<Transform>(rig.bones[0]));
             rig.renderer->SetBones(bones);
         },
         nullptr, false},
        {"no skin and no shapes",
         [](Mesh& mesh, Rig&) { mesh.SetBoneWeights(nullptr, 0); },
         "SkinnedMeshRenderer requires a mesh with skinning or blendshape information.", false},
        {"bone links naming a mesh and nothing",
         [](Mesh& mesh, Rig& rig) {
             dynamic_array<PPtr<Transform>> bones(kMemTempAlloc);
             // This ID resolves to an object of the wrong class and the next one to no object, so
             // not a single bone is left.
             bones.push_back(PPtr<Transform>(mesh.GetInstanceID()));
             bones.push_back(PPtr<Transform>(0x7FFFFFF0));
             rig.renderer->SetBones(bones);
         },
         nullptr, false},
        {"one bone missing",
         [](Mesh&, Rig& rig) {
             dynamic_array<PPtr<Transform>> bones(kMemTempAlloc);
             // Bone 0 is missing but bone 1 exists, so the mesh is still skinned: vertices 0 and 1
             // stay where they were filled while 2 and 3 rise to z 2.
             bones.push_back(PPtr<Transform>(0x7FFFFFF0));
             bones.push_back(PPtr<Transform>(rig.bones[1]));
             rig.renderer->SetBones(bones);
         },
         nullptr, true},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        // A new mesh and rig for each row, as the damage changes both.
        Mesh* mesh = SkinnedQuad();
        Rig rig = MakeRig(mesh);
        rig.bones[1]->SetLocalPosition(Vector3f(0, 0, 2));
        c.damage(*mesh, rig);
        // The device's list runs on through all the rows, so only calls made after this point
        // belong to the row.
        const int before = SkinCalls();
        LogCapture log;
        rig.renderer->Render(0);
        if (c.message != nullptr)
            EXPECT_TRUE(log.Contains(c.message));
        EXPECT_EQ(SkinCalls() - before, c.skinned ? 1 : 0);
        if (c.skinned)
            EXPECT_EQ(SkinnedPositions(*rig.renderer), QuadPositions(2.0f));
    }
}

TEST_F(SkinnedMeshRendererTest, BoundsComeFromTheStoredBoxOrFromTheBonesWhenUpdatedOffscreen)
{
    Mesh* mesh = SkinnedQuad();
    Rig rig = MakeRig(mesh, Vector3f(10, 0, 0));
    SkinnedMeshRenderer& renderer = *rig.renderer;
    const AABB stored(Vector3f(0, 1, 0), Vector3f(2, 2, 2));
    renderer.SetLocalBounds(stored);
    // Far outside the stored box. While updating offscreen is off, the box must not follow the
    // bone.
    rig.bones[1]->SetLocalPosition(Vector3f(0, 0, 50));
    renderer.SetTransformAndBoundsDirty();
    // The stored centre (0, 1, 0) moved by the body's 10 in x; the extent is unchanged.
    EXPECT_EQ(renderer.GetWorldBounds(), AABB(Vector3f(10, 1, 0), Vector3f(2, 2, 2)));
    EXPECT_EQ(renderer.GetLocalAABB(), stored);
    EXPECT_EQ(renderer.GetLocalBounds(), stored);

    renderer.SetUpdateWhenOffscreen(true);
    renderer.SetTransformAndBoundsDirty();
    // Bone 0 holds vertices 0 and 1 (y 0), bone 1 vertices 2 and 3 (y 1) lifted to z 50.
    EXPECT_EQ(renderer.GetWorldBounds(), AABB(Vector3f(0.5f, 0.5f, 25), Vector3f(0.5f, 0.5f, 25)));
    // The same box seen from the root at x 10: the centre goes from 0.5 to -9.5.
    EXPECT_EQ(renderer.GetLocalBounds(), AABB(Vector3f(-9.5f, 0.5f, 25), Vector3f(0.5f, 0.5f, 25)));

    // A mirrored root keeps its mirroring bit; the world matrix carries no scale.
    rig.body->QueryComponent<Transform>()->SetLocalScale(Vector3f(-1, 1, 1));
    renderer.SetTransformAndBoundsDirty();
    // Called for its effect: the transform type is refreshed together with the bounds.
    renderer.GetWorldBounds();
    EXPECT_EQ(renderer.GetTransformType(), int(kOddNegativeScaleTransform));
}

TEST_F(SkinnedMeshRendererTest, DirtyBoundsAreComputedFromThePoseInTheRootSpace)
{
    Mesh* mesh = SkinnedQuad();
    Rig rig = MakeRig(mesh, Vector3f(0, 0, 4));
    rig.bones[1]->SetLocalPosition(Vector3f(0, 0, 2));
    rig.renderer->SetTransformAndBoundsDirty();
    // Called for its effect. No box was ever set on this renderer, so the bounds are worked out
    // here and the next lines read them.
    rig.renderer->GetWorldBounds();
    // Pose from z 0 to 2 in the world, the root at z 4.
    EXPECT_EQ(rig.renderer->GetLocalBounds(), AABB(Vector3f(0.5f, 0.5f, -3), Vector3f(0.5f, 0.5f, 1)));
    EXPECT_EQ(rig.renderer->GetWorldBounds(), AABB(Vector3f(0.5f, 0.5f, 1), Vector3f(0.5f, 0.5f, 1)));
}

TEST_F(SkinnedMeshRendererTest, BakeMeshWritesThePoseIntoAnotherMesh)
{
    Mesh* mesh = SkinnedQuad();
    Rig rig = MakeRig(mesh, Vector3f(0, 0, 1));
    rig.bones[1]->SetLocalPosition(Vector3f(0, 0, 2));
    Mesh* baked = runtime.MakeMesh("Baked");
    rig.renderer->BakeMesh(*baked);
    // Has to stop the test on failure, as GetVertices below writes into an array of exactly four.
    ASSERT_EQ(baked->GetVertexCount(), 4u);
    std::vector<Vector3f> positions(4);
    baked->GetVertices(positions.data());
    // Relative to the renderer at z 1.
    EXPECT_EQ(positions, (std::vector<Vector3f>{Vector3f(0, 0, -1), Vector3f(1, 0, -1), Vector3f(1, 1, 1),
                                                Vector3f(0, 1, 1)}));
    // The pose is already in the vertices, so a skin left on the baked mesh would apply it a
    // second time.
    EXPECT_TRUE(baked->GetSkin().empty());
    dynamic_array<std::uint32_t> source(kMemTempAlloc), copied(kMemTempAlloc);
    mesh->GetTriangles(source);
    baked->GetTriangles(copied);
    EXPECT_EQ(std::vector<std::uint32_t>(source.begin(), source.end()),
              std::vector<std::uint32_t>(copied.begin(), copied.end()));
    // The baked z runs from -1 to 1, so centre 0 and extent 1.
    EXPECT_EQ(baked->GetBounds(), AABB(Vector3f(0.5f, 0.5f, 0), Vector3f(0.5f, 0.5f, 1)));
    // The skinned mesh itself stays as it was.
    EXPECT_EQ(mesh->GetSkin().size(), 4u);

    LogCapture log;
    // Baking into the renderer's own source would overwrite the data being read, so it is refused
    // with one message and the skin stays.
    rig.renderer->BakeMesh(*mesh);
    EXPECT_EQ(log.Count(), 1u);
    EXPECT_EQ(mesh->GetSkin().size(), 4u);
}

TEST_F(SkinnedMeshRendererTest, BlendShapeCurvesBindByChannelNameHash)
{
    Rig rig = MakeRig(ShapedQuad(3));
    CustomBindingHandler* handler = GetAnimationBindingRegistry().Find(ClassID::SkinnedMeshRenderer, 20);
    ASSERT_NE(handler, nullptr);
    std::uint32_t attribute = 0;
    // Refused for the flag alone, since the same name is accepted with false below; the next line
    // is refused for its prefix.
    EXPECT_FALSE(handler->GenerateBinding("blendShape.Blink", true, attribute));
    EXPECT_FALSE(handler->GenerateBinding("material.Blink", false, attribute));
    ASSERT_TRUE(handler->GenerateBinding("blendShape.Blink", false, attribute));
    // Only the part after the prefix is hashed, which makes it equal to the channel's nameHash.
    EXPECT_EQ(attribute, Crc32OfString("Blink"));
    AnimationBoundCurve bound{rig.renderer, attribute};
    // A successful bind answers a number other than 0, because 0 is the answer for a hash that no
    // channel carries, as for "Wink" below. The get and set calls then use the same bound curve.
    EXPECT_EQ(handler->BindValue(bound), 100002);
    handler->SetFloatValue(bound, 70.0f);
    // Blink is the third name, so the value must arrive at index 2.
    EXPECT_EQ(rig.renderer->GetBlendShapeWeight(2), 70.0f);
    EXPECT_EQ(handler->GetFloatValue(bound), 70.0f);
    AnimationBoundCurve unknown{rig.renderer, Crc32OfString("Wink")};
    EXPECT_EQ(handler->BindValue(unknown), 0);

    EXPECT_EQ(BlendShapeAttributeFromSerializedPath(rig.renderer, "m_BlendShapeWeights.Array.data[1]"),
              "blendShape.Frown");
    // Past the three channels. This, an object that is no skinned renderer and an index that is no
    // number all give an empty name.
    EXPECT_EQ(BlendShapeAttributeFromSerializedPath(rig.renderer, "m_BlendShapeWeights.Array.data[3]"), "");
    EXPECT_EQ(BlendShapeAttributeFromSerializedPath(rig.body, "m_BlendShapeWeights.Array.data[1]"), "");
    EXPECT_EQ(BlendShapeAttributeFromSerializedPath(rig.renderer, "m_BlendShapeWeights.Array.data[x]"), "");
    EXPECT_EQ(BlendShapeSerializedPathFromChannel(12), "m_BlendShapeWeights.Array.data[12]");
    const BlendShapeData& shapes = rig.renderer->GetMesh()->GetBlendShapes();
    EXPECT_EQ(GetBlendShapeChannelIndex(shapes, "Frown"), 1);
    // Names are compared with their case, and -1 means not found.
    EXPECT_EQ(GetBlendShapeChannelIndex(shapes, "frown"), -1);
    // An index past the channels gives an empty string instead of null, so the result can be used
    // as text directly.
    EXPECT_STREQ(GetBlendShapeChannelName(shapes, 3), "");
}

// The frame's step skins every visible, enabled, active renderer on the job workers, each into
// its own buffer, and leaves the others alone.
TEST_F(SkinnedMeshRendererTest, FrameStepSkinsTheVisibleRenderersOnWorkers)
{
    // Has to exist before SkinAll hands out work, and is destroyed only after the last step.
    CreateJobScheduler();
    constexpr int kRigs = 12;
    std::vector<Rig> rigs;
    for (int i = 0; i < kRigs; ++i)
    {
        rigs.push_back(MakeRig(i % 3 == 2 ? ShapedQuad() : SkinnedQuad()));
        // Each rig gets its own lift, from 1 to 12, so a result written into another renderer's
        // buffer would show.
        rigs.back().bones[1]->SetLocalPosition(Vector3f(0, 0, float(i + 1)));
        if (i % 3 == 2)
            rigs.back().renderer->SetBlendShapeWeight(0, 100.0f);
        // Rig 0 never becomes visible and rig 1 is disabled below, which leaves 10 of the 12 in
        // the list.
        if (i != 0)
            rigs.back().renderer->BecameVisible();
    }
    rigs[1].renderer->SetEnabled(false);
    // Membership depends on the enabled state, so it is worked out again after the change.
    rigs[1].renderer->UpdateSkinListMembership(true);
    EXPECT_EQ(SkinnedMeshRenderer::CountSkinList(), kRigs - 2);
    // The renderers stay in the list after a step, so each round skins the same ten again although
    // nothing moved.
    for (int round = 0; round < 3; ++round)
    {
        dynamic_array<SkinnedMeshRenderer*> skinned(kMemTempAlloc);
        SkinnedMeshRenderer::SkinAll(false, &skinned);
        EXPECT_EQ(int(skinned.size()), kRigs - 2);
    }
    for (int i = 0; i < kRigs; ++i)
    {
        SCOPED_TRACE(i);
        const std::vector<Vector3f> positions = SkinnedPositions(*rigs[i].renderer);
        // Rigs 0 and 1 were never skinned or drawn, so they have no buffer to read.
        if (i < 2)
            EXPECT_TRUE(positions.empty());
        else if (i % 3 == 2)
            EXPECT_EQ(positions, (std::vector<Vector3f>{Vector3f(0, 0, 0), Vector3f(1, 0, 0), Vector3f(1, 1, 1),
                                                        Vector3f(0, 1, 0)}));
        else
            EXPECT_EQ(positions, QuadPositions(float(i + 1)));
        // The disabled renderer keeps its pending skin for the draw that may follow enabling.
        EXPECT_EQ(rigs[i].renderer->IsSkinPending(), i == 1);
    }
    rigs[3].renderer->BecameInvisible();
    // Becoming invisible takes a renderer out at once: 12 - 3 = 9.
    EXPECT_EQ(SkinnedMeshRenderer::CountSkinList(), kRigs - 3);
    DestroyJobScheduler();
}

// What the callback was handed. The positions are copied because the pointers lead into the
// renderer's output and need not stay valid after the call. The defaults differ from what the test
// expects, so a call that never came would show.
struct ClothCall
{
    void* cloth = nullptr;
    std::vector<Vector3f> positions;
    std::ptrdiff_t normalOffset = -1;
    bool tangents = true;
    int stride = 0;
};
// Global because the callback is a plain function pointer and receives nothing that leads back to
// the test; the test resets it before use.
ClothCall gClothCall;

// Usable for meshes of four vertices only, as the vertex count is not passed in.
void RecordClothCall(void* cloth, std::uint8_t* vertices, std::uint8_t* normals, std::uint8_t* tangents, int stride)
{
    gClothCall.cloth = cloth;
    gClothCall.positions.clear();
    for (int v = 0; v < 4; ++v)
    {
        Vector3f p;
        std::memcpy(&p, vertices + std::size_t(v) * stride, sizeof(p));
        gClothCall.positions.push_back(p);
    }
    // The distance in bytes between a vertex's position and its normal in the interleaved output,
    // or -1 without normals.
    gClothCall.normalOffset = normals != nullptr ? normals - vertices : -1;
    gClothCall.tangents = tangents != nullptr;
    gClothCall.stride = stride;
}

// The cloth pass skins only renderers with cloth, into their output arrays, relative to the root's
// position alone; cloth gets the vertices, and the upload puts them into the buffer.
TEST_F(SkinnedMeshRendererTest, ClothPassSkinsIntoTheOutputForTheClothThenUploads)
{
    Rig clothed = MakeRig(SkinnedQuad(), Vector3f(5, 0, 0));
    Rig plain = MakeRig(SkinnedQuad());
    Quaternionf turned;
    QuaternionFromEulerRad(turned, Vector3f(0, 0, 1.5707964f));
    // A quarter turn about z. If the root's rotation entered the result, x and y would change
    // places; instead (1, 1, 2) less (5, 0, 0) gives (-4, 1, 2).
    clothed.body->QueryComponent<Transform>()->SetLocalRotation(turned);
    clothed.bones[1]->SetLocalPosition(Vector3f(0, 0, 2));
    // The renderer only passes the cloth pointer on and the callback only records it, so the
    // address of any variable will do.
    int cloth = 0;
    clothed.renderer->SetCloth(&cloth);
    clothed.renderer->BecameVisible();
    plain.renderer->BecameVisible();
    SetClothSkinUpdate(&RecordClothCall);
    gClothCall = ClothCall();
    dynamic_array<SkinnedMeshRenderer*> skinned(kMemTempAlloc);
    SkinnedMeshRenderer::SkinAll(true, &skinned);
    // The callback is global and would otherwise stay set for later tests.
    SetClothSkinUpdate(nullptr);
    ASSERT_EQ(skinned.size(), 1u);
    EXPECT_EQ(skinned[0], clothed.renderer);
    EXPECT_EQ(gClothCall.cloth, &cloth);
    const std::vector<Vector3f> relative = {Vector3f(-5, 0, 0), Vector3f(-4, 0, 0), Vector3f(-4, 1, 2),
                                            Vector3f(-5, 1, 2)};
    EXPECT_EQ(gClothCall.positions, relative);
    // The position takes the first 12 bytes of the 24 and the normal the rest; the mesh has no
    // tangents.
    EXPECT_EQ(gClothCall.normalOffset, 12);
    EXPECT_FALSE(gClothCall.tangents);
    EXPECT_EQ(gClothCall.stride, 24);
    // The buffer holds the mesh as filled until the upload.
    EXPECT_EQ(SkinnedPositions(*clothed.renderer), QuadPositions(0.0f));
    EXPECT_TRUE(SkinnedPositions(*plain.renderer).empty());
    // The plain renderer has no skinned output, so the upload must cope with such an entry in its
    // list.
    SkinnedMeshRenderer* list[2] = {clothed.renderer, plain.renderer};
    SkinnedMeshRenderer::UploadSkinnedOutput(list, 2);
    EXPECT_EQ(SkinnedPositions(*clothed.renderer), relative);
}

// Every byte of a stored renderer flipped in turn, and the data cut short: each copy reads,
// computes its bounds, draws, skins in the frame's step and bakes without harm.
TEST_F(SkinnedMeshRendererTest, DamagedStoredRenderersLoadDrawAndBakeSafely)
{
    Mesh* mesh = SkinnedQuad();
    Mesh* shaped = ShapedQuad(2);
    Rig rig = MakeRig(mesh);
    rig.renderer->SetQuality(2);
    rig.renderer->SetRootBone(PPtr<Transform>(rig.bones[0]));
    // Assigned for a moment only, because a weight is accepted just for a channel of the current
    // mesh. The skinned mesh is put back before the renderer is stored.
    rig.renderer->SetSharedMesh(PPtr<Mesh>(shaped));
    rig.renderer->SetBlendShapeWeight(1, 25.0f);
    rig.renderer->SetSharedMesh(PPtr<Mesh>(mesh));
    rig.renderer->SetLocalBounds(AABB(Vector3f(1, 1, 1), Vector3f(1, 1, 1)));
    Mesh* baked = runtime.MakeMesh("Baked");
    ForEachDamagedCopy(*rig.renderer, [&](Object& copy) {
        SkinnedMeshRenderer* read = dynamic_cast<SkinnedMeshRenderer*>(&copy);
        ASSERT_NE(read, nullptr);
        // Flipped bytes can turn the stored box into NaN or infinity, and whatever was read, the
        // box handed out has to be finite.
        const AABB local = read->GetLocalBounds();
        for (int i = 0; i < 3; ++i)
            EXPECT_TRUE(std::isfinite(local.m_Center[i]) && std::isfinite(local.m_Extent[i]));
        // The first mesh leads through the bones, the second through the blend shapes.
        for (Mesh* use : {mesh, shaped})
        {
            read->SetSharedMesh(PPtr<Mesh>(use));
            // Sends the damaged weight through the setter, which checks the index against a mesh
            // that the stored list may not fit.
            read->SetBlendShapeWeight(1, read->GetBlendShapeWeight(1));
            read->BecameVisible();
            read->Render(0);
            read->SetTransformAndBoundsDirty();
            read->GetWorldBounds();
            read->BakeMesh(*baked);
        }
        // Runs while the copy still exists, as the helper deletes it after this function returns.
        SkinnedMeshRenderer::SkinAll(false, nullptr);
    });
}

// A level whose class ID was damaged hands the skinned renderer another class's bytes: the read
// stops where they end and the renderer still draws, skins and bakes.
TEST_F(SkinnedMeshRendererTest, OtherClassesStoredBytesReadAsASkinnedRenderer)
{
    Mesh* mesh = SkinnedQuad();
    GameObject* box = runtime.MakeMeshObject("Box", mesh);
    Rig rig = MakeRig(mesh);
    rig.renderer->SetLocalBounds(AABB(Vector3f(1, 1, 1), Vector3f(1, 1, 1)));
    // Four classes with layouts of their own, so lengths and links fall on unrelated bytes.
    Object* sources[] = {ComponentOf<MeshRenderer>(*box), ComponentOf<MeshFilter>(*box), mesh, rig.bones[0]};
    Mesh* baked = runtime.MakeMesh("Baked");
    for (Object* source : sources)
    {
        dynamic_array<std::uint8_t> bytes(kMemTempAlloc);
        WriteObjectToMemory(bytes, *source, 0);
        auto* read = static_cast<SkinnedMeshRenderer*>(
            ProduceObject(ClassID::SkinnedMeshRenderer, 0, kMemBaseObject, kCreateObjectDefault));
        // No type tree is passed, so the bytes are taken in the skinned renderer's own field
        // order.
        ReadObjectFromMemory(*read, bytes, 0);
        read->AwakeAfterLoad(kAwakeCreatedAtRuntime);
        // Replaces whatever link was read, so the calls below have a mesh to work on.
        read->SetSharedMesh(PPtr<Mesh>(mesh));
        read->BecameVisible();
        read->Render(0);
        read->BakeMesh(*baked);
        const AABB local = read->GetLocalBounds();
        EXPECT_TRUE(std::isfinite(local.m_Center.x) && std::isfinite(local.m_Extent.x));
        SkinnedMeshRenderer::SkinAll(false, nullptr);
        // Deleted in each round, so that the next round's SkinAll does not meet it again.
        DeleteObject(read);
    }
}

TEST_F(SkinnedMeshRendererTest, StoredBoundsThatAreNotABoxAreComputedAgain)
{
    Rig rig = MakeRig(SkinnedQuad());
    rig.bones[1]->SetLocalPosition(Vector3f(0, 0, 2));
    const float nan = std::nanf("");
    // One NaN is enough to make the box unusable, even with a valid extent.
    rig.renderer->SetLocalBounds(AABB(Vector3f(nan, 0, 0), Vector3f(1, 1, 1)));
    dynamic_array<std::uint8_t> bytes(kMemTempAlloc);
    WriteObjectToMemory(bytes, *rig.renderer, 0);
    // Read back into the same renderer, so mesh and bones are still in place for computing a new
    // box.
    ReadObjectFromMemory(*rig.renderer, bytes, 0);
    rig.renderer->CheckConsistency();
    rig.renderer->SetTransformAndBoundsDirty();
    // The pose reaches from z 0 to 2, so centre 1 and extent 1 replace the stored box.
    EXPECT_EQ(rig.renderer->GetLocalBounds(), AABB(Vector3f(0.5f, 0.5f, 1), Vector3f(0.5f, 0.5f, 1)));
}
} // namespace

namespace
{
// Stands in for the animator (class 95): the renderer only looks for it among its ancestors.
class TestAnimator final : public Component
{
public:
    TestAnimator(MemoryLabel label, ObjectCreationMode mode) : Component(label, mode) {}
    int GetClassIDVirtual() const override { return ClassID::Animator; }
    static constexpr int kClassID = ClassID::Animator;
};

Object* ProduceTestAnimator(MemoryLabel label, ObjectCreationMode mode)
{
    return MORVO_NEW(TestAnimator, label)(label, mode);
}

// Handed to the fixture's constructor instead of being called in a test, because classes have to
// be supplied before the registry is built.
void SupplyTestAnimator()
{
    SetClassImplementation(ClassID::Animator,
                           {static_cast<int>(sizeof(TestAnimator)), &ProduceTestAnimator, nullptr, nullptr, nullptr});
}

// An optimized skeleton of two bones: bone 0 at the origin, bone 1 lifted to z 2. A bone's name
// hash is 100 + its skeleton index.
class TestSkeletonAnimation final : public AnimationModuleInterface
{
public:
    // This function and the next three answer that there is nothing; the tests' bones come from
    // the functions below them.
    void* GetOptimizedHierarchy(Animator*) override { return nullptr; }
    bool BindSkinnedMeshBones(Animator*, const std::uint32_t*, int, Transform**) override { return false; }
    void* GetSkinningCallback() override { return nullptr; }
    bool CheckBoneNames(Animator*, const std::uint32_t*, int, int*) override { return false; }

    // The renderer sees the skeleton only as an opaque pointer, so the object itself serves. Null
    // sends it to GetBoneWorldMatrices instead of the job.
    const void* GetSkinningSkeleton(Animator*) override { return withSkeleton ? this : nullptr; }
    bool GetBoneWorldMatrices(Animator*, const std::uint16_t* indices, int count, Matrix4x4f* out) override
    {
        for (int i = 0; i < count; ++i)
            out[i] = WorldOf(indices[i]);
        return true;
    }
    SkinMatricesJob GetSkinMatricesJob() override { return &SkinMatrices; }
    bool BindSkinBones(Animator*, const std::uint32_t* hashes, int count, std::uint16_t* out) override
    {
        for (int i = 0; i < count; ++i)
        {
            // One unknown hash fails the whole binding, even if earlier entries of out are already
            // written.
            if (hashes[i] != 100 && hashes[i] != 101)
                return false;
            out[i] = std::uint16_t(hashes[i] - 100);
        }
        return true;
    }

    static Matrix4x4f WorldOf(int index)
    {
        Matrix4x4f matrix;
        matrix.SetIdentity();
        if (index == 1)
            matrix.SetTranslate(Vector3f(0, 0, 2));
        return matrix;
    }
    // A job function gets nothing but its record, so it is static and finds all its input there.
    static std::uint32_t SkinMatrices(void* record)
    {
        const BoneJob& job = *static_cast<const BoneJob*>(record);
        for (int i = 0; i < job.boneCount; ++i)
        {
            Matrix4x4f rootBone;
            // Read from right to left, the product takes a vertex from the mesh to its bone by the
            // bind pose, then to the world, then to the root's space. The order cannot be changed,
            // as matrix products do not commute.
            MatrixProduct4x4(job.rootMatrix, WorldOf(job.bindingIndices[i]), rootBone);
            MatrixProduct4x4(rootBone, job.bindPoses[i], job.outMatrices[i]);
        }
        jobsRun.fetch_add(1);
        return 0;
    }

    bool withSkeleton = true;
    // Atomic because jobs may run on worker threads, and static because the job has no object to
    // reach. It counts on across tests, so only differences mean anything.
    static inline std::atomic<int> jobsRun{0};
};

class SkinnedAnimatorTest : public SkinnedMeshRendererTest
{
protected:
    // The member animation already exists when this body runs, and the destructor unsets it before
    // the member is destroyed, so the global pointer never outlives its object.
    SkinnedAnimatorTest() : SkinnedMeshRendererTest(&SupplyTestAnimator) { AnimationModuleInterface::Set(&animation); }
    ~SkinnedAnimatorTest() override { AnimationModuleInterface::Set(nullptr); }

    // The body under a parent holding the animator; its mesh names bone 1 first, then bone 0.
    Rig MakeAnimatedRig(Mesh* mesh)
    {
        Rig rig = MakeRig(mesh);
        // An empty bone list is what makes the renderer turn to an animator; the bones MakeRig
        // assigned would be used otherwise.
        rig.renderer->SetBones(dynamic_array<PPtr<Transform>>(kMemTempAlloc));
        GameObject* parent = MakeGameObject("Character", {ClassID::Transform, ClassID::Animator});
        parent->QueryComponent<Transform>()->Reset();
        rig.body->QueryComponent<Transform>()->SetParent(parent->QueryComponent<Transform>());
        return rig;
    }

    TestSkeletonAnimation animation;
};

TEST_F(SkinnedAnimatorTest, EmptyBoneListsTakeTheAnimatorsBonesByNameHash)
{
    Mesh* mesh = SkinnedQuad();
    // The hashes stand in bind pose order: pose 0 takes skeleton bone 1, the lifted one, and pose
    // 1 takes bone 0. So vertices 0 and 1 rise here, the reverse of the other rigs, and a binding
    // that ignored the names would show.
    mesh->GetBoneNameHashes().push_back(101);
    mesh->GetBoneNameHashes().push_back(100);
    Rig rig = MakeAnimatedRig(mesh);
    ASSERT_TRUE(rig.renderer->UsesAnimatorBones());
    EXPECT_EQ(rig.renderer->GetBoundBoneCount(), 2);
    const std::vector<Vector3f> lifted = {Vector3f(0, 0, 2), Vector3f(1, 0, 2), Vector3f(1, 1, 0), Vector3f(0, 1, 0)};

    // The frame's step fills the matrices in the module's job.
    rig.renderer->BecameVisible();
    const int before = TestSkeletonAnimation::jobsRun.load();
    SkinnedMeshRenderer::SkinAll(false, nullptr);
    EXPECT_EQ(TestSkeletonAnimation::jobsRun.load() - before, 1);
    EXPECT_EQ(SkinnedPositions(*rig.renderer), lifted);

    // A draw that skins by itself asks the module for the bones' world matrices.
    animation.withSkeleton = false;
    rig.renderer->BecameVisible();
    rig.renderer->Render(0);
    EXPECT_EQ(SkinnedPositions(*rig.renderer), lifted);
    // Still 1: the draw did not run the module's job.
    EXPECT_EQ(TestSkeletonAnimation::jobsRun.load() - before, 1);
}

TEST_F(SkinnedAnimatorTest, BoneNamesThatDoNotMatchTheBindPosesBindNothing)
{
    Mesh* mesh = SkinnedQuad();
    // One name for two bind poses, so the renderer binds no bones at all instead of half of them.
    mesh->GetBoneNameHashes().push_back(101);
    Rig rig = MakeAnimatedRig(mesh);
    LogCapture log;
    EXPECT_EQ(rig.renderer->GetBoundBoneCount(), 0);
    EXPECT_TRUE(log.Contains("Bones do not match bindpose."));
    rig.renderer->BecameVisible();
    const int before = SkinCalls();
    SkinnedMeshRenderer::SkinAll(false, nullptr);
    rig.renderer->Render(0);
    // With nothing bound, neither the frame's step nor the draw may skin, although the renderer is
    // visible.
    EXPECT_EQ(SkinCalls(), before);
}
} // namespace
