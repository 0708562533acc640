/*
 * Turns a canvas's entries into one mesh and draws it batch by batch. A build throws away the
 * previous result, orders the entries by how they stack, groups neighbours with equal material and
 * texture, writes vertices and indices, then makes a property block for each batch whose texture
 * is found. Batch number and sub-mesh number are the same, so the batch list and the mesh have to
 * change together. Drawing looks objects up by instance ID again, because they can vanish between
 * build and draw.
 */
#include "Runtime/UI/CanvasBatches.h"

#include "Runtime/Foundation/Log/LogAssert.h"
#include "Runtime/Foundation/Math/Vector4.h"
#include "Runtime/Foundation/Memory/MemoryManager.h"
#include "Runtime/GfxDevice/GfxDevice.h"
#include "Runtime/GfxDevice/GfxDeviceSetup.h"
#include "Runtime/GfxDevice/GfxDeviceTypes.h"
#include "Runtime/Meshes/Mesh.h"
#include "Runtime/Meshes/MeshDrawing.h"
#include "Runtime/Objects/ClassRegistry.h"
#include "Runtime/Objects/ObjectReferences.h"
#include "Runtime/Objects/Scene/ObjectDestruction.h"
#include "Runtime/Shaders/Assets/Shader.h"
#include "Runtime/Shaders/FastPropertyName.h"
#include "Runtime/Shaders/Materials/Material.h"
#include "Runtime/Shaders/Properties/MaterialPropertyBlock.h"
#include "Runtime/Shaders/ShaderDefinition.h"
#include "Runtime/Textures/Classes/Texture.h"

#include <algorithm>

namespace
{
const int kOwnedObjectHideFlags = 13;
// Indices are 16-bit: vertices past this many would wrap around.
const int kMaxBatchedVertices = 65536;

// Shared edges count as overlap: for spans 0 to 10 and 10 to 20 the test 10 < 10 is false, so the
// pair is treated as stacked.
bool Overlaps(const Rectf& a, const Rectf& b)
{
    return !(a.x + a.width < b.x || b.x + b.width < a.x || a.y + a.height < b.y || b.y + b.height < a.y);
}

Mesh* MakeBatchedMesh()
{
    auto* mesh = static_cast<Mesh*>(ProduceObject(ClassID::Mesh, 0, kMemBaseObject, kCreateObjectDefault));
    if (mesh == nullptr)
        return nullptr;
    mesh->Reset();
    mesh->AwakeAfterLoad(4);
    mesh->SetName("BatchedMesh");
    mesh->SetHideFlags(kOwnedObjectHideFlags);
    return mesh;
}

// Goes over the batches twice, for vertices and then for indices. Both passes must visit the same
// entries in the same order, or the index offsets point at the wrong vertices.
void WriteMesh(CanvasBatches& out, int totalVertices, bool normals, bool positionUVs, float alpha)
{
    Mesh* mesh = MakeBatchedMesh();
    if (mesh == nullptr)
        return;
    out.mesh = mesh->GetInstanceID();
    // Rounds to the nearest step: 0.5 gives 127.5 + 0.5 = 128, and 1 gives 255.
    const auto a = static_cast<std::uint8_t>(static_cast<int>(alpha * 255.0f + 0.5f));
    const ColorRGBA8 alphaColor(255, 255, 255, a);

    dynamic_array<Vector3f> positions(kMemTempAlloc);
    dynamic_array<ColorRGBA8> colors(kMemTempAlloc);
    dynamic_array<Vector2f> uv0(kMemTempAlloc), uv1(kMemTempAlloc);
    dynamic_array<Vector3f> normalData(kMemTempAlloc);
    dynamic_array<Vector4f> tangents(kMemTempAlloc);
    positions.reserve(totalVertices);
    colors.reserve(totalVertices);
    uv0.reserve(totalVertices);
    for (const CanvasBatch& batch : out.batches)
    {
        if (batch.isChildCanvas)
            continue;
        for (int e = batch.firstEntry; e < batch.firstEntry + batch.entryCount; ++e)
        {
            const CanvasEntry& entry = out.sortedEntries[e];
            const Vector3f normal = entry.matrix.TransformDirection(Vector3f(0.0f, 0.0f, -1.0f));
            const Vector3f tangent = entry.matrix.TransformDirection(Vector3f(1.0f, 0.0f, 0.0f));
            for (int v = 0; v < entry.vertexCount; ++v)
            {
                const UIVertex& vertex = entry.vertices[v];
                positions.push_back(entry.matrix.TransformPoint(vertex.position));
                uv0.push_back(vertex.uv);
                colors.push_back(ModulateCanvasColor(vertex.color, entry.color, alphaColor));
                // The second UV set carries the position before the matrix is applied.
                if (positionUVs)
                    uv1.push_back(Vector2f(vertex.position.x, vertex.position.y));
                if (normals)
                {
                    normalData.push_back(normal);
                    tangents.push_back(Vector4f(tangent.x, tangent.y, tangent.z, -1.0f));
                }
            }
        }
    }
    const auto count = static_cast<std::uint32_t>(positions.size());
    mesh->SetVertices(positions.data(), count);
    mesh->SetUV(0, uv0.data(), count);
    mesh->SetColors32(colors.data(), count);
    if (positionUVs)
        mesh->SetUV(1, uv1.data(), count);
    if (normals)
    {
        mesh->SetNormals(normalData.data(), count);
        mesh->SetTangents(tangents.data(), count);
    }

    // Quads are read within each entry: an entry whose vertex count is not a multiple of four
    // leaves its last vertices out rather than joining them to the next entry's, which may belong
    // to another batch with another material.
    dynamic_array<std::uint16_t> indices(kMemTempAlloc);
    // Index count after each batch. Batches of 8 vertices, a child canvas and 4 vertices, one
    // entry each, give 12, 12, 18; the repeated 12 makes the child's sub-mesh empty.
    dynamic_array<std::size_t> batchEnds(kMemTempAlloc);
    std::uint32_t firstVertex = 0;
    for (const CanvasBatch& batch : out.batches)
    {
        for (int e = batch.firstEntry; e < batch.firstEntry + batch.entryCount && !batch.isChildCanvas; ++e)
        {
            // With 6 vertices only v = 0 passes the test below, giving one quad as triangles 0-1-2
            // and 2-3-0. Narrowing to 16 bits loses nothing, because the build stops before the
            // total passes 65536.
            const auto entryVertices = static_cast<std::uint32_t>(std::max(0, out.sortedEntries[e].vertexCount));
            for (std::uint32_t v = 0; v + 3 < entryVertices; v += 4)
                for (std::uint32_t offset : {0u, 1u, 2u, 2u, 3u, 0u})
                    indices.push_back(static_cast<std::uint16_t>(firstVertex + v + offset));
            // Advances by the full count, leftovers included, because the vertex pass wrote those
            // too.
            firstVertex += entryVertices;
        }
        batchEnds.push_back(indices.size());
    }
    // One sub-mesh per batch; a child canvas's is empty.
    mesh->SetSubMeshCount(static_cast<std::uint32_t>(out.batches.size()));
    std::size_t firstIndex = 0;
    for (std::size_t b = 0; b < out.batches.size(); ++b)
    {
        mesh->SetIndices(indices.data() + firstIndex, static_cast<std::uint32_t>(batchEnds[b] - firstIndex),
                         static_cast<std::uint32_t>(b), kPrimitiveTriangles, kSetIndicesInput16Bit);
        firstIndex = batchEnds[b];
    }
    mesh->RecalculateBounds();
}
} // namespace

// Adding 1 before the shift makes 255 neutral: (255 + 1) * 200 >> 8 is 200. A zero factor still
// gives 0, as (0 + 1) * 255 >> 8 is 0.
ColorRGBA8 ModulateCanvasColor(const ColorRGBA8& vertex, const ColorRGBA8& entry, const ColorRGBA8& alphaColor)
{
    auto channel = [](int alphaChannel, int entryChannel, int vertexChannel) {
        const int c = ((alphaChannel + 1) * entryChannel) >> 8;
        return static_cast<std::uint8_t>(((c + 1) * vertexChannel) >> 8);
    };
    return ColorRGBA8(channel(alphaColor.r, entry.r, vertex.r), channel(alphaColor.g, entry.g, vertex.g),
                      channel(alphaColor.b, entry.b, vertex.b), channel(alphaColor.a, entry.a, vertex.a));
}

// Compares each entry with the earlier ones, so the cost grows with the square of the count. If B
// overlaps A and C overlaps only B, the depths are 0, 1, 2. The caller supplies room for count
// depths.
void ComputeCanvasEntryDepths(const CanvasEntry* entries, int count, int* depths)
{
    for (int i = 0; i < count; ++i)
    {
        int depth = 0;
        for (int j = 0; j < i; ++j)
            if (Overlaps(entries[i].rect, entries[j].rect))
                depth = std::max(depth, depths[j] + 1);
        depths[i] = depth;
    }
}

void SortCanvasEntries(const CanvasEntry* entries, int count, int* order)
{
    dynamic_array<int> depths(kMemTempAlloc);
    depths.resize_uninitialized(static_cast<std::size_t>(count));
    ComputeCanvasEntryDepths(entries, count, depths.data());
    for (int i = 0; i < count; ++i)
        order[i] = i;
    // Depth comes first because an entry is deeper than any earlier entry it overlaps, so it still
    // draws after it. Entries of equal depth never overlap, so they can be reordered to bring
    // equal materials and textures together.
    std::sort(order, order + count, [&](int a, int b) {
        if (depths[a] != depths[b])
            return depths[a] < depths[b];
        if (entries[a].material != entries[b].material)
            return entries[a].material < entries[b].material;
        if (entries[a].texture != entries[b].texture)
            return entries[a].texture < entries[b].texture;
        // Render order last, so that ties do not end wherever the sort leaves them.
        return a < b;
    });
}

// The batches own their property blocks through plain pointers, so a copied CanvasBatch must not
// be used after this call.
void ClearCanvasBatches(CanvasBatches& batches)
{
    for (CanvasBatch& batch : batches.batches)
        MORVO_DELETE(batch.properties, kMemDefault);
    batches.batches.clear();
    batches.sortedEntries.clear();
    // Found by ID, since the mesh may already be gone; the class check keeps an object of another
    // class from being destroyed.
    if (Object* mesh = FindObjectByInstanceID(batches.mesh))
        if (mesh->GetClassIDVirtual() == ClassID::Mesh)
            DestroyObjectImmediate(mesh);
    batches.mesh = 0;
    batches.alpha = -1.0f;
}

void BuildCanvasBatches(const CanvasEntry* entries, int count, float alpha, bool normals, bool positionUVs,
                        CanvasBatches& out)
{
    // Runs first, so the input must not point into out.sortedEntries, which is emptied here before
    // the entries are read.
    ClearCanvasBatches(out);
    if (entries == nullptr || count < 0)
        count = 0;
    dynamic_array<int> order(kMemTempAlloc);
    order.resize_uninitialized(static_cast<std::size_t>(count));
    SortCanvasEntries(entries, count, order.data());
    // The copies keep the renderers' vertex pointers, which WriteMesh reads within this build; a
    // renderer that lets go later clears only its original entry.
    out.sortedEntries.reserve(static_cast<std::size_t>(count));
    for (int index : order)
        out.sortedEntries.push_back(entries[index]);

    int totalVertices = 0;
    for (int i = 0; i < count;)
    {
        CanvasBatch batch;
        batch.firstEntry = i;
        const CanvasEntry& first = out.sortedEntries[i];
        batch.material = first.isCanvas ? 0 : first.material;
        batch.texture = first.texture;
        batch.isChildCanvas = first.isCanvas;
        int end = i + 1;
        // A run may cross depths: entries with one material and texture at depths 0 and 1 merge if
        // nothing sorts between them, and the deeper one still comes later in the index order. A
        // child canvas stays a batch of its own.
        if (!first.isCanvas)
            while (end < count && !out.sortedEntries[end].isCanvas && out.sortedEntries[end].material == first.material &&
                   out.sortedEntries[end].texture == first.texture)
                ++end;
        for (int e = i; e < end && !first.isCanvas; ++e)
            batch.vertexCount += std::max(0, out.sortedEntries[e].vertexCount);
        batch.entryCount = end - i;
        i = end;
        // Exactly 65536 fits, with 65535 as the highest index. At 65532 a batch of 8 would reach
        // 65540, so it and everything sorted after it are left out, child canvases too.
        if (!batch.isChildCanvas && totalVertices + batch.vertexCount > kMaxBatchedVertices)
        {
            ErrorString("A canvas has more vertices than its batched mesh can index; the rest is not drawn");
            break;
        }
        totalVertices += batch.vertexCount;
        out.batches.push_back(batch);
    }

    WriteMesh(out, totalVertices, normals, positionUVs, alpha);
    for (CanvasBatch& batch : out.batches)
    {
        if (batch.isChildCanvas)
            continue;
        // Without a texture the block stays null and none is set when drawing. Dimension and
        // texture ID are read now, not at draw time.
        if (auto* texture = static_cast<Texture*>(InstanceIDToObjectOfClass(batch.texture, ClassID::Texture)))
        {
            batch.properties = MORVO_NEW(MaterialPropertyBlock, kMemDefault)();
            batch.properties->AddTexture(FastPropertyName("_MainTex"), texture->GetDimension(), texture->GetTextureID());
        }
    }
    // Alpha is baked into the vertex colours, so this records which value the mesh was built for.
    out.alpha = alpha;
}

void DrawCanvasBatch(const CanvasBatches& batches, int index, const Object& owner)
{
    if (index < 0 || index >= static_cast<int>(batches.batches.size()))
        return;
    const CanvasBatch& batch = batches.batches[index];
    auto* material = static_cast<Material*>(InstanceIDToObjectOfClass(batch.material, ClassID::Material));
    auto* mesh = static_cast<Mesh*>(InstanceIDToObjectOfClass(batches.mesh, ClassID::Mesh));
    if (batch.isChildCanvas || material == nullptr || mesh == nullptr)
        return;
    Shader* shader = material->GetShader();
    ShaderDefinition* definition = shader != nullptr ? shader->GetShaderDefinition() : nullptr;
    if (definition == nullptr)
        return;
    const int subShaderIndex = shader->GetActiveSubShaderIndex();
    if (subShaderIndex < 0 || subShaderIndex >= definition->GetSubShaderCount())
        return;
    const SubShader& subShader = definition->GetSubShader(subShaderIndex);
    // IDs are copied to locals because the owner, and with it this batch, may be destroyed during
    // a pass; reading them from the batch afterwards would touch freed memory.
    const std::int32_t ownerID = owner.GetInstanceID();
    const std::int32_t materialID = batch.material;
    const std::int32_t meshID = batches.mesh;
    const std::int32_t shaderID = shader->GetInstanceID();
    const std::uint64_t unregistered = GetUnregisteredObjectCount();
    // The counter is compared first: while no object has been unregistered since the start, the
    // four lookups are skipped.
    const auto gone = [&] {
        return GetUnregisteredObjectCount() != unregistered &&
               (!IsAlive(ownerID, &owner) || !IsAlive(materialID, material) || !IsAlive(meshID, mesh) ||
                !IsAlive(shaderID, shader));
    };
    for (int pass = 0; pass < subShader.GetValidPassCount() && pass < subShader.GetTotalPassCount(); ++pass)
    {
        ShaderPass* shaderPass = subShader.GetPass(pass);
        if (shaderPass == nullptr || (shaderPass->GetLightModeWord() >> 16) != kPassAlways)
            continue;
        const ChannelBinding* channels = material->SetPass(pass, subShaderIndex, true);
        if (gone())
            return;
        if (channels != nullptr)
        {
            if (batch.properties != nullptr)
                GetGfxDevice().SetMaterialPropertyBlock(batch.properties);
            DrawMeshRaw(*channels, *mesh, index);
            if (gone())
                return;
        }
    }
}
