#pragma once

#include <cstdint>
#include <vector>

#include "Runtime/Foundation/Containers/IntrusiveList.h"
#include "Runtime/Foundation/Containers/dynamic_array.h"
#include "Runtime/Foundation/Math/AABB.h"
#include "Runtime/Foundation/Math/Color.h"
#include "Runtime/Foundation/Math/Matrix4x4.h"
#include "Runtime/Foundation/Math/Vector2.h"
#include "Runtime/Foundation/Math/Vector4.h"
#include "Runtime/Meshes/MeshUsers.h"
#include "Runtime/Meshes/VertexData.h"
#include "Runtime/Objects/ClassIDs.h"
#include "Runtime/Objects/Scene/NamedObject.h"
#include "Runtime/Objects/SharedName.h"

class MessageIdentifier;
struct CompressedMesh;

// One range of the index buffer drawn with one topology.
struct SubMesh
{
    std::uint32_t firstByte = 0;
    std::uint32_t indexCount = 0;
    std::int32_t topology = 0;
    std::uint32_t firstVertex = 0;
    std::uint32_t vertexCount = 0;
    AABB localAABB;
};

// Flags of SetIndices and SetSubMeshIndexRange.
enum SetIndicesFlags : int
{
    kSetIndicesInput16Bit = 1,
    kSetIndicesCollisionStale = 4,
    // No checks: the range is resized and left for the caller to fill.
    kSetIndicesResizeOnly = 8,
    kSetIndicesWholeMeshBounds = 16,
};

// Per-vertex bone weights (four bones per vertex).
struct BoneInfluence
{
    float weight[4];
    std::int32_t boneIndex[4];
};

// The two strongest of the four, rescaled to sum 1.
struct TwoBoneInfluence
{
    float weight0;
    float weight1;
    std::int32_t boneIndex0;
    std::int32_t boneIndex1;
};

// A displaced vertex of a blend shape: the delta of vertex `index`.
struct BlendShapeVertex
{
    Vector3f vertex;
    Vector3f normal;
    Vector3f tangent;
    std::uint32_t index;
};

// One frame of a blend-shape channel: a run of `vertices`.
struct MeshBlendShape
{
    std::uint32_t firstVertex = 0;
    std::uint32_t vertexCount = 0;
    bool hasNormals = false;
    bool hasTangents = false;
};

// A named channel: frames frameIndex .. frameIndex + frameCount - 1 of `shapes`, each reached
// at its full weight.
struct MeshBlendShapeChannel
{
    SharedName name;
    std::uint32_t nameHash = 0;
    std::int32_t frameIndex = 0;
    std::int32_t frameCount = 0;
};

struct BlendShapeData
{
    dynamic_array<BlendShapeVertex> vertices;
    dynamic_array<MeshBlendShape> shapes;
    std::vector<MeshBlendShapeChannel> channels;
    dynamic_array<float> fullWeights;
    void Clear()
    {
        vertices.clear();
        shapes.clear();
        channels.clear();
        fullWeights.clear();
    }
};

class PhysicsMesh;
struct MemoryStreamBuffer;

// Physics meshes made from the mesh, and data pre-cooked on the loading thread; the physics
// module owns what the handles name.
struct MeshCollisionData
{
    PhysicsMesh* convexMesh = nullptr;
    PhysicsMesh* triangleMesh = nullptr;
    MemoryStreamBuffer* cookedConvex = nullptr;
    MemoryStreamBuffer* cookedTriangle = nullptr;
    // The cooked meshes no longer match the mesh's data: a user cooks a copy of its own instead.
    bool stale = false;

    bool HasAny() const
    {
        return convexMesh != nullptr || triangleMesh != nullptr || cookedConvex != nullptr || cookedTriangle != nullptr;
    }
    // After loading: handles made before a reload no longer match (unless bit 1 of the awake mode
    // says the data is unchanged); with bit 2 the pre-cooked data becomes physics meshes.
    void AfterLoad(int awakeMode);
};

// Bits of the mesh's usage flags.
enum MeshUsageFlags : int
{
    kMeshPrecookConvex = 2,
    kMeshPrecookTriangles = 4,
};

// Renderable geometry: vertex data, 16-bit indices cut into sub-meshes, bounds, and the lists of
// objects that hear about changes. Edits set dirty flags; the device buffer follows lazily.
class Mesh : public NamedObject
{
public:
    Mesh(MemoryLabel label, ObjectCreationMode mode);
    ~Mesh() override;

    int GetClassIDVirtual() const override { return ClassID::Mesh; }
    // A mesh is an asset.
    bool QueryClassTrait() const override { return true; }
    bool ReleaseExternalResources() override
    {
        ReleaseResources();
        return true;
    }
    static constexpr int kClassID = ClassID::Mesh;
    static const char* GetPPtrTypeString() { return "PPtr<Mesh>"; }

    MORVO_DECLARE_OBJECT_SERIALIZE();
    // Files of engine version "3.5.0f5" (native streams only).
    template <typename TransferFunction>
    void TransferVersion35(TransferFunction& transfer);
    void AwakeAfterLoad(int awakeMode) override;
    // Prepares the loaded data for drawing; non-readable meshes then drop their CPU copies.
    void UploadMeshData(bool noLongerReadable);
    std::uint32_t GetMeshID() const { return m_MeshID; }
    std::uint8_t GetMeshCompression() const { return m_MeshCompression; }
    void SetMeshCompression(std::uint8_t level) { m_MeshCompression = level; }
    bool GetKeepVertices() const { return m_KeepVertices; }
    bool GetKeepIndices() const { return m_KeepIndices; }

    void ReleaseResources();
    bool IsReadable() const { return m_IsReadable; }
    void SetIsReadable(bool readable) { m_IsReadable = readable; }
    void SetKeepVertices(bool keep) { m_KeepVertices = keep; }
    void SetKeepIndices(bool keep) { m_KeepIndices = keep; }
    void SetStreamCompression(std::uint8_t compression) { m_StreamCompression = compression; }
    std::uint8_t GetStreamCompression() const { return m_StreamCompression; }

    // Vertices and channels.
    std::uint32_t GetVertexCount() const { return m_VertexData.GetVertexCount(); }
    std::uint32_t GetAvailableChannels() const { return m_VertexData.GetChannelMask(); }
    const VertexData& GetVertexData() const { return m_VertexData; }
    void GetVertices(Vector3f* out) const;
    void GetColors(ColorRGBA* out) const;
    void GetColors32(ColorRGBA8* out) const;
    void SetVertices(const Vector3f* positions, std::uint32_t count);
    void SetNormals(const Vector3f* normals, std::uint32_t count);
    void SetTangents(const Vector4f* tangents, std::uint32_t count);
    void SetUV(int uvIndex, const Vector2f* uvs, std::uint32_t count);
    void SetColors(const ColorRGBA* colors, std::uint32_t count);
    void SetColors32(const ColorRGBA8* colors, std::uint32_t count);
    void SetBindPoses(const Matrix4x4f* poses, std::uint32_t count);
    const dynamic_array<Matrix4x4f>& GetBindPoses() const { return m_BindPose; }
    dynamic_array<BoneInfluence>& GetSkin() { return m_Skin; }
    const dynamic_array<BoneInfluence>& GetSkin() const { return m_Skin; }
    BlendShapeData& GetBlendShapes() { return m_Shapes; }
    const BlendShapeData& GetBlendShapes() const { return m_Shapes; }
    dynamic_array<std::uint32_t>& GetBoneNameHashes() { return m_BoneNameHashes; }
    const dynamic_array<std::uint32_t>& GetBoneNameHashes() const { return m_BoneNameHashes; }
    std::uint32_t GetRootBoneNameHash() const { return m_RootBoneNameHash; }
    void SetRootBoneNameHash(std::uint32_t hash) { m_RootBoneNameHash = hash; }
    const dynamic_array<std::uint8_t>& GetIndexBuffer() const { return m_IndexBuffer; }

    // Skin data. count 0 removes the weights; any other count must be the vertex count.
    bool SetBoneWeights(const BoneInfluence* weights, std::uint32_t count);
    // 1: one bone index per vertex; 2: TwoBoneInfluence per vertex; 4: the BoneInfluence records.
    // Null for other counts or without weights.
    const void* GetSkinWeights(int bonesPerVertex);
    // The largest bone index of any slot, weighted or not; 0 without weights; the largest int when
    // a slot holds a negative index.
    std::int32_t GetMaxBoneIndex();
    // Per bind pose, in bone space, the box of the vertices that bone moves.
    const dynamic_array<MinMaxBounds>& GetBoneBounds();
    void FreeSkinCaches();

    // Layout choices of the mesh's own operations.
    const VertexStreamLayout& GetStreamLayout() const;
    const VertexChannelLayout& GetChannelLayout() const;
    // Returns the channels added.
    std::uint32_t ResizeVertices(std::uint32_t vertexCount, std::uint32_t channelMask);
    std::uint32_t ResizeVertexStorage(std::uint32_t vertexCount, std::uint32_t channelMask,
                                      const VertexStreamLayout& streams, const VertexChannelLayout& channels);
    void InitChannelDefaults(std::uint32_t firstVertex, std::uint32_t count, std::uint32_t channelMask);

    // Bounds.
    const AABB& GetBounds() const { return m_LocalAABB; }
    void SetBounds(const AABB& bounds);
    void RecalculateBounds();
    void ComputeBounds();
    void RecalculateSubMeshBounds(std::uint32_t subMesh);
    void RecalculateSubMeshVertexRange(std::uint32_t subMesh);
    void RecalculateNormals();

    void Clear(bool keepVertexLayout);
    void CopyTransformed(const Mesh& source, const Matrix4x4f& matrix);

    // Index buffer and sub-meshes.
    std::uint32_t GetSubMeshCount() const { return std::uint32_t(m_SubMeshes.size()); }
    const SubMesh& GetSubMesh(std::uint32_t index) const { return m_SubMeshes[index]; }
    std::uint32_t GetIndexCount() const { return std::uint32_t(m_IndexBuffer.size() / 2); }
    const std::uint16_t* GetSubMeshIndices16(std::uint32_t subMesh) const;
    std::uint32_t GetPrimitiveCount() const;
    bool SetIndices(const void* indices, std::uint32_t count, std::uint32_t subMesh, int topology, int flags);
    void SetSubMeshIndexRange(std::uint32_t subMesh, std::uint32_t count, const void* indices, int topology,
                              int flags);
    void SetSubMeshCount(std::uint32_t count);
    void AppendSubMeshTriangles(dynamic_array<std::uint32_t>& out, std::uint32_t subMesh) const;
    void GetTriangles(dynamic_array<std::uint32_t>& out) const;
    void GetSubMeshTriangles(dynamic_array<std::uint32_t>& out, std::uint32_t subMesh) const;
    void GetIndices(dynamic_array<std::uint32_t>& out, std::uint32_t subMesh) const;
    bool GetTriangle(std::uint32_t triangle, std::uint32_t out[3]) const;

    // Device buffer.
    VBO* GetVBO(std::uint32_t channels);
    void CreateOrUpdateVBO(std::uint32_t channels);
    bool FillVBO(std::uint32_t channels, VBO& vbo);
    void BuildVertexBufferData(VertexBufferData& out, std::uint32_t channels);
    void GetIndexBufferData(IndexBufferData& out) const;
    void EnsureColorChannel(std::uint32_t channels);
    void SetColoursToDeviceOrder();
    void RefreshVertexLayout();
    void MarkDynamic() { m_Dynamic = true; }
    void SetVBOCreationFlag(bool flag) { m_VBOCreationFlag = flag; }
    bool AreColoursInDeviceOrder() const { return m_ColoursInDeviceOrder; }
    // For writers that fill the colour channel themselves in the order they state.
    void SetColoursInDeviceOrderFlag(bool inDeviceOrder) { m_ColoursInDeviceOrder = inDeviceOrder; }
    bool IsVertexDataDirty() const { return m_VerticesDirty; }
    bool IsIndexDataDirty() const { return m_IndicesDirty; }
    std::uint32_t GetUploadedChannels() const { return m_UploadedChannels; }
    VBO* GetExistingVBO() const { return m_VBO; }

    // Device work that still reads the mesh's CPU data; every edit waits for it first.
    void SetGpuFence(std::uint32_t fence)
    {
        m_Fence = fence;
        m_FencePending = true;
    }
    void WaitForGpuFence();

    void SetChannelsDirty(std::uint32_t vertexChannels, bool indicesChanged);
    void NotifyUsers(const MessageIdentifier& message);
    IntrusiveList& GetUserList() { return m_Users; }
    MeshListenerList& GetListenerList() { return m_Listeners; }
    const MeshCollisionData& GetCollisionData() const { return m_CollisionData; }
    void SetMeshUsageFlags(std::int32_t flags) { m_MeshUsageFlags = flags; }
    // On the loading thread: pre-cooks the physics meshes the usage flags ask for.
    void ThreadAwake() override;
    // Made on first request (null without a physics module or when cooking fails) and kept.
    PhysicsMesh* GetSharedTriangleMesh();
    PhysicsMesh* GetSharedConvexMesh();
    void ReleaseCollisionData();

    std::int32_t GetInstanceOwner() const { return m_InstanceOwner; }
    void SetInstanceOwner(std::int32_t owner) { m_InstanceOwner = owner; }

private:
    // The common end of the channel setters: remove on empty input, refuse a wrong count, else
    // make sure the channel exists. Answers the channel's address, or null when done.
    std::uint8_t* PrepareChannelWrite(int channel, const void* data, std::uint32_t count, const char* name,
                                      std::uint32_t* stride);
    // A float channel setter: count records of `bytes` each, then the channel marked dirty.
    void SetFloatChannel(int channel, const void* data, std::uint32_t count, const char* name, std::size_t bytes);
    // Both colour setters: bytes in the device's channel order.
    template <typename Colour>
    void SetColourChannel(const Colour* colors, std::uint32_t count);
    void MarkCollisionStale();
    void BoundsChanged();
    // Rewrites the index buffer so that the sub-meshes lie in it in order and end to end, each with
    // its own copy of its indices; loaded data may share, reorder or space out the ranges.
    void LayOutSubMeshesInOrder();
    // Empties every geometry record after refused data: no index, vertex, skin or shape data.
    void DropGeometry();
    // Sub-mesh ranges, index values, bone indices and blend shapes of loaded data, each checked
    // against what it refers to; damaged data is logged and dropped.
    void ValidateLoadedData(bool withVertexRanges);
    // Conversions of older stored forms.
    void ConvertStripsToTriangles();
    // Bytes 0 and 2 of every colour.
    void SwapColourBytes();
    // Back to red, green, blue, alpha with the flag clear; answers whether they were swapped.
    bool TakeColoursOutOfDeviceOrder();
    void ReleaseMeshID();
    friend void CompressMesh(CompressedMesh& out, Mesh& mesh, int level);
    friend bool DecompressMesh(const CompressedMesh& compressed, Mesh& mesh);
    friend struct MeshSerializationAccess;

    VertexData m_VertexData;
    std::uint8_t m_MeshCompression = 0;
    std::uint8_t m_StreamCompression = 0;
    bool m_IsReadable = true;
    bool m_KeepVertices = false;
    bool m_KeepIndices = false;
    std::uint32_t m_MeshID = 0;
    std::int32_t m_MeshUsageFlags = 0;
    dynamic_array<std::uint8_t> m_IndexBuffer;
    dynamic_array<SubMesh> m_SubMeshes;
    dynamic_array<Matrix4x4f> m_BindPose;
    BlendShapeData m_Shapes;
    dynamic_array<std::uint32_t> m_BoneNameHashes;
    std::uint32_t m_RootBoneNameHash = 0;
    dynamic_array<MinMaxBounds> m_BoneBoundsCache;
    dynamic_array<BoneInfluence> m_Skin;
    dynamic_array<TwoBoneInfluence> m_TwoBoneCache;
    dynamic_array<std::int32_t> m_OneBoneCache;
    int m_HighestBoneIndex = -1;
    AABB m_LocalAABB;
    MeshCollisionData m_CollisionData;
    IntrusiveList m_Users;
    MeshListenerList m_Listeners;
    std::uint32_t m_Fence = 0;
    bool m_FencePending = false;
    std::int32_t m_InstanceOwner = 0;
    VBO* m_VBO = nullptr;
    std::uint32_t m_UploadedChannels = 0;
    bool m_VerticesDirty = true;
    bool m_IndicesDirty = true;
    bool m_Dynamic = false;
    bool m_VBOCreationFlag = false;
    bool m_ColoursInDeviceOrder = false;
};

Object* ProduceMesh(MemoryLabel label, ObjectCreationMode mode);

namespace Meshes
{
// Supplies the classes of this library to the class registry (before it is built).
void SupplyClassImplementations();
} // namespace Meshes
