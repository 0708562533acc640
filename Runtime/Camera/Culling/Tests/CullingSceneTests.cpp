/*
 * Drives the global culling scene through its public calls with test renderers, and checks the
 * handles, bounds, visibility messages and portal states that result. A handle is a node's index
 * in the scene, so many of the tests trace which node moves where when another leaves. The fixture
 * supplies the scene, an occlusion source the tests fill by hand, and a static event list that
 * watched renderers write to. A frame begins with EndFrameVisibility, which also reports renderers
 * that went unseen; a camera then passes its visible handles to UpdateVisibility, and
 * FlushPendingRemovals carries out removals asked for while the scene was locked.
 */
#include "Runtime/Camera/Culling/CullingScene.h"
#include "Runtime/Camera/Culling/Tests/CullingTestSupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

using Morvo::GameObject;

// MakeRenderer updates the renderers itself, so each one enters as it is made and handles follow
// creation order, 0 to 3. A removal fills its hole with the last node, which keeps the nodes dense
// but changes that node's handle. Its renderer must learn the new one, or its later moves and its
// own removal would reach the wrong node.
TEST_F(CullingSceneTest, RenderersEnterLeaveAndTheMovedNodeLearnsItsHandle)
{
    std::vector<TestRenderer*> r;
    for (int i = 0; i < 4; ++i)
        r.push_back(MakeRenderer("R", Vector3f(float(i) * 10.0f, 0.0f, 0.0f)));
    UpdateAllRenderers();
    ASSERT_EQ(scene->GetNodeCount(), 4);
    for (int i = 0; i < 4; ++i)
    {
        EXPECT_EQ(r[i]->GetSceneHandle(), i);
        EXPECT_EQ(scene->GetEntryBounds(i).m_Center, Vector3f(float(i) * 10.0f, 0.0f, 0.0f));
        // An index of -1 marks a node that stands for no static object of the occlusion data.
        EXPECT_EQ(scene->GetEntry(i).staticObjectIndex, -1);
    }

    // Removing from the middle moves the last node into the hole, bounds and all.
    r[1]->SetEnabled(false);
    EXPECT_EQ(r[1]->GetSceneHandle(), -1);
    ASSERT_EQ(scene->GetNodeCount(), 3);
    // r[3] drops from handle 3 to 1, while r[2] keeps handle 2 and is now the last node.
    EXPECT_EQ(r[3]->GetSceneHandle(), 1);
    EXPECT_EQ(scene->GetEntry(1).renderable, static_cast<RenderableBase*>(r[3]));
    EXPECT_EQ(scene->GetEntryBounds(1).m_Center, Vector3f(30.0f, 0.0f, 0.0f));

    // Removing the last node only shrinks.
    r[2]->SetEnabled(false);
    ASSERT_EQ(scene->GetNodeCount(), 2);
    EXPECT_EQ(r[0]->GetSceneHandle(), 0);
    EXPECT_EQ(r[3]->GetSceneHandle(), 1);

    // A moved renderer's node is queued once and refreshed by the flush.
    TransformOf(r[0])->SetLocalPosition(Vector3f(0.0f, 7.0f, 0.0f));
    // The second move comes before any flush. The bounds keep the old centre (0, 0, 0) until then,
    // and a single flush takes the final position (0, 8, 0).
    TransformOf(r[0])->SetLocalPosition(Vector3f(0.0f, 8.0f, 0.0f));
    EXPECT_TRUE(scene->GetEntry(0).inDirtyList);
    EXPECT_EQ(scene->GetEntryBounds(0).m_Center, Vector3f(0.0f, 0.0f, 0.0f));
    scene->FlushDirtyBounds();
    EXPECT_FALSE(scene->GetEntry(0).inDirtyList);
    EXPECT_EQ(scene->GetEntryBounds(0).m_Center, Vector3f(0.0f, 8.0f, 0.0f));

    // A queued node that moves by a swap stays queued under its new handle.
    TransformOf(r[3])->SetLocalPosition(Vector3f(0.0f, 0.0f, 5.0f));
    // r[3] is queued under handle 1 when r[0] frees handle 0. If the queue still said 1
    // afterwards, the flush would look past the end of a one-node scene and node 0 would keep
    // stale bounds.
    r[0]->SetEnabled(false);
    EXPECT_EQ(r[3]->GetSceneHandle(), 0);
    scene->FlushDirtyBounds();
    EXPECT_EQ(scene->GetEntryBounds(0).m_Center, Vector3f(0.0f, 0.0f, 5.0f));

    SceneLogCapture log;
    // With one node left, 7 and -1 are both out of range: each is logged and removes nothing.
    scene->RemoveNode(7);
    scene->RemoveNode(-1);
    EXPECT_EQ(log.CountContaining("Invalid SceneHandle"), 2);
    EXPECT_EQ(scene->GetNodeCount(), 1);
}

// A message depends on two frames: visible when a node is seen now but was not seen in the frame
// before, invisible when it was seen in the frame before but not in the one that ends. A is last
// seen in the first frame and B in the second, so their invisible messages come one
// EndFrameVisibility apart.
TEST_F(CullingSceneTest, BecameVisibleOncePerFrameAndInvisibleOnceAfter)
{
    TestRenderer* a = MakeRenderer("A", Vector3f(0.0f, 0.0f, 0.0f));
    TestRenderer* b = MakeRenderer("B", Vector3f(5.0f, 0.0f, 0.0f));
    UpdateAllRenderers();
    Watch(a);
    Watch(b);
    const std::uint32_t both[] = {0, 1};
    const std::uint32_t onlyB[] = {1};

    scene->EndFrameVisibility();
    scene->UpdateVisibility(nullptr, 0, both, 2);
    scene->UpdateVisibility(nullptr, 0, both, 2); // a second camera in the same frame
    EXPECT_EQ(Events(), (std::vector<std::string>{"A visible", "B visible"}));
    EXPECT_TRUE(a->GetIsVisible());

    Events().clear();
    scene->EndFrameVisibility();
    // A is missing from this list, but nothing is said yet, since another camera of the same frame
    // could still see it. The next EndFrameVisibility closes the frame and tells A.
    scene->UpdateVisibility(nullptr, 0, onlyB, 1);
    EXPECT_TRUE(Events().empty()) << "still visible: no new message";
    scene->EndFrameVisibility();
    EXPECT_EQ(Events(), (std::vector<std::string>{"A invisible"}));
    Events().clear();
    scene->EndFrameVisibility();
    EXPECT_EQ(Events(), (std::vector<std::string>{"B invisible"}));
    Events().clear();
    scene->EndFrameVisibility();
    EXPECT_TRUE(Events().empty());
    // Handle 0 is A's, and its state holds nothing left over from the frames in which it was seen.
    EXPECT_EQ(scene->GetVisibility(0), 0);
}

// UpdateVisibility locks the scene while its callbacks run, so nodes can neither leave nor enter
// and the handles being walked keep their meaning. Renderers that go in the meantime are only
// marked, and their nodes leave at the flush.
TEST_F(CullingSceneTest, RemovalsAskedForInCallbacksWaitAndGoHighestFirst)
{
    std::vector<TestRenderer*> r;
    for (int i = 0; i < 6; ++i)
        r.push_back(MakeRenderer("R", Vector3f(float(i), 0.0f, 0.0f)));
    UpdateAllRenderers();
    // The first renderer's callback destroys two others and disables a third; a new renderer
    // asks to enter while the scene is locked.
    OnVisible(r[0], [&] {
        DestroyGameObjectHierarchy(*r[2]->GetGameObject());
        DestroyGameObjectHierarchy(*r[4]->GetGameObject());
        // Switching off, on and off again must end as one removal of handle 1. A second one would
        // take out whichever node had moved there.
        r[1]->SetEnabled(false);
        r[1]->SetEnabled(true);
        r[1]->SetEnabled(false);
        late = MakeRenderer("late", Vector3f(0.0f, 0.0f, 0.0f));
        UpdateAllRenderers();
    });
    Watch(r[3]);
    Watch(r[5]);
    const std::uint32_t all[] = {0, 1, 2, 3, 4, 5};
    scene->UpdateVisibility(nullptr, 0, all, 6);
    EXPECT_EQ(Events(), (std::vector<std::string>{"R visible", "R visible"})) << "r3 and r5 only";
    // A swap at this point would put another node under a handle that the pass has yet to visit.
    EXPECT_EQ(scene->GetNodeCount(), 6) << "nodes stay while locked";
    EXPECT_TRUE(scene->GetEntry(2).removalPending);
    ASSERT_NE(late, nullptr);
    EXPECT_EQ(late->GetSceneHandle(), -1) << "no entry while locked";

    // Handles 1, 2 and 4 are waiting. Removing 4 moves r[5] there, removing 2 moves r[5] on to 2,
    // and removing 1 moves r[3] from 3 to 1, which leaves r[0], r[3], r[5]. Going from the highest
    // down, the last node is never one that still waits; going up, removing 1 and then 2 would
    // move r[4] to 2 and leave its recorded handle 4 past the end.
    scene->FlushPendingRemovals();
    ASSERT_EQ(scene->GetNodeCount(), 3);
    EXPECT_EQ(r[0]->GetSceneHandle(), 0);
    EXPECT_EQ(r[5]->GetSceneHandle(), 2);
    EXPECT_EQ(r[3]->GetSceneHandle(), 1);
    for (int h = 0; h < 3; ++h)
        EXPECT_EQ(static_cast<Renderer*>(scene->GetEntry(h).renderable)->GetSceneHandle(), h);
    // The scene refused this renderer while locked, so it is put back on the update list by hand
    // to ask again.
    late->SetInUpdateList(true);
    UpdateAllRenderers();
    EXPECT_EQ(late->GetSceneHandle(), 3);
}

// After a rebuild a static node's handle equals its object index in the occlusion data, so handles
// 0 to 2 are reserved here even where no renderer is loaded. Dynamic nodes follow from handle 3.
TEST_F(CullingSceneTest, RebuildPutsStaticObjectsFirstWithEmptySlotsForTheMissing)
{
    // Three static objects; renderers for objects 0 and 2 are loaded, object 1's is not.
    OcclusionFixture& occlusion = MakeData();
    // The creation order gives s2 handle 1 and s0 handle 3, so the rebuild really has to move
    // both, along with the dynamic nodes in their way.
    TestRenderer* dynamicA = MakeRenderer("dynA", Vector3f(1.0f, 0.0f, 0.0f));
    TestRenderer* static2 = MakeRenderer("s2", Vector3f(2.0f, 0.0f, 0.0f));
    TestRenderer* dynamicB = MakeRenderer("dynB", Vector3f(3.0f, 0.0f, 0.0f));
    TestRenderer* static0 = MakeRenderer("s0", Vector3f(4.0f, 0.0f, 0.0f));
    UpdateAllRenderers();
    source.data = occlusion.Data();
    source.renderers = {static0, nullptr, static2};
    scene->SetOcclusionSource(&source);
    scene->InvalidateOcclusion();
    EXPECT_TRUE(scene->NeedsRebuild());
    // The call made under the lock must leave the request standing, because the same call after
    // unlocking has to carry it out.
    scene->SetLocked(true);
    RebuildCullingSceneIfNeeded();
    EXPECT_EQ(scene->GetStaticCount(), 0) << "no rebuild inside culling callbacks";
    scene->SetLocked(false);
    RebuildCullingSceneIfNeeded();
    EXPECT_FALSE(scene->NeedsRebuild());

    ASSERT_EQ(scene->GetStaticCount(), 3);
    // Five nodes are three static slots, one of them empty, plus two dynamic renderers.
    ASSERT_EQ(scene->GetNodeCount(), 5);
    EXPECT_EQ(static0->GetSceneHandle(), 0);
    EXPECT_EQ(scene->GetEntry(1).renderable, nullptr);
    EXPECT_EQ(static2->GetSceneHandle(), 2);
    EXPECT_EQ(scene->GetEntryBounds(0).m_Center, Vector3f(4.0f, 0.0f, 0.0f)) << "bounds travel with the node";
    for (int h = 0; h < 3; ++h)
        EXPECT_EQ(scene->GetEntry(h).staticObjectIndex, h);
    // The order of the two dynamic nodes is left open; they just have to lie behind the static
    // slots.
    EXPECT_GE(dynamicA->GetSceneHandle(), 3);
    EXPECT_GE(dynamicB->GetSceneHandle(), 3);
    EXPECT_EQ(scene->GetDynamicCount(), 2);
    EXPECT_NE(scene->GetOcclusionRuntime(), nullptr);

    // Leaving a static slot keeps it; dynamic nodes never move into it.
    static0->SetEnabled(false);
    EXPECT_EQ(scene->GetNodeCount(), 5);
    EXPECT_EQ(scene->GetEntry(0).renderable, nullptr);
    // A dynamic node does leave its place, and the hole is filled from the dynamic range, so
    // dynamicB is at 3 whichever of the two handles it had before.
    dynamicA->SetEnabled(false);
    EXPECT_EQ(scene->GetNodeCount(), 4);
    EXPECT_EQ(dynamicB->GetSceneHandle(), 3);

    // Without data again every node is dynamic and the empty slots are gone.
    source.data = nullptr;
    // Invalidating drops the static part at once, without waiting for a rebuild. Of the four nodes
    // two are empty slots, so s2 and dynB remain, and both must know their new handles.
    scene->InvalidateOcclusion();
    EXPECT_EQ(scene->GetStaticCount(), 0);
    EXPECT_EQ(scene->GetNodeCount(), 2);
    EXPECT_EQ(scene->GetOcclusionRuntime(), nullptr);
    for (int h = 0; h < 2; ++h)
    {
        ASSERT_NE(scene->GetEntry(h).renderable, nullptr);
        EXPECT_EQ(static_cast<Renderer*>(scene->GetEntry(h).renderable)->GetSceneHandle(), h);
        EXPECT_EQ(scene->GetEntry(h).staticObjectIndex, -1);
    }
    scene->RebuildIfNeeded();
    EXPECT_EQ(scene->GetStaticCount(), 0) << "a source without data leaves every node dynamic";
}

// A renderer holds one handle, so it can fill one static slot. When objects 0 and 1 both name it,
// it ends up at 1 and slot 0 is emptied, since a node left there would be culled a second time.
TEST_F(CullingSceneTest, RendererNamedByTwoObjectsKeepsTheLaterAndOutOfRangeUsersGetEmptySlots)
{
    OcclusionFixture& occlusion = MakeData();
    TestRenderer* shared = MakeRenderer("shared", Vector3f(0.0f, 0.0f, 0.0f));
    TestRenderer* dynamic = MakeRenderer("dyn", Vector3f(0.0f, 0.0f, 0.0f));
    UpdateAllRenderers();
    source.data = occlusion.Data();
    // The source indexes this vector without a range check, so the rebuild has to compare a user
    // index with GetStaticRendererCount before it asks for the renderer.
    source.renderers = {shared, shared}; // object 2's user index is past the list
    scene->SetOcclusionSource(&source);
    scene->Rebuild();
    // Three static slots, two of them empty, and the dynamic renderer at handle 3.
    ASSERT_EQ(scene->GetNodeCount(), 4);
    EXPECT_EQ(shared->GetSceneHandle(), 1);
    EXPECT_EQ(scene->GetEntry(0).renderable, nullptr);
    EXPECT_EQ(scene->GetEntry(2).renderable, nullptr);
    EXPECT_EQ(dynamic->GetSceneHandle(), 3);
}

// A rebuild asks the source for each loaded portal component's state and hands it to the matching
// gate. Later changes go straight to the gate by index.
TEST_F(CullingSceneTest, PortalStatesFollowTheirComponentsAndRefuseBadIndices)
{
    OcclusionFixture& occlusion = MakeData(3); // three gates
    source.data = occlusion.Data();
    source.renderers = {nullptr, nullptr, nullptr}; // portal user indices follow the objects
    source.portalCount = 2; // the third gate's component is not loaded
    source.portalsOpen = {true, false};
    scene->SetOcclusionSource(&source);
    scene->Rebuild();
    EXPECT_EQ(source.boundGates, (std::vector<std::uint32_t>{0, 1}));
    EXPECT_TRUE(scene->IsPortalOpen(0));
    EXPECT_FALSE(scene->IsPortalOpen(1));
    // A gate without a component stays closed.
    EXPECT_FALSE(scene->IsPortalOpen(2));
    // Both states are swapped, so a call that reached the wrong gate would show.
    scene->SetPortalOpen(1, true);
    scene->SetPortalOpen(0, false);
    EXPECT_TRUE(scene->IsPortalOpen(1));
    EXPECT_FALSE(scene->IsPortalOpen(0));

    SceneLogCapture log;
    // Three gates make 0 to 2 the valid range, so 3 and -1 lie just outside it on either side.
    scene->SetPortalOpen(3, true);
    scene->SetPortalOpen(-1, true);
    EXPECT_EQ(log.CountContaining("Invalid portal index"), 2);

    scene->ResetOcclusion();
    scene->SetPortalOpen(0, true); // no runtime: nothing, no message
    EXPECT_EQ(log.CountContaining("Invalid portal index"), 2);
}

// Create also installs the scene as the interface that renderers register with. Destroy takes it
// away and resets their handles to -1, so that no renderer goes on using an index into a scene
// that is gone.
TEST_F(CullingSceneTest, CreateInstallsTheSceneForRenderersAndDestroyForgetsThem)
{
    scene->SetOcclusionSource(nullptr);
    TestRenderer* r = MakeRenderer("R", Vector3f(0.0f, 0.0f, 0.0f));
    UpdateAllRenderers();
    EXPECT_EQ(GetCullingSceneInterface(), scene);
    EXPECT_EQ(r->GetSceneHandle(), 0);
    scene->SetLocked(true);
    r->SetEnabled(false);
    EXPECT_EQ(scene->GetNodeCount(), 1);
    scene->SetLocked(false);
    FlushCullingScenePendingRemovals();
    EXPECT_EQ(scene->GetNodeCount(), 0);
    r->SetEnabled(true);
    UpdateAllRenderers();
    CullingScene::Destroy();
    EXPECT_EQ(GetCullingSceneInterface(), nullptr);
    EXPECT_EQ(r->GetSceneHandle(), -1);
    // No scene exists here, and both free functions have to cope with that.
    FlushCullingScenePendingRemovals();
    RebuildCullingSceneIfNeeded();
    CullingScene::Create();
    // The fixture's pointer still refers to the destroyed scene, so it must be fetched again
    // before use.
    scene = CullingScene::Get();
    // r stayed enabled throughout and lost its handle without asking for a new one, so it is
    // queued by hand to enter the new scene.
    r->SetInUpdateList(true);
    UpdateAllRenderers();
    EXPECT_EQ(r->GetSceneHandle(), 0);
}

// EndFrameVisibility walks the nodes while its messages can remove some of them. The renderers
// that leave, and the one moved into a hole, must not be skipped or told twice by the walk.
TEST_F(CullingSceneTest, RenderersLeavingFromAnInvisibleCallbackAreToldOnce)
{
    TestRenderer* a = MakeRenderer("A", Vector3f(0.0f, 0.0f, 0.0f));
    TestRenderer* b = MakeRenderer("B", Vector3f(1.0f, 0.0f, 0.0f));
    TestRenderer* c = MakeRenderer("C", Vector3f(2.0f, 0.0f, 0.0f));
    TestRenderer* d = MakeRenderer("D", Vector3f(3.0f, 0.0f, 0.0f));
    for (TestRenderer* r : {a, b, c, d})
        Watch(r);
    const std::uint32_t all[] = {0, 1, 2, 3};
    scene->EndFrameVisibility();
    scene->UpdateVisibility(nullptr, 0, all, 4);
    // This turns "seen now" into "seen last frame" for all four. No camera runs after it, so the
    // next call finds all of them unseen.
    scene->EndFrameVisibility();
    Events().clear();
    // Nothing is seen this frame; A's message destroys D (the last node) and disables B.
    OnInvisible(a, [&] {
        DestroyGameObjectHierarchy(*d->GetGameObject());
        b->SetEnabled(false);
    });
    scene->EndFrameVisibility();
    auto count = [](const char* text) { return std::count(Events().begin(), Events().end(), std::string(text)); };
    EXPECT_EQ(count("A invisible"), 1);
    EXPECT_EQ(count("D invisible"), 1);
    // B is disabled while still marked as seen, and the check allows more than one message for it;
    // A, C and D must get exactly one.
    EXPECT_GE(count("B invisible"), 1);
    // D was last, so its removal only shrinks the scene; B's hole at 1 is then filled by C from 2.
    // The count is down to 2 without a separate flush.
    ASSERT_EQ(scene->GetNodeCount(), 2);
    EXPECT_EQ(a->GetSceneHandle(), 0);
    EXPECT_EQ(c->GetSceneHandle(), 1);
    // C moved into B's place during the pass with its own state: it is told in this pass too.
    EXPECT_EQ(count("C invisible"), 1);
    Events().clear();
    scene->EndFrameVisibility();
    EXPECT_TRUE(Events().empty());
    EXPECT_EQ(scene->GetVisibility(0), 0);
    EXPECT_EQ(scene->GetVisibility(1), 0);
}

// Three renderers: X (handle 0) and Y (1) were seen two frames ago, so both are told at the start
// of frame 1 that they became invisible; M (2) is the last node. X is destroyed in frame 1, which
// moves M into its handle. Whether M was seen in frame 0 (last) and by the first of two cameras in
// frame 1 (now), M's messages come in the frames they would come in had nothing been destroyed.
TEST_F(CullingSceneTest, TheNodeMovedByARemovalKeepsItsOwnVisibility)
{
    // The moments differ in which of M's two marks, last frame and this frame, are already set
    // when the swap happens, and in whether a walk over the nodes is under way.
    enum class Death
    {
        ByAScriptBeforeTheCameras,
        InTheFirstCamerasCallbacks,
        BetweenTheCameras,
        InItsOwnInvisibleMessage,
        InTheNextRenderersInvisibleMessage,
    };
    const struct
    {
        const char* name;
        Death death;
    } deaths[] = {
        {"by a script before the cameras", Death::ByAScriptBeforeTheCameras},
        {"in the first camera's callbacks", Death::InTheFirstCamerasCallbacks},
        {"between the cameras", Death::BetweenTheCameras},
        {"in its own invisible message", Death::InItsOwnInvisibleMessage},
        {"in the next renderer's invisible message", Death::InTheNextRenderersInvisibleMessage},
    };
    // Five moments times two values each of last and now give 20 runs, each with fresh renderers
    // in an empty scene.
    for (const auto& row : deaths)
    {
        for (const bool last : {false, true})
        {
            for (const bool now : {false, true})
            {
                SCOPED_TRACE(std::string("X destroyed ") + row.name + ", M seen last frame " +
                             (last ? "yes" : "no") + ", this frame " + (now ? "yes" : "no"));
                // These containers are static and outlive a run; the previous one leaves an action
                // stored under the pointer of a renderer that is destroyed by now.
                Events().clear();
                Actions().clear();
                InvisibleActions().clear();
                TestRenderer* x = MakeRenderer("X", Vector3f(0.0f, 0.0f, 0.0f));
                TestRenderer* y = MakeRenderer("Y", Vector3f(1.0f, 0.0f, 0.0f));
                TestRenderer* m = MakeRenderer("M", Vector3f(2.0f, 0.0f, 0.0f));
                UpdateAllRenderers();
                // Frame 0 names M by the literal handle 2, so the run is meaningless unless M
                // really has it.
                ASSERT_EQ(m->GetSceneHandle(), 2);
                auto destroyX = [x] { DestroyGameObjectHierarchy(*x->GetGameObject()); };
                // The killer's listener goes first so that the recorder, added after it, runs
                // before it; it is armed only for frame 1's invisible message.
                Renderer* killer = row.death == Death::InItsOwnInvisibleMessage             ? x
                                   : row.death == Death::InTheNextRenderersInvisibleMessage ? y
                                                                                              : nullptr;
                if (killer != nullptr)
                {
                    OnInvisible(killer, destroyX);
                    // Act also runs a stored action on the visible message. Left in place, it
                    // would destroy X as soon as the killer is first seen in frame -1. With the
                    // maps empty the listener stays attached but does nothing.
                    Actions().clear();
                    InvisibleActions().clear();
                }
                for (Renderer* r : {static_cast<Renderer*>(x), static_cast<Renderer*>(y), static_cast<Renderer*>(m)})
                    Watch(r);

                // One complete camera: report what it sees, then let the waiting removals happen.
                auto camera = [&](std::vector<std::uint32_t> seen) {
                    scene->UpdateVisibility(nullptr, 0, seen.data(), static_cast<int>(seen.size()));
                    scene->FlushPendingRemovals();
                };
                Events().push_back("frame -1");
                scene->EndFrameVisibility();
                camera({0, 1});
                Events().push_back("frame 0");
                scene->EndFrameVisibility();
                camera(last ? std::vector<std::uint32_t>{2} : std::vector<std::uint32_t>{});
                if (killer != nullptr)
                {
                    // X and Y were seen in frame -1 and not in frame 0, so the EndFrameVisibility
                    // below sends the message that sets this off.
                    Actions()[killer] = destroyX;
                    InvisibleActions()[killer] = true;
                }
                Events().push_back("frame 1");
                scene->EndFrameVisibility();
                if (row.death == Death::ByAScriptBeforeTheCameras)
                    destroyX();
                std::vector<std::uint32_t> seen;
                // The handle is read at this point because it depends on the moment: 0 if X is
                // already gone and M has moved, otherwise still 2.
                if (now)
                    seen.push_back(static_cast<std::uint32_t>(m->GetSceneHandle()));
                scene->UpdateVisibility(nullptr, 0, seen.data(), static_cast<int>(seen.size()));
                // The lock is set by hand to stand for a camera still at work. M is marked as seen
                // under handle 2, and the flush below must carry that mark to handle 0.
                if (row.death == Death::InTheFirstCamerasCallbacks)
                {
                    scene->SetLocked(true);
                    destroyX();
                    EXPECT_EQ(scene->GetNodeCount(), 3) << "the removal waits for the camera to finish";
                    scene->SetLocked(false);
                }
                scene->FlushPendingRemovals();
                // The scene is unlocked, so the node leaves at once and no further flush is needed
                // before the count is checked.
                if (row.death == Death::BetweenTheCameras)
                    destroyX();
                ASSERT_EQ(scene->GetNodeCount(), 2);
                ASSERT_EQ(m->GetSceneHandle(), 0);
                // An empty list must not undo what the first camera saw in this frame.
                camera({}); // the second camera sees nothing
                for (const char* frame : {"frame 2", "frame 3", "frame 4"})
                {
                    Events().push_back(frame);
                    scene->EndFrameVisibility();
                    camera({});
                }

                // M turns invisible at the start of the second frame after it was last seen. Seen
                // in frame 0 only, it is told in frame 2; seen in frame 1, with or without frame
                // 0, it is told in frame 3. Seen in neither, it gets no message, even though it
                // takes over the handle of X, which did.
                std::vector<std::string> expected = {"frame -1", "X visible", "Y visible", "frame 0"};
                if (last)
                    expected.push_back("M visible");
                expected.insert(expected.end(), {"frame 1", "X invisible", "Y invisible"});
                // If M was already seen in frame 0, it is still visible in frame 1 and gets no
                // second message.
                if (now && !last)
                    expected.push_back("M visible");
                expected.push_back("frame 2");
                if (last && !now)
                    expected.push_back("M invisible");
                expected.push_back("frame 3");
                if (now)
                    expected.push_back("M invisible");
                expected.push_back("frame 4");
                EXPECT_EQ(Events(), expected);

                // X is gone already; removing the other two empties the scene, so the next run's
                // handles start from 0 again.
                DestroyGameObjectHierarchy(*y->GetGameObject());
                DestroyGameObjectHierarchy(*m->GetGameObject());
                EXPECT_EQ(scene->GetNodeCount(), 0);
            }
        }
    }
}
