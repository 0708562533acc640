#pragma once

#include <string>
#include <vector>

#include "Runtime/GfxDevice/Testing/RecordingGfxDevice.h"
#include "Runtime/Meshes/Mesh.h"

// A mesh user for tests: an object of the mesh-renderer class that logs the mesh messages it
// receives ("modify", "bounds", "delete").
class TestMeshUser : public Object
{
public:
    TestMeshUser(MemoryLabel label, ObjectCreationMode mode) : Object(label, mode), node(this) {}
    int GetClassIDVirtual() const override { return ClassID::MeshRenderer; }
    MeshUserNode node;
    std::vector<std::string> received;
};

// A listener that logs its calls.
class TestMeshListener : public MeshListener
{
public:
    TestMeshListener() : node(this) {}
    void OnMeshDeleted() override { received.push_back("deleted"); }
    void OnMeshBoundsChanged() override { received.push_back("bounds"); }
    MeshListenerNode node;
    std::vector<std::string> received;
};

// The object runtime with the scene classes, Mesh and the test user class, and a recording
// device as the current device. Everything is undone on destruction.
class ScopedMeshRuntime
{
public:
    ScopedMeshRuntime();
    ~ScopedMeshRuntime();

    Mesh* MakeMesh();
    TestMeshUser* MakeUser(Mesh& mesh);
    RecordingGfxDevice device;
};

// Quick builders.
void SetTriangleFan(Mesh& mesh, std::uint32_t vertexCount);
