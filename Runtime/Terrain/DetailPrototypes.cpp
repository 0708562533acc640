// The render data of the detail prototypes: one object's vertices, normals, texture coordinates,
// colours and triangles, taken from a prefab's mesh or made as a quad for a grass texture.
#include "Runtime/Terrain/DetailDatabase.h"

#include "Runtime/GfxDevice/VBO.h"
#include "Runtime/Meshes/Mesh.h"
#include "Runtime/Meshes/Renderers/MeshFilter.h"
#include "Runtime/Objects/ObjectReferences.h"
#include "Runtime/Objects/Scene/GameObject.h"
#include "Runtime/Objects/Scene/Rendering/Renderer.h"
#include "Runtime/Shaders/FastPropertyName.h"
#include "Runtime/Shaders/Materials/Material.h"
#include "Runtime/Textures/Classes/Texture2D.h"

#include <cstring>

namespace
{
template <typename T>
T* ResolveOfClass(std::int32_t instanceID)
{
    return static_cast<T*>(InstanceIDToObjectOfClass(instanceID, T::kClassID));
}

// Copies a float channel of `dimension` components or more (only the first `dimension` are
// taken); false when the mesh lacks it or stores it in another format.
template <typename T>
bool ReadFloatChannel(const Mesh& mesh, int channel, int dimension, dynamic_array<T>& out)
{
    const VertexData& data = mesh.GetVertexData();
    if (!data.HasChannel(channel))
        return false;
    const ChannelInfo& info = data.GetChannel(channel);
    if (info.format != kChannelFormatFloat || info.dimension < dimension)
        return false;
    std::uint32_t stride = 0;
    const std::uint8_t* p = data.GetChannelPointer(channel, &stride);
    if (p == nullptr)
        return false;
    const std::uint32_t count = mesh.GetVertexCount();
    out.resize(count);
    for (std::uint32_t v = 0; v < count; ++v)
        std::memcpy(&out[v], p + std::size_t(stride) * v, sizeof(float) * std::size_t(dimension));
    return true;
}

// Fills the prototype from a prefab's mesh renderer and mesh filter; the texture of its one
// material through `texture`. False when any part is missing or unusable.
bool SetupMeshPrototype(DetailPrototype& prototype, Morvo::GameObject& prefab, Texture2D*& texture)
{
    auto* renderer = static_cast<Renderer*>(prefab.FindComponentDerivedFrom(ClassID::Renderer));
    if (renderer == nullptr || renderer->GetMaterialCount() != 1)
        return false;
    Material* material = ResolveOfClass<Material>(renderer->GetMaterial(0).GetInstanceID());
    if (material == nullptr)
        return false;
    auto* filter = static_cast<MeshFilter*>(prefab.FindComponentDerivedFrom(ClassID::MeshFilter));
    Mesh* mesh = filter != nullptr ? filter->GetSharedMeshPointer() : nullptr;
    if (mesh == nullptr)
        return false;
    const std::uint32_t vertexCount = mesh->GetVertexCount();
    // Indices into one object are 16 bits.
    if (vertexCount == 0 || vertexCount > 65535)
        return false;
    if (!ReadFloatChannel(*mesh, kShaderChannelVertex, 3, prototype.vertices))
        return false;
    if (mesh->GetVertexData().HasChannel(kShaderChannelColor))
    {
        prototype.colors.resize(vertexCount);
        mesh->GetColors32(prototype.colors.data());
    }
    else
        prototype.colors.resize(vertexCount, ColorRGBA8(255, 255, 255, 255));
    if (!ReadFloatChannel(*mesh, kShaderChannelNormal, 3, prototype.normals))
        prototype.normals.resize(vertexCount, Vector3f(0.0f, 1.0f, 0.0f));
    if (!ReadFloatChannel(*mesh, kShaderChannelTexCoord0, 2, prototype.uvs))
        return false;
    dynamic_array<std::uint32_t> triangles(kMemTempAlloc);
    mesh->GetTriangles(triangles);
    if (triangles.empty())
        return false;
    prototype.triangles.resize(triangles.size());
    for (std::size_t i = 0; i < triangles.size(); ++i)
    {
        if (triangles[i] >= vertexCount)
            return false;
        prototype.triangles[i] = std::uint16_t(triangles[i]);
    }
    Texture* mainTexture = material->HasProperty(FastPropertyName("_MainTex"))
                               ? material->GetTexture(FastPropertyName("_MainTex"))
                               : nullptr;
    if (mainTexture != nullptr && mainTexture->IsDerivedFromClass(ClassID::Texture2D))
        texture = static_cast<Texture2D*>(mainTexture);
    return true;
}

void SetupTexturePrototype(DetailPrototype& prototype)
{
    static const Vector3f kPositions[4] = {Vector3f(-0.5f, 0.0f, 0.0f), Vector3f(-0.5f, 1.0f, 0.0f),
                                           Vector3f(0.5f, 1.0f, 0.0f), Vector3f(0.5f, 0.0f, 0.0f)};
    static const Vector2f kUVs[4] = {Vector2f(0.0f, 0.0f), Vector2f(0.0f, 1.0f), Vector2f(1.0f, 1.0f),
                                     Vector2f(1.0f, 0.0f)};
    // Darker at the foot, and alpha 0 there: the grass shaders bend by alpha.
    static const ColorRGBA8 kColors[4] = {ColorRGBA8(160, 160, 160, 0), ColorRGBA8(255, 255, 255, 255),
                                          ColorRGBA8(255, 255, 255, 255), ColorRGBA8(160, 160, 160, 0)};
    static const std::uint16_t kTriangles[6] = {0, 1, 2, 2, 3, 0};
    prototype.vertices.assign(kPositions, kPositions + 4);
    prototype.uvs.assign(kUVs, kUVs + 4);
    prototype.colors.assign(kColors, kColors + 4);
    prototype.triangles.assign(kTriangles, kTriangles + 6);
}
} // namespace

void DetailDatabase::ClearPrototypeRenderData(DetailPrototype& prototype)
{
    prototype.vertices.clear();
    prototype.uvs.clear();
    prototype.colors.clear();
    prototype.triangles.clear();
}

void DetailDatabase::SetupPrototypes(dynamic_array<Texture2D*>& textures)
{
    textures.clear();
    textures.resize(m_DetailPrototypes.size(), nullptr);
    for (std::size_t i = 0; i < m_DetailPrototypes.size(); ++i)
    {
        DetailPrototype& prototype = m_DetailPrototypes[i];
        bool ok = false;
        if (prototype.usePrototypeMesh != 0)
        {
            // A link may name an object of any class: only a game object counts.
            if (auto* prefab = ResolveOfClass<Morvo::GameObject>(prototype.prototype.GetInstanceID()))
                ok = SetupMeshPrototype(prototype, *prefab, textures[i]);
        }
        else if (Texture2D* texture = ResolveOfClass<Texture2D>(prototype.prototypeTexture.GetInstanceID()))
        {
            SetupTexturePrototype(prototype);
            textures[i] = texture;
            ok = true;
        }
        if (!ok)
        {
            ClearPrototypeRenderData(prototype);
            textures[i] = nullptr;
        }
    }
}
