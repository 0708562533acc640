// Portal and area components: their stored forms, and how a portal drives its gate in the culling
// scene as scripts open it and its game object comes and goes.
#include "Runtime/Camera/Culling/OcclusionComponents.h"
#include "Runtime/Camera/Culling/Tests/CullingTestSupport.h"
#include "Runtime/Objects/Scene/GameObject.h"
#include "Runtime/Serialization/ObjectCopy.h"
#include "Runtime/Serialization/TestWriter/TestWriter.h"
#include "Runtime/Serialization/TypeTree.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace
{
// Neither component class needs set-up or clean-up of its own, so those entries are null.
void SupplyRendererAndOcclusionComponents()
{
    SupplyTestRenderer();
    SetClassImplementation(ClassID::OcclusionPortal, {static_cast<int>(sizeof(OcclusionPortal)),
                                                      &ProduceOcclusionPortal, nullptr, nullptr, nullptr});
    SetClassImplementation(ClassID::OcclusionArea,
                           {static_cast<int>(sizeof(OcclusionArea)), &ProduceOcclusionArea, nullptr, nullptr, nullptr});
}

// Binds the listed portal components the way the level's settings do.
class PortalSource : public TestOcclusionSource
{
public:
    // Returning false leaves a gate without a component. Otherwise the component learns its gate
    // number and the gate takes the component's effective state, so a closed portal on an inactive
    // game object still binds open.
    bool BindPortal(int index, std::uint32_t gate, bool& open) override
    {
        if (index < 0 || static_cast<std::size_t>(index) >= portals.size() || portals[index] == nullptr)
            return false;
        portals[static_cast<std::size_t>(index)]->SetPortalIndex(static_cast<int>(gate));
        open = portals[static_cast<std::size_t>(index)]->IsEffectivelyOpen();
        return true;
    }
    // The portals belong to their game objects; this list merely points at them, and a null entry
    // counts as no portal.
    std::vector<OcclusionPortal*> portals;
};

class OcclusionComponentsTest : public CullingSceneTest
{
protected:
    void SetUp() override
    {
        // The classes must be supplied before game objects with these components can be made, and
        // the scene pointer is taken after Create.
        StartSceneRuntime(&SupplyRendererAndOcclusionComponents);
        CullingScene::Create();
        scene = CullingScene::Get();
    }
    template <typename T>
    static T* Make(const char* name, int classID)
    {
        // The cast below is unchecked, so the class ID passed in has to be that of T.
        Morvo::GameObject* gameObject = MakeGameObject(name, {ClassID::Transform, classID});
        return static_cast<T*>(gameObject->FindComponentByClassID(classID));
    }
    // Gives the direct children as "name:type" in stored order, so one comparison covers names,
    // types and order.
    static std::vector<std::string> Fields(Object& object)
    {
        TypeTree tree;
        GenerateTypeTree(object, tree, 0);
        std::vector<std::string> names;
        for (const TypeTree& child : tree.m_Children)
            names.push_back(std::string(child.m_Name.c_str()) + ":" + child.m_Type.c_str());
        return names;
    }
    // Every cut and every flipped byte of the stored form reads without harm.
    // A cut inside the trailing alignment (padding bytes at the end) loses nothing.
    static void ReadDamaged(int classID, const dynamic_array<std::uint8_t>& bytes, const TypeTree& tree,
                            std::size_t padding)
    {
        // The padding bytes are left out of the cuts. With 36 bytes and 3 of padding the sizes run
        // from 0 to 32; a cut at 33 still holds every value, so it could not be expected to fail.
        for (std::size_t size = 0; size + padding < bytes.size(); ++size)
        {
            dynamic_array<std::uint8_t> cut = bytes;
            cut.resize(size);
            Object* copy = ProduceObject(classID, 0, kMemBaseObject, kCreateObjectDefault);
            EXPECT_TRUE(SafeReadObject(*copy, cut, tree).failed) << size;
            DestroyObjectImmediate(copy);
        }
        for (std::size_t at = 0; at < bytes.size(); ++at)
        {
            dynamic_array<std::uint8_t> flipped = bytes;
            flipped[at] ^= 0xff;
            Object* copy = ProduceObject(classID, 0, kMemBaseObject, kCreateObjectDefault);
            ReadObjectByteSwapped(*copy, flipped);
            // Waking runs on the garbled values as well, since a portal pushes its state to the
            // scene at that point. Nothing is checked beyond getting through it.
            copy->AwakeAfterLoad(0);
            DestroyObjectImmediate(copy);
        }
    }

    PortalSource portals;
};
} // namespace

TEST_F(OcclusionComponentsTest, StoredFormsKeepTheirOrderAndFieldsInEveryByteOrder)
{
    OcclusionPortal* portal = Make<OcclusionPortal>("P", ClassID::OcclusionPortal);
    EXPECT_TRUE(portal->GetOpen());
    EXPECT_EQ(portal->GetSize(), Vector3f(1.0f, 1.0f, 1.0f));
    EXPECT_EQ(portal->GetPortalIndex(), -1);
    EXPECT_EQ(Fields(*portal), (std::vector<std::string>{"m_GameObject:PPtr<GameObject>", "m_Open:bool",
                                                         "m_Center:Vector3f", "m_Size:Vector3f"}));
    OcclusionArea* area = Make<OcclusionArea>("A", ClassID::OcclusionArea);
    // The area starts with a zero size and gets its unit size from the Reset below, whereas the
    // portal above has its unit size without one.
    EXPECT_EQ(area->GetSize(), Vector3f(0.0f, 0.0f, 0.0f)) << "sizes come with Reset only";
    area->Reset();
    EXPECT_EQ(area->GetSize(), Vector3f(1.0f, 1.0f, 1.0f));
    EXPECT_TRUE(area->GetIsViewVolume());
    EXPECT_EQ(Fields(*area), (std::vector<std::string>{"m_GameObject:PPtr<GameObject>", "m_Size:Vector3f",
                                                       "m_Center:Vector3f", "m_IsViewVolume:bool"}));
    TypeTree areaTree;
    GenerateTypeTree(*area, areaTree, 0);
    EXPECT_EQ(areaTree.m_Version, 2);
    TypeTree portalTree;
    GenerateTypeTree(*portal, portalTree, 0);
    EXPECT_EQ(portalTree.m_Version, 1);

    // Each value set here differs from its default, so a field dropped while writing or reading
    // would show in the copies.
    portal->SetOpen(false);
    portal->SetCenter(Vector3f(1.0f, 2.0f, 3.0f));
    portal->SetSize(Vector3f(4.0f, 5.0f, 6.0f));
    area->SetCenter(Vector3f(-1.0f, -2.0f, -3.0f));
    area->SetSize(Vector3f(7.0f, 8.0f, 9.0f));
    area->SetIsViewVolume(false);
    dynamic_array<std::uint8_t> portalBytes;
    WriteObjectToMemory(portalBytes, *portal, 0);
    // The open flag takes one byte and three of padding, so that the vectors after it start on a
    // four-byte boundary: 8 + 4 + 24 = 36.
    EXPECT_EQ(portalBytes.size(), 8u + 4u + 24u) << "the open byte is aligned";
    dynamic_array<std::uint8_t> areaBytes;
    WriteObjectToMemory(areaBytes, *area, 0);
    // Here the flag comes last, so the final 4 bytes are the flag and three of padding.
    EXPECT_EQ(areaBytes.size(), 8u + 24u + 4u);

    for (bool swapped : {false, true})
    {
        SCOPED_TRACE(swapped ? "swapped" : "native");
        auto* portalCopy = static_cast<OcclusionPortal*>(
            ProduceObject(ClassID::OcclusionPortal, 0, kMemBaseObject, kCreateObjectDefault));
        auto* areaCopy =
            static_cast<OcclusionArea*>(ProduceObject(ClassID::OcclusionArea, 0, kMemBaseObject, kCreateObjectDefault));
        if (swapped)
        {
            // Swapping works in place, so it is done on copies; the native bytes are needed again
            // by ReadDamaged.
            dynamic_array<std::uint8_t> p = portalBytes;
            dynamic_array<std::uint8_t> a = areaBytes;
            ASSERT_TRUE(SwapByteOrderByTypeTree(p, portalTree));
            ASSERT_TRUE(SwapByteOrderByTypeTree(a, areaTree));
            EXPECT_FALSE(ReadObjectByteSwapped(*portalCopy, p).failed);
            EXPECT_FALSE(ReadObjectByteSwapped(*areaCopy, a).failed);
        }
        else
        {
            ReadObjectFromMemory(*portalCopy, portalBytes, 0);
            ReadObjectFromMemory(*areaCopy, areaBytes, 0);
        }
        EXPECT_FALSE(portalCopy->GetOpen());
        EXPECT_EQ(portalCopy->GetCenter(), Vector3f(1.0f, 2.0f, 3.0f));
        EXPECT_EQ(portalCopy->GetSize(), Vector3f(4.0f, 5.0f, 6.0f));
        EXPECT_EQ(portalCopy->GetPortalIndex(), -1) << "the gate is never stored";
        EXPECT_EQ(areaCopy->GetCenter(), Vector3f(-1.0f, -2.0f, -3.0f));
        EXPECT_EQ(areaCopy->GetSize(), Vector3f(7.0f, 8.0f, 9.0f));
        EXPECT_FALSE(areaCopy->GetIsViewVolume());
        DestroyObjectImmediate(portalCopy);
        DestroyObjectImmediate(areaCopy);
    }
    // The portal ends in a vector, so each cut loses data. The area ends in its flag and three
    // padding bytes, hence the 3.
    ReadDamaged(ClassID::OcclusionPortal, portalBytes, portalTree, 0);
    ReadDamaged(ClassID::OcclusionArea, areaBytes, areaTree, 3);
}

TEST_F(OcclusionComponentsTest, APortalDrivesItsGateWhileActiveAndOpensItWhenDeactivated)
{
    OcclusionFixture& occlusion = MakeData(2);
    OcclusionPortal* door = Make<OcclusionPortal>("Door", ClassID::OcclusionPortal);
    OcclusionPortal* loose = Make<OcclusionPortal>("Loose", ClassID::OcclusionPortal);
    door->SetOpen(false);
    portals.data = occlusion.Data();
    portals.renderers = {nullptr, nullptr, nullptr};
    portals.portalCount = 1;
    portals.portals = {door};
    scene->SetOcclusionSource(&portals);
    // Rebuild asks the source to bind its portals, which gives the door gate 0 and copies its
    // closed state into the scene.
    scene->Rebuild();
    ASSERT_EQ(door->GetPortalIndex(), 0);
    EXPECT_FALSE(scene->IsPortalOpen(0)) << "a closed door binds closed";

    // Once bound, SetOpen reaches the gate at once, without another rebuild.
    door->SetOpen(true);
    EXPECT_TRUE(scene->IsPortalOpen(0));
    door->SetOpen(false);
    EXPECT_FALSE(scene->IsPortalOpen(0));

    // An unbound portal changes nothing, opened or closed.
    EXPECT_EQ(loose->GetPortalIndex(), -1);
    // With index -1 there is no gate to drive. Gate 0 staying closed while this portal opens shows
    // that -1 is not mistaken for a real gate.
    loose->SetOpen(true);
    loose->SetOpen(false);
    EXPECT_FALSE(scene->IsPortalOpen(0));
    EXPECT_FALSE(scene->IsPortalOpen(1));

    // Deactivated: the gate opens although the door is closed. Activation awakes the component
    // again, so the gate follows the door once more.
    door->GetGameObject()->SetActive(false);
    EXPECT_TRUE(scene->IsPortalOpen(0));
    // The door's own flag is still closed; the effective state is open because its game object is
    // inactive. Otherwise a door that is gone from the scene would go on hiding what lies behind
    // it.
    EXPECT_TRUE(door->IsEffectivelyOpen());
    door->GetGameObject()->SetActive(true);
    EXPECT_FALSE(door->IsEffectivelyOpen());
    EXPECT_FALSE(scene->IsPortalOpen(0));
    door->GetGameObject()->SetActive(false);
    // Deactivating has already opened the gate, so the rebuild must ask for the effective state:
    // binding by the door's own flag would close it again.
    scene->Rebuild();
    EXPECT_TRUE(scene->IsPortalOpen(0)) << "an inactive door binds open";
    door->GetGameObject()->SetActive(true);

    // A loaded portal pushes its state on awake.
    door->SetOpen(true);
    door->SetOpen(false);
    // The gate is opened behind the door's back, so scene and component disagree. Waking must
    // bring the gate back to the door's closed state.
    scene->SetPortalOpen(0, true);
    door->AwakeAfterLoad(0);
    EXPECT_FALSE(scene->IsPortalOpen(0));

    // With the data gone the kept index does nothing.
    scene->ResetOcclusion();
    SceneLogCapture log;
    // The door still holds index 0 although the scene has no gates left. The call must be ignored
    // quietly, without an error in the log.
    door->SetOpen(true);
    EXPECT_EQ(log.CountContaining("Invalid portal index"), 0);

    // Data bound afresh without the door: its gate 0 follows the portal that now names it, not
    // the door's kept index.
    loose->SetOpen(true);
    portals.portals = {loose};
    scene->Rebuild();
    ASSERT_EQ(loose->GetPortalIndex(), 0);
    EXPECT_TRUE(scene->IsPortalOpen(0));
    // Both portals now hold index 0, so the index alone cannot decide who drives the gate. The
    // door's call must have no effect, while the same call on the portal bound last closes it.
    door->SetOpen(false);
    EXPECT_TRUE(scene->IsPortalOpen(0));
    loose->SetOpen(false);
    EXPECT_FALSE(scene->IsPortalOpen(0));
    // The source is a member of this fixture, so the scene is made to let go of it before the
    // fixture is destroyed.
    scene->SetOcclusionSource(nullptr);
}
