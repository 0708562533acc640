/*
 * Sets up and takes down the object runtime that the mesh tests run in, and builds simple meshes
 * and mesh users. A global environment starts the base runtime for the whole program, while each
 * ScopedMeshRuntime installs the classes, message callbacks and recording device for one scope.
 * TestMeshUser stands in for the mesh-renderer class, so messages sent to its objects end up as
 * text in their received lists.
 */
#include "Runtime/Meshes/Tests/MeshTestSupport.h"

#include <gtest/gtest.h>

#include "Runtime/Foundation/Runtime/RuntimeStart.h"
#include "Runtime/GfxDevice/GfxDeviceSetup.h"
#include "Runtime/Objects/ClassRegistry.h"
#include "Runtime/Objects/EventManager.h"
#include "Runtime/Objects/MessageHandler.h"
#include "Runtime/Objects/MessageIdentifier.h"
#include "Runtime/Objects/ObjectsRuntime.h"
#include "Runtime/Objects/Scene/SceneObjects.h"
#include "Runtime/Objects/SharedName.h"

namespace
{
// Registered by a global initialiser before the tests run; gtest owns the object and calls SetUp
// ahead of the first test.
class MeshesEnvironment : public ::testing::Environment
{
public:
    void SetUp() override { InitializeRuntime(); }
};

::testing::Environment* const gMeshesEnvironment = ::testing::AddGlobalTestEnvironment(new MeshesEnvironment);

Object* ProduceTestMeshUser(MemoryLabel label, ObjectCreationMode mode)
{
    return MORVO_NEW(TestMeshUser, label)(label, mode);
}

// The cast relies on the constructor below, which makes every object of the mesh-renderer class a
// TestMeshUser. Any message other than the first two is logged as "delete", which holds because
// only three are registered.
void LogMessage(Object* receiver, int messageID, MessageData&)
{
    const char* text = messageID == kOnDidModifyMesh.GetMessageID()         ? "modify"
                       : messageID == kOnDidModifyMeshBounds.GetMessageID() ? "bounds"
                                                                            : "delete";
    static_cast<TestMeshUser*>(receiver)->received.push_back(text);
}

void RegisterMeshMessages()
{
    RegisterMessageCallback(ClassID::MeshRenderer, kOnDidModifyMesh, &LogMessage, 0);
    RegisterMessageCallback(ClassID::MeshRenderer, kOnDidModifyMeshBounds, &LogMessage, 0);
    RegisterMessageCallback(ClassID::MeshRenderer, kOnDidModifyMeshDelete, &LogMessage, ClassID::Mesh);
}
} // namespace

ScopedMeshRuntime::ScopedMeshRuntime()
{
    SceneObjects::SupplyClassImplementations();
    Meshes::SupplyClassImplementations();
    // The size and the factory belong together: both must describe TestMeshUser.
    SetClassImplementation(ClassID::MeshRenderer, {static_cast<int>(sizeof(TestMeshUser)), &ProduceTestMeshUser,
                                                   nullptr, nullptr, nullptr});
    InitializeObjectRuntime(&RegisterMeshMessages);
    SetGfxDevice(&device);
}

ScopedMeshRuntime::~ScopedMeshRuntime()
{
    // All objects are gathered first and then deleted, while the classes, message handler and
    // registry they may need still exist.
    dynamic_array<Object*> objects(kMemTempAlloc);
    Object::FindAllDerivedObjectPointers(ClassID::Object, &objects, false);
    for (Object* object : objects)
        DeleteObject(object);
    // The device is a member and dies after this body, so the global pointer to it is cleared
    // first.
    SetGfxDevice(nullptr);
    CleanupAllClasses();
    CleanupMessageHandler();
    CommonStrings::Destroy();
    DestroyEventManager();
    DestroyObjectRegistry();
    ClearClassImplementations();
}

Mesh* ScopedMeshRuntime::MakeMesh()
{
    return static_cast<Mesh*>(ProduceObject(ClassID::Mesh, 0, kMemBaseObject, kCreateObjectDefault));
}

TestMeshUser* ScopedMeshRuntime::MakeUser(Mesh& mesh)
{
    TestMeshUser* user =
        static_cast<TestMeshUser*>(ProduceObject(ClassID::MeshRenderer, 0, kMemBaseObject, kCreateObjectDefault));
    // Linking the node into the mesh's user list is what makes the mesh's messages reach this
    // user.
    mesh.GetUserList().PushBack(user->node);
    return user;
}

void SetTriangleFan(Mesh& mesh, std::uint32_t vertexCount)
{
    std::vector<Vector3f> positions;
    for (std::uint32_t i = 0; i < vertexCount; ++i)
        positions.push_back(Vector3f(float(i), float(i % 2), 0.0f));
    mesh.SetVertices(positions.data(), vertexCount);
    std::vector<std::uint32_t> indices;
    // Four vertices give (0, 1, 2) and (0, 2, 3). Writing i + 1 < vertexCount instead of
    // subtracting keeps a count of 0 from wrapping; fewer than three vertices give no triangles.
    for (std::uint32_t i = 1; i + 1 < vertexCount; ++i)
        indices.insert(indices.end(), {0u, i, i + 1});
    mesh.SetIndices(indices.data(), std::uint32_t(indices.size()), 0, kPrimitiveTriangles, 0);
}
