// MorvoEngine.Mesh: scripts' own meshes and the data of any readable mesh: vertex channels,
// sub-mesh indices in each topology, bounds, bone weights and bind poses, blend shape names, and
// combining placed meshes into one.
#include "Runtime/Bindings/BindingConventions.h"
#include "Runtime/Bindings/BindingRegistration.h"
#include "Runtime/Bindings/GraphicsLookups.h"
#include "Runtime/Foundation/Containers/dynamic_array.h"
#include "Runtime/Foundation/Geometry/Stripifier.h"
#include "Runtime/Foundation/Log/LogAssert.h"
#include "Runtime/GfxDevice/GfxDeviceTypes.h"
#include "Runtime/Meshes/Mesh.h"
#include "Runtime/Meshes/MeshCombine.h"
#include "Runtime/Mono/ManagedExceptions.h"
#include "Runtime/Mono/ManagedObjectBinding.h"
#include "Runtime/Objects/ClassRegistry.h"

#include <cstdio>
#include <cstring>
#include <vector>

namespace
{
// Lets scripts create, read, edit and combine meshes. A typical call resolves the managed object
// to its Mesh, checks that the mesh is readable, and copies between managed arrays and the mesh's
// storage. Getters build new arrays, so a script's edits take effect only when the array goes back
// through the setter. A null or empty array reaches the setters as a null pointer with length
// zero. Where access is refused, an error names the mesh, and the caller gets an empty array or
// leaves the mesh unchanged.
constexpr int kMeshAwakeFromScript = 4;
// A script's sub-mesh count is bounded so that a wild value cannot ask for gigabytes of sub-mesh
// records; no real mesh comes near it.
constexpr int kMaxScriptSubMeshCount = 1 << 20;
// A CombineInstance as scripts pass it: mesh instance ID, sub-mesh index, transform.
constexpr std::uint32_t kCombineInstanceSize = 72;

Mesh& MeshSelf(MonoObject* self) { return ResolveSelf<Mesh>(self); }

// Readable meshes only: otherwise the error names the mesh and the call does nothing.
bool MeshAccessAllowed(const Mesh& mesh, const char* format)
{
    // The format must hold exactly one %s, which receives the mesh name. Callers must stop, or
    // return an empty array, when this gives false.
    if (mesh.IsReadable())
        return true;
    // snprintf cuts an overlong name to fit the buffer and still terminates the text.
    char message[1200];
    std::snprintf(message, sizeof(message), format, mesh.GetName());
    ErrorStringObject(message, mesh.GetInstanceID());
    return false;
}
// Getter and setter of a channel share one text, and the two color formats share the color one.
constexpr const char* kNoAccessVertices = "Not allowed to access vertices on mesh '%s'";
constexpr const char* kNoAccessNormals = "Not allowed to access normals on mesh '%s'";
constexpr const char* kNoAccessTangents = "Not allowed to access tangents on mesh '%s'";
constexpr const char* kNoAccessUV = "Not allowed to access uv on mesh '%s'";
constexpr const char* kNoAccessUV2 = "Not allowed to access uv2 on mesh '%s'";
constexpr const char* kNoAccessColors = "Not allowed to access colors on mesh '%s'";
constexpr const char* kNoAccessTriangles = "Not allowed to access triangles on mesh '%s'";

// A managed array's first element and length; a null or empty array has no elements.
template <typename Record>
const Record* MeshArrayElements(MonoArray* array, std::uint32_t& length)
{
    // The length is written even for a null array, so callers can pass both results on without a
    // test of their own. The address of element 0 is requested only when there is an element. The
    // pointer leads into the managed array itself, not to a copy, and Record must match the
    // managed element's layout.
    length = array != nullptr ? ManagedArrayLength(array) : 0;
    return length > 0 ? static_cast<const Record*>(ManagedArrayElementAddress(array, 0, sizeof(Record))) : nullptr;
}

MonoArray* NewMeshValueArray(const char* className, std::uint32_t length)
{
    // A failed class lookup gives a null array, which is why callers test the result before
    // copying into it. A length of 0 still gives a real, empty array.
    MonoClass* klass = EngineAssemblyClass(className);
    return klass != nullptr ? MONO(mono_array_new)(MONO(mono_domain_get)(), klass, length) : nullptr;
}

MonoArray* NewIntArray(const dynamic_array<std::uint32_t>& values)
{
    MonoArray* array = MONO(mono_array_new)(MONO(mono_domain_get)(), MONO(mono_get_int32_class)(), values.size());
    // Indices are 4 bytes wide on both sides, so one block copy does it. An empty list is skipped
    // because there is no element 0 to take the address of.
    if (!values.empty())
        std::memcpy(ManagedArrayElementAddress(array, 0, 4), values.data(), values.size() * 4);
    return array;
}

// A float channel as an array of vertex-count elements of `components` floats each; channels
// stored in a compact format are converted. Empty when the mesh lacks the channel.
MonoArray* ChannelToManaged(const Mesh& mesh, int channel, const char* className, int components)
{
    const VertexData& data = mesh.GetVertexData();
    // A missing channel is treated as zero vertices, so the loop does not run and the script gets
    // an empty array, not null.
    const std::uint32_t count = data.HasChannel(channel) ? mesh.GetVertexCount() : 0;
    MonoArray* array = NewMeshValueArray(className, count);
    if (array == nullptr)
        return nullptr;
    for (std::uint32_t v = 0; v < count; ++v)
    {
        // Room for the widest channel used here, so components must not exceed 4. It must also
        // equal the float count of the managed class, because it sets the element stride: Vector3
        // has 3 floats, or 12 bytes, and vertex 2 starts at byte 24.
        float values[4];
        ReadVertexChannelFloats(data, channel, v, values, components);
        std::memcpy(ManagedArrayElementAddress(array, v, components * 4), values, components * 4);
    }
    return array;
}

// The getter of a guarded float channel: an empty array when the mesh refuses access.
MonoArray* GuardedChannel(MonoObject* self, int channel, const char* className, int components, const char* refusal)
{
    const Mesh& mesh = MeshSelf(self);
    // Refusal gives an empty array rather than null, so a script that loops over the result still
    // works after the logged error.
    if (!MeshAccessAllowed(mesh, refusal))
        return NewMeshValueArray(className, 0);
    return ChannelToManaged(mesh, channel, className, components);
}

// Known topologies only: a stored sub-mesh of any other kind is refused when loaded, and one from
// a script is refused here for the same reason.
bool TopologyKnown(int topology)
{
    // A range test: it relies on the known topologies being numbered without gaps from
    // kPrimitiveTriangles to kPrimitivePoints. A new topology outside those ends would be refused
    // here.
    return topology >= kPrimitiveTriangles && topology <= kPrimitivePoints;
}

// Common end of set_triangles, SetTriangles and SetIndices, which check readability before calling
// it. The topology is checked before anything is changed, so a refused call leaves the sub-mesh's
// old indices in place. A null array is passed on as zero indices.
void SetMeshIndices(Mesh& mesh, MonoArray* indices, int subMesh, int topology)
{
    if (!TopologyKnown(topology))
    {
        ErrorString("Failed setting triangles. The topology is not one a mesh can draw.");
        return;
    }
    std::uint32_t count = 0;
    const std::int32_t* elements = MeshArrayElements<std::int32_t>(indices, count);
    mesh.SetIndices(elements, count, std::uint32_t(subMesh), topology, kSetIndicesCollisionStale);
}

// --- Creation and state ---

void Mesh_Internal_Create(MonoObject* managed)
{
    auto* mesh = static_cast<Mesh*>(ProduceObject(Mesh::kClassID, 0, kMemBaseObject, kCreateObjectDefault));
    // The order matters: the mesh is reset first, then tied to its managed object, and only then
    // awakened, so the awake step runs on a mesh that is initialized and already has its wrapper.
    mesh->Reset();
    if (managed != nullptr)
        CreateManagedWrapper(managed, mesh);
    mesh->AwakeAfterLoad(kMeshAwakeFromScript);
}

void Mesh_Clear(MonoObject* self, ManagedBool keepVertexLayout)
{
    MeshSelf(self).Clear(FromManagedBool(keepVertexLayout));
}

ManagedBool Mesh_get_isReadable(MonoObject* self) { return ToManagedBool(MeshSelf(self).IsReadable()); }

// --- Vertex channels ---

MonoArray* Mesh_get_vertices(MonoObject* self)
{
    return GuardedChannel(self, kShaderChannelVertex, "Vector3", 3, kNoAccessVertices);
}
void Mesh_set_vertices(MonoObject* self, MonoArray* values)
{
    // The other channel setters follow the same steps: resolve the mesh, refuse an unreadable one,
    // then hand over the managed elements with their count. The mesh setter receives the count,
    // not a promise that it equals the vertex count.
    Mesh& mesh = MeshSelf(self);
    if (!MeshAccessAllowed(mesh, kNoAccessVertices))
        return;
    std::uint32_t count = 0;
    const Vector3f* elements = MeshArrayElements<Vector3f>(values, count);
    mesh.SetVertices(elements, count);
}

MonoArray* Mesh_get_normals(MonoObject* self)
{
    return GuardedChannel(self, kShaderChannelNormal, "Vector3", 3, kNoAccessNormals);
}
void Mesh_set_normals(MonoObject* self, MonoArray* values)
{
    Mesh& mesh = MeshSelf(self);
    if (!MeshAccessAllowed(mesh, kNoAccessNormals))
        return;
    std::uint32_t count = 0;
    const Vector3f* elements = MeshArrayElements<Vector3f>(values, count);
    mesh.SetNormals(elements, count);
}

MonoArray* Mesh_get_tangents(MonoObject* self)
{
    return GuardedChannel(self, kShaderChannelTangent, "Vector4", 4, kNoAccessTangents);
}
void Mesh_set_tangents(MonoObject* self, MonoArray* values)
{
    Mesh& mesh = MeshSelf(self);
    if (!MeshAccessAllowed(mesh, kNoAccessTangents))
        return;
    std::uint32_t count = 0;
    const Vector4f* elements = MeshArrayElements<Vector4f>(values, count);
    mesh.SetTangents(elements, count);
}

MonoArray* Mesh_get_uv(MonoObject* self)
{
    // uv and uv2 are texture coordinate sets 0 and 1: the script names count from one, the native
    // sets from zero.
    return GuardedChannel(self, kShaderChannelTexCoord0, "Vector2", 2, kNoAccessUV);
}
void Mesh_set_uv(MonoObject* self, MonoArray* values)
{
    Mesh& mesh = MeshSelf(self);
    if (!MeshAccessAllowed(mesh, kNoAccessUV))
        return;
    std::uint32_t count = 0;
    const Vector2f* elements = MeshArrayElements<Vector2f>(values, count);
    mesh.SetUV(0, elements, count);
}

MonoArray* Mesh_get_uv2(MonoObject* self)
{
    return GuardedChannel(self, kShaderChannelTexCoord1, "Vector2", 2, kNoAccessUV2);
}
void Mesh_set_uv2(MonoObject* self, MonoArray* values)
{
    Mesh& mesh = MeshSelf(self);
    if (!MeshAccessAllowed(mesh, kNoAccessUV2))
        return;
    std::uint32_t count = 0;
    const Vector2f* elements = MeshArrayElements<Vector2f>(values, count);
    // Set 1 belongs to uv2; passing 0 here would overwrite the coordinates that set_uv writes.
    mesh.SetUV(1, elements, count);
}

MonoArray* Mesh_get_colors(MonoObject* self)
{
    const Mesh& mesh = MeshSelf(self);
    // Colors do not go through GuardedChannel, because the mesh fills the whole array in one call
    // instead of vertex by vertex, but refusal and a missing channel give the same empty array.
    if (!MeshAccessAllowed(mesh, kNoAccessColors))
        return NewMeshValueArray("Color", 0);
    const std::uint32_t count = mesh.GetVertexData().HasChannel(kShaderChannelColor) ? mesh.GetVertexCount() : 0;
    MonoArray* array = NewMeshValueArray("Color", count);
    // GetColors receives no length, so the array must already have one element per vertex. Keep
    // the count above in step with what it writes.
    if (array != nullptr && count > 0)
        mesh.GetColors(static_cast<ColorRGBA*>(ManagedArrayElementAddress(array, 0, sizeof(ColorRGBA))));
    return array;
}
void Mesh_set_colors(MonoObject* self, MonoArray* values)
{
    Mesh& mesh = MeshSelf(self);
    if (!MeshAccessAllowed(mesh, kNoAccessColors))
        return;
    std::uint32_t count = 0;
    const ColorRGBA* elements = MeshArrayElements<ColorRGBA>(values, count);
    mesh.SetColors(elements, count);
}

MonoArray* Mesh_get_colors32(MonoObject* self)
{
    const Mesh& mesh = MeshSelf(self);
    if (!MeshAccessAllowed(mesh, kNoAccessColors))
        return NewMeshValueArray("Color32", 0);
    // colors and colors32 are two views of the same color channel, so a mesh with colors answers
    // both whichever setter filled it.
    const std::uint32_t count = mesh.GetVertexData().HasChannel(kShaderChannelColor) ? mesh.GetVertexCount() : 0;
    MonoArray* array = NewMeshValueArray("Color32", count);
    if (array != nullptr && count > 0)
        mesh.GetColors32(static_cast<ColorRGBA8*>(ManagedArrayElementAddress(array, 0, sizeof(ColorRGBA8))));
    return array;
}
void Mesh_set_colors32(MonoObject* self, MonoArray* values)
{
    Mesh& mesh = MeshSelf(self);
    if (!MeshAccessAllowed(mesh, kNoAccessColors))
        return;
    std::uint32_t count = 0;
    const ColorRGBA8* elements = MeshArrayElements<ColorRGBA8>(values, count);
    mesh.SetColors32(elements, count);
}

// --- Bounds and recalculation ---

void Mesh_INTERNAL_get_bounds(MonoObject* self, AABB* output) { *output = MeshSelf(self).GetBounds(); }
// The bounds can be read and set without the readability check, while RecalculateBounds below asks
// for it first.
void Mesh_INTERNAL_set_bounds(MonoObject* self, const AABB* bounds) { MeshSelf(self).SetBounds(*bounds); }

void Mesh_RecalculateBounds(MonoObject* self)
{
    Mesh& mesh = MeshSelf(self);
    if (MeshAccessAllowed(mesh, "Not allowed to call RecalculateBounds() on mesh '%s'"))
        mesh.RecalculateBounds();
}
void Mesh_RecalculateNormals(MonoObject* self)
{
    Mesh& mesh = MeshSelf(self);
    if (MeshAccessAllowed(mesh, "Not allowed to call RecalculateNormals() on mesh '%s'"))
        mesh.RecalculateNormals();
}

// --- Indices and sub-meshes ---

MonoArray* Mesh_get_triangles(MonoObject* self)
{
    // The mesh is resolved before the temporary array exists. Raising a managed exception skips
    // native destructors, so an array alive at that moment would not be freed. The index getters
    // below keep the same order.
    const Mesh& mesh = MeshSelf(self);
    dynamic_array<std::uint32_t> triangles(kMemTempAlloc);
    // On refusal the list simply stays empty, and NewIntArray turns it into an empty managed
    // array.
    if (MeshAccessAllowed(mesh, kNoAccessTriangles))
        mesh.GetTriangles(triangles);
    return NewIntArray(triangles);
}
void Mesh_set_triangles(MonoObject* self, MonoArray* indices)
{
    Mesh& mesh = MeshSelf(self);
    if (!MeshAccessAllowed(mesh, kNoAccessTriangles))
        return;
    // The triangles property describes the whole mesh, so setting it reduces the mesh to one
    // sub-mesh. This comes first so that sub-mesh 0 exists when its indices are set, even on a new
    // mesh.
    mesh.SetSubMeshCount(1);
    SetMeshIndices(mesh, indices, 0, kPrimitiveTriangles);
}

MonoArray* Mesh_GetTriangles(MonoObject* self, int subMesh)
{
    const Mesh& mesh = MeshSelf(self);
    dynamic_array<std::uint32_t> triangles(kMemTempAlloc);
    // Unlike get_triangles, this reads one sub-mesh only.
    if (MeshAccessAllowed(mesh, "Not allowed to call GetTriangles() on mesh '%s'"))
        mesh.GetSubMeshTriangles(triangles, std::uint32_t(subMesh));
    return NewIntArray(triangles);
}
void Mesh_SetTriangles(MonoObject* self, MonoArray* indices, int subMesh)
{
    Mesh& mesh = MeshSelf(self);
    if (MeshAccessAllowed(mesh, "Not allowed to call SetTriangles() on mesh '%s'"))
        SetMeshIndices(mesh, indices, subMesh, kPrimitiveTriangles);
}

MonoArray* Mesh_GetIndices(MonoObject* self, int subMesh)
{
    const Mesh& mesh = MeshSelf(self);
    dynamic_array<std::uint32_t> indices(kMemTempAlloc);
    if (MeshAccessAllowed(mesh, "Not allowed to call GetIndices() on mesh '%s'"))
        mesh.GetIndices(indices, std::uint32_t(subMesh));
    return NewIntArray(indices);
}
void Mesh_SetIndices(MonoObject* self, MonoArray* indices, int topology, int subMesh)
{
    Mesh& mesh = MeshSelf(self);
    // Scripts pass topology before sub-mesh, but SetMeshIndices takes them the other way round.
    // Both are ints, so the compiler would not notice a swap.
    if (MeshAccessAllowed(mesh, "Not allowed to call SetIndices() on mesh '%s'"))
        SetMeshIndices(mesh, indices, subMesh, topology);
}

int Mesh_GetTopology(MonoObject* self, int subMesh)
{
    const Mesh& mesh = MeshSelf(self);
    // The unsigned cast lets one comparison catch both ends: -1 becomes 4294967295, which is
    // beyond any sub-mesh count allowed from scripts.
    if (std::uint32_t(subMesh) >= mesh.GetSubMeshCount())
    {
        ErrorString("Failed getting topology. Submesh index is out of bounds.");
        return 0;
    }
    return mesh.GetSubMesh(std::uint32_t(subMesh)).topology;
}

int Mesh_get_vertexCount(MonoObject* self) { return int(MeshSelf(self).GetVertexCount()); }
int Mesh_get_subMeshCount(MonoObject* self) { return int(MeshSelf(self).GetSubMeshCount()); }
void Mesh_set_subMeshCount(MonoObject* self, int count)
{
    // Tested before the cast to unsigned below, which would turn a negative count into a huge one.
    if (count < 0)
    {
        ErrorString("subMeshCount can't be set to negative value");
        return;
    }
    Mesh& mesh = MeshSelf(self);
    // The limit itself is accepted: 1048576 passes and 1048577 is refused. A refused count leaves
    // the existing sub-meshes as they were.
    if (count > kMaxScriptSubMeshCount)
    {
        char message[128];
        std::snprintf(message, sizeof(message), "subMeshCount can't be set above %d", kMaxScriptSubMeshCount);
        ErrorStringObject(message, mesh.GetInstanceID());
        return;
    }
    mesh.SetSubMeshCount(std::uint32_t(count));
}

// A strip becomes its triangles, every other one turned back to the strip's winding; triangles
// that repeat a vertex only join strips and are dropped.
void Mesh_SetTriangleStrip(MonoObject* self, MonoArray* strip, int subMesh)
{
    Mesh& mesh = MeshSelf(self);
    std::uint32_t count = 0;
    const std::int32_t* elements = MeshArrayElements<std::int32_t>(strip, count);
    dynamic_array<std::uint32_t> triangles(kMemTempAlloc);
    // Written as i + 2 < count because count is unsigned: count - 2 would wrap for a strip of
    // fewer than two indices. A strip of n indices gives at most n - 2 triangles.
    for (std::uint32_t i = 0; i + 2 < count; ++i)
    {
        std::uint32_t a = std::uint32_t(elements[i]), b = std::uint32_t(elements[i + 1]),
                      c = std::uint32_t(elements[i + 2]);
        // Skipping does not disturb the winding, because the parity test below uses the position
        // in the strip, not the number of triangles kept.
        if (a == b || b == c || a == c)
            continue;
        // Neighboring strip triangles run in opposite directions. The strip 0, 1, 2, 3 gives (0,
        // 1, 2) and then (1, 2, 3), which is stored as (2, 1, 3) so that both face the same way.
        if (i % 2 == 1)
            std::swap(a, b);
        triangles.push_back(a);
        triangles.push_back(b);
        triangles.push_back(c);
    }
    // Calls the mesh directly because the indices are now in a native list, not a managed array.
    // They are stored as a triangle list, so the strip itself is not kept.
    mesh.SetIndices(triangles.data(), std::uint32_t(triangles.size()), std::uint32_t(subMesh), kPrimitiveTriangles,
                    kSetIndicesCollisionStale);
}

// The sub-mesh's triangles as one strip, or nothing when they do not make exactly one (strips
// that only a degenerate bridge would join do not count as one).
MonoArray* Mesh_GetTriangleStrip(MonoObject* self, int subMesh)
{
    const Mesh& mesh = MeshSelf(self);
    dynamic_array<std::uint32_t> triangles(kMemTempAlloc);
    mesh.GetSubMeshTriangles(triangles, std::uint32_t(subMesh));
    dynamic_array<std::uint32_t> strip(kMemTempAlloc);
    // Fewer than three indices make no triangle, so the stripifier is not started and the result
    // stays empty.
    if (triangles.size() >= 3)
    {
        Stripifier stripifier;
        StripifierResult result;
        // The tests run in order: strips are built only after Init succeeds, and the count is read
        // only after the build succeeds. Two or more strips leave the result empty, so scripts
        // must treat an empty array as no single strip found.
        if (stripifier.Init(int(triangles.size() / 3), nullptr, triangles.data()) &&
            stripifier.BuildStrips(result, false) && result.stripCount == 1)
            strip.assign(result.indices.begin(), result.indices.end());
    }
    return NewIntArray(strip);
}

// --- Combining ---

void Mesh_CombineMeshes(MonoObject* self, MonoArray* instances, ManagedBool mergeSubMeshes, ManagedBool useMatrices)
{
    const std::uint32_t count = instances != nullptr ? ManagedArrayLength(instances) : 0;
    Mesh* target = nullptr;
    {
        // The inner block exists to end the life of this vector before the null-reference
        // exception below can be raised.
        std::vector<CombineRecord> records(count);
        for (std::uint32_t i = 0; i < count; ++i)
        {
            // The managed elements are read by byte offset: 4 bytes of mesh ID, 4 of sub-mesh
            // index and 64 of matrix, 72 in total, so element 2 starts at byte 144. A change to
            // the managed struct's fields must be repeated in these offsets and in
            // kCombineInstanceSize.
            const char* element =
                static_cast<const char*>(ManagedArrayElementAddress(instances, i, kCombineInstanceSize));
            std::int32_t meshID = 0;
            std::memcpy(&meshID, element, 4);
            std::memcpy(&records[i].subMeshIndex, element + 4, 4);
            std::memcpy(records[i].transform.m_Data, element + 8, 64);
            // ID 0 means the script left the mesh unset. The record keeps a null mesh instead of
            // being dropped, so records still line up with the script's array.
            records[i].mesh = meshID != 0 ? InstanceIDToMesh(meshID) : nullptr;
        }
        // ResolveOptional is used instead of MeshSelf so that a missing target shows up as null
        // here and the exception can wait until the records are freed.
        target = ResolveOptional<Mesh>(self);
        if (target != nullptr)
            CombineMeshes(records.data(), records.size(), *target, FromManagedBool(mergeSubMeshes),
                          FromManagedBool(useMatrices));
    }
    // Raised only once the records are gone: raising skips native destructors.
    if (target == nullptr)
        RaiseManagedNullReference();
}

// --- Skin ---

MonoArray* Mesh_get_boneWeights(MonoObject* self)
{
    const Mesh& mesh = MeshSelf(self);
    const dynamic_array<BoneInfluence>& skin = mesh.GetSkin();
    // Weights are returned only when there is exactly one per vertex. A mesh with 100 vertices and
    // no skin, or a skin of another length, gives an empty array.
    const std::uint32_t count = skin.size() == mesh.GetVertexCount() ? std::uint32_t(skin.size()) : 0;
    MonoArray* array = NewMeshValueArray("BoneWeight", count);
    // A raw block copy, so BoneInfluence must match the managed BoneWeight byte for byte; the
    // setter relies on the same match.
    if (array != nullptr && count > 0)
        std::memcpy(ManagedArrayElementAddress(array, 0, sizeof(BoneInfluence)), skin.data(),
                    count * sizeof(BoneInfluence));
    return array;
}
void Mesh_set_boneWeights(MonoObject* self, MonoArray* weights)
{
    Mesh& mesh = MeshSelf(self);
    std::uint32_t count = 0;
    const BoneInfluence* elements = MeshArrayElements<BoneInfluence>(weights, count);
    mesh.SetBoneWeights(elements, count);
}

MonoArray* Mesh_get_bindposes(MonoObject* self)
{
    const dynamic_array<Matrix4x4f>& poses = MeshSelf(self).GetBindPoses();
    MonoArray* array = NewMeshValueArray("Matrix4x4", std::uint32_t(poses.size()));
    // Bind poses are not tied to the vertex count, so the list is copied at its own length.
    // Matrix4x4f and the managed Matrix4x4 must share one layout here too.
    if (array != nullptr && !poses.empty())
        std::memcpy(ManagedArrayElementAddress(array, 0, sizeof(Matrix4x4f)), poses.data(),
                    poses.size() * sizeof(Matrix4x4f));
    return array;
}
void Mesh_set_bindposes(MonoObject* self, MonoArray* poses)
{
    Mesh& mesh = MeshSelf(self);
    std::uint32_t count = 0;
    const Matrix4x4f* elements = MeshArrayElements<Matrix4x4f>(poses, count);
    mesh.SetBindPoses(elements, count);
}

// --- Device data ---

void Mesh_MarkDynamic(MonoObject* self)
{
    Mesh& mesh = MeshSelf(self);
    // An unreadable mesh is skipped without an error, unlike in the channel setters.
    if (mesh.IsReadable())
        mesh.MarkDynamic();
}
void Mesh_UploadMeshData(MonoObject* self, ManagedBool markNoLongerReadable)
{
    Mesh& mesh = MeshSelf(self);
    // The same silent skip applies: once a mesh is unreadable, uploading it again from a script
    // does nothing.
    if (mesh.IsReadable())
        mesh.UploadMeshData(FromManagedBool(markNoLongerReadable));
}

// --- Blend shapes ---

int Mesh_get_blendShapeCount(MonoObject* self)
{
    return int(MeshSelf(self).GetBlendShapes().channels.size());
}
MonoString* Mesh_GetBlendShapeName(MonoObject* self, int index)
{
    // The negative case is caught before the index is cast to an unsigned size. The upper bound
    // has to wait until the mesh is resolved, and both raise the same message.
    if (index < 0)
        RaiseManagedArgumentException("Blend shape data index out of range.");
    const Mesh& mesh = MeshSelf(self);
    // Held by reference, so no native object with a destructor is alive if the range check below
    // raises.
    const std::vector<MeshBlendShapeChannel>& channels = mesh.GetBlendShapes().channels;
    if (std::size_t(index) >= channels.size())
        RaiseManagedArgumentException("Blend shape data index out of range.");
    return ManagedStringFromCString(channels[std::size_t(index)].name.GetText());
}
int Mesh_GetBlendShapeIndex(MonoObject* self, MonoString* name)
{
    const Mesh& mesh = MeshSelf(self);
    // Converted only after the mesh is resolved, because this string has a destructor that a
    // raised exception would skip.
    const EngineString wanted = ManagedStringArgument{name}.ToEngineString();
    const std::vector<MeshBlendShapeChannel>& channels = mesh.GetBlendShapes().channels;
    // An exact, case-sensitive search from the front: if two channels share a name, the lower
    // index wins. No match gives -1, not an exception as in GetBlendShapeName.
    for (std::size_t i = 0; i < channels.size(); ++i)
        if (std::strcmp(channels[i].name.GetText(), wanted.c_str()) == 0)
            return int(i);
    return -1;
}
} // namespace

// get_canAccess and get_isReadable share one function, so they cannot disagree. Optimize is bound
// to a function that does nothing, which keeps scripts that call it working.
#define MESH_CALLS(CALL)                                                                                  \
    CALL("MorvoEngine.Mesh::Internal_Create", Mesh_Internal_Create)                                      \
    CALL("MorvoEngine.Mesh::Clear", Mesh_Clear)                                                          \
    CALL("MorvoEngine.Mesh::get_isReadable", Mesh_get_isReadable)                                        \
    CALL("MorvoEngine.Mesh::get_canAccess", Mesh_get_isReadable)                                         \
    CALL("MorvoEngine.Mesh::get_vertices", Mesh_get_vertices)                                            \
    CALL("MorvoEngine.Mesh::set_vertices", Mesh_set_vertices)                                            \
    CALL("MorvoEngine.Mesh::get_normals", Mesh_get_normals)                                              \
    CALL("MorvoEngine.Mesh::set_normals", Mesh_set_normals)                                              \
    CALL("MorvoEngine.Mesh::get_tangents", Mesh_get_tangents)                                            \
    CALL("MorvoEngine.Mesh::set_tangents", Mesh_set_tangents)                                            \
    CALL("MorvoEngine.Mesh::get_uv", Mesh_get_uv)                                                        \
    CALL("MorvoEngine.Mesh::set_uv", Mesh_set_uv)                                                        \
    CALL("MorvoEngine.Mesh::get_uv2", Mesh_get_uv2)                                                      \
    CALL("MorvoEngine.Mesh::set_uv2", Mesh_set_uv2)                                                      \
    CALL("MorvoEngine.Mesh::INTERNAL_get_bounds", Mesh_INTERNAL_get_bounds)                              \
    CALL("MorvoEngine.Mesh::INTERNAL_set_bounds", Mesh_INTERNAL_set_bounds)                              \
    CALL("MorvoEngine.Mesh::get_colors", Mesh_get_colors)                                                \
    CALL("MorvoEngine.Mesh::set_colors", Mesh_set_colors)                                                \
    CALL("MorvoEngine.Mesh::get_colors32", Mesh_get_colors32)                                            \
    CALL("MorvoEngine.Mesh::set_colors32", Mesh_set_colors32)                                            \
    CALL("MorvoEngine.Mesh::RecalculateBounds", Mesh_RecalculateBounds)                                  \
    CALL("MorvoEngine.Mesh::RecalculateNormals", Mesh_RecalculateNormals)                                \
    CALL("MorvoEngine.Mesh::Optimize", NoOpBindings::DoesNothing)                                        \
    CALL("MorvoEngine.Mesh::get_triangles", Mesh_get_triangles)                                          \
    CALL("MorvoEngine.Mesh::set_triangles", Mesh_set_triangles)                                          \
    CALL("MorvoEngine.Mesh::GetTriangles", Mesh_GetTriangles)                                            \
    CALL("MorvoEngine.Mesh::SetTriangles", Mesh_SetTriangles)                                            \
    CALL("MorvoEngine.Mesh::GetIndices", Mesh_GetIndices)                                                \
    CALL("MorvoEngine.Mesh::SetIndices", Mesh_SetIndices)                                                \
    CALL("MorvoEngine.Mesh::GetTopology", Mesh_GetTopology)                                              \
    CALL("MorvoEngine.Mesh::get_vertexCount", Mesh_get_vertexCount)                                      \
    CALL("MorvoEngine.Mesh::get_subMeshCount", Mesh_get_subMeshCount)                                    \
    CALL("MorvoEngine.Mesh::set_subMeshCount", Mesh_set_subMeshCount)                                    \
    CALL("MorvoEngine.Mesh::SetTriangleStrip", Mesh_SetTriangleStrip)                                    \
    CALL("MorvoEngine.Mesh::GetTriangleStrip", Mesh_GetTriangleStrip)                                    \
    CALL("MorvoEngine.Mesh::CombineMeshes", Mesh_CombineMeshes)                                          \
    CALL("MorvoEngine.Mesh::get_boneWeights", Mesh_get_boneWeights)                                      \
    CALL("MorvoEngine.Mesh::set_boneWeights", Mesh_set_boneWeights)                                      \
    CALL("MorvoEngine.Mesh::get_bindposes", Mesh_get_bindposes)                                          \
    CALL("MorvoEngine.Mesh::set_bindposes", Mesh_set_bindposes)                                          \
    CALL("MorvoEngine.Mesh::MarkDynamic", Mesh_MarkDynamic)                                              \
    CALL("MorvoEngine.Mesh::UploadMeshData", Mesh_UploadMeshData)                                        \
    CALL("MorvoEngine.Mesh::get_blendShapeCount", Mesh_get_blendShapeCount)                              \
    CALL("MorvoEngine.Mesh::GetBlendShapeName", Mesh_GetBlendShapeName)                                  \
    CALL("MorvoEngine.Mesh::GetBlendShapeIndex", Mesh_GetBlendShapeIndex)

// Uses the plain table macro, not the any-thread form that the math tables use.
MORVO_DEFINE_BINDING_TABLE(g_MeshBindings, MESH_CALLS)
