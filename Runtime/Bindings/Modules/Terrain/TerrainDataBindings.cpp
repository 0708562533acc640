// MorvoEngine.TerrainData: heights, painted layers, details and trees of a terrain asset.
//
// Sizes and rectangles come from scripts: every array is checked against the rectangle it stands
// for before a byte is read or written, and no result array is allocated for a rectangle that
// cannot be answered.
#include "Runtime/Bindings/BindingConventions.h"
#include "Runtime/Bindings/BindingRegistration.h"
#include "Runtime/Bindings/Modules/Terrain/TerrainBindings.h"
#include "Runtime/Bindings/Modules/Terrain/TerrainPrototypeConversion.h"
#include "Runtime/Foundation/Log/LogAssert.h"
#include "Runtime/Mono/ManagedExceptions.h"
#include "Runtime/Mono/ManagedObjectBinding.h"
#include "Runtime/Mono/ScriptingHelpers.h"
#include "Runtime/Objects/ClassRegistry.h"
#include "Runtime/Objects/Scene/GameObject.h"
#include "Runtime/Terrain/TerrainData.h"
#include "Runtime/Textures/Classes/Texture2D.h"

#include <cstdint>
#include <cstdio>
#include <cstring>

namespace
{
// First step of the calls below that work on an existing asset. Where arrays are checked it comes
// ahead of those checks, so trouble with self shows up before trouble with an argument.
TerrainData& Data(MonoObject* self)
{
    return ResolveSelf<TerrainData>(self);
}

// The asset again after a call that told its users (a user's script may have destroyed it).
TerrainData* StillAlive(std::int32_t instanceID)
{
    // The lookup goes by ID because the old pointer may refer to freed memory and must not even be
    // read. The class is compared too, since the cast that follows makes no check of its own.
    Object* object = FindObjectByInstanceID(instanceID);
    return object != nullptr && object->GetClassIDVirtual() == ClassID::TerrainData ? static_cast<TerrainData*>(object)
                                                                                      : nullptr;
}

// Raises nothing itself when no game object is found; the null goes on to the asset's user
// methods.
Morvo::GameObject* OptionalGameObject(MonoObject* managed)
{
    return static_cast<Morvo::GameObject*>(ManagedToObjectOfClass(managed, ClassID::GameObject));
}

// The largest detail-layer rectangle a script may read at once (a 4096 x 4096 detail map).
constexpr std::int64_t kMaximumDetailLayerElements = std::int64_t(4096) * 4096;

// A rectangle's element count when both sides are >= 0 and the array holds at least that many
// elements of `depth` values; -1 otherwise.
std::int64_t CheckedElements(MonoArray* array, int width, int height, int depth)
{
    // Must come first: two negative sides multiply to a positive count, so -2 x -3 would otherwise
    // pass as 6 elements.
    if (width < 0 || height < 0 || depth < 0)
        return -1;
    // The first factor is widened so the product is taken in 64 bits: 65536 x 65536 is 4294967296
    // here, but would not fit an int. With depth, 4 x 2 x 3 asks for 24 values, so an array of 23
    // gives -1. Zero is a valid count for an empty rectangle, so callers must test for less than
    // 0. Only the total length is compared, not the array's shape.
    const std::int64_t elements = std::int64_t(width) * height * depth;
    return elements <= std::int64_t(ManagedArrayLength(array)) ? elements : -1;
}

// Treats the array as one flat run of T starting at its first element, whatever its number of
// dimensions. T must have the size of the managed element type, and the caller must have checked
// the length, as the pointer carries none.
template <typename T>
T* ArrayData(MonoArray* array)
{
    return static_cast<T*>(ManagedArrayElementAddress(array, 0, sizeof(T)));
}

// --- Creation and users ---

void TerrainData_Internal_Create(MonoObject* managed)
{
    // The steps run in a fixed order: produce the object, give it defaults, set the heightmap
    // resolution to 0, tie it to the managed object, then wake it.
    auto* data = static_cast<TerrainData*>(ProduceObject(ClassID::TerrainData, 0, kMemBaseObject, kCreateObjectDefault));
    data->Reset();
    // Has to follow Reset, so that the resolution of 0 is what remains whatever Reset puts there.
    data->GetHeightmap().SetResolution(0);
    // The wrapper is tied before AwakeAfterLoad, so the asset already has its managed side when it
    // wakes. Without a managed object the asset is still made and woken, just with no wrapper.
    if (managed != nullptr)
        CreateManagedWrapper(managed, data);
    data->AwakeAfterLoad(4);
}

ManagedBool TerrainData_HasUser(MonoObject* self, MonoObject* user)
{
    // Users are game objects, and the same conversion serves the query, the add and the remove, so
    // all three look for the same native object.
    return ToManagedBool(Data(self).HasUser(OptionalGameObject(user)));
}
void TerrainData_AddUser(MonoObject* self, MonoObject* user)
{
    Data(self).AddUser(OptionalGameObject(user));
}
void TerrainData_RemoveUser(MonoObject* self, MonoObject* user)
{
    Data(self).RemoveUser(OptionalGameObject(user));
}

// --- Heightmap ---

MonoObject* TerrainData_get_physicMaterial(MonoObject* self)
{
    // The material is held by instance ID, so the getter goes from the ID to a wrapper and does
    // not touch a material pointer.
    return WrapperForInstanceID(Data(self).GetHeightmap().GetDefaultPhysicMaterial().GetInstanceID());
}
void TerrainData_set_physicMaterial(MonoObject* self, MonoObject* material)
{
    Heightmap& heightmap = Data(self).GetHeightmap();
    Object* object = ManagedToObjectOfClass(material, ClassID::PhysicMaterial);
    // No material found is stored as ID 0, which clears the default instead of keeping the old
    // one.
    heightmap.SetDefaultPhysicMaterial(PPtr<PhysicMaterial>(object != nullptr ? object->GetInstanceID() : 0));
}
int TerrainData_get_heightmapWidth(MonoObject* self)
{
    // The X sample count also answers get_heightmapResolution, which the call table binds to this
    // same function.
    return Data(self).GetHeightmap().GetSamplesX();
}
int TerrainData_get_heightmapHeight(MonoObject* self)
{
    return Data(self).GetHeightmap().GetSamplesY();
}
void TerrainData_set_heightmapResolution(MonoObject* self, int resolution)
{
    // The number goes to the heightmap as the script gave it. TerrainData_GetAdjustedSize lets a
    // script ask beforehand what AdjustResolution makes of a size.
    Data(self).GetHeightmap().SetResolution(resolution);
}
Vector3f TerrainData_get_heightmapScale(MonoObject* self)
{
    return Data(self).GetHeightmap().GetScale();
}
void TerrainData_INTERNAL_get_size(MonoObject* self, Vector3f* value)
{
    *value = Data(self).GetHeightmap().GetSize();
}
void TerrainData_INTERNAL_set_size(MonoObject* self, const Vector3f* value)
{
    // The size travels by address in both directions, while the scale above is returned by value;
    // the signatures must stay as they are for the managed declarations to match.
    Data(self).GetHeightmap().SetSize(*value);
}
float TerrainData_GetHeight(MonoObject* self, int x, int y)
{
    // Takes whole sample indices, whereas the interpolated, steepness and normal queries take
    // float coordinates.
    return Data(self).GetHeightmap().GetHeight(x, y);
}
float TerrainData_GetInterpolatedHeight(MonoObject* self, float x, float y)
{
    return Data(self).GetHeightmap().GetInterpolatedHeight(x, y);
}

// Reads a rectangle of heights into a new two-dimensional float array. The rows come first: width
// 3 and height 2 give an array of 2 x 3. The rectangle may touch the last sample but not pass it:
// with 33 samples along X, base 30 allows width 3 (30 + 3 = 33) and refuses width 4.
MonoArray* TerrainData_GetHeights(MonoObject* self, int xBase, int yBase, int width, int height)
{
    Heightmap& heightmap = Data(self).GetHeightmap();
    // Negative sides are refused too: a negative side over a positive base passes the sums.
    const bool inside = xBase >= 0 && yBase >= 0 && width >= 0 && height >= 0 &&
                        std::int64_t(xBase) + width <= heightmap.GetSamplesX() &&
                        std::int64_t(yBase) + height <= heightmap.GetSamplesY();
    // Raised before the allocation, so the array size below is bounded by the heightmap and the
    // casts to unsigned see no negative side.
    if (!inside)
        RaiseManagedArgumentException("Trying to access out-of-bounds terrain height information.");
    MonoArray* array = NewManagedArray2D(MONO(mono_get_single_class)(), std::uint32_t(height), std::uint32_t(width));
    // An empty rectangle still returns an array, with a zero side and nothing to fill. A failed
    // allocation returns null.
    if (array != nullptr && width > 0 && height > 0)
        heightmap.GetHeights(xBase, yBase, width, height, ArrayData<float>(array));
    return array;
}

// Null and short arrays are refused before the heightmap reads them.
TerrainData& CheckedHeightsTarget(MonoObject* self, int width, int height, MonoArray* heights)
{
    // Shared by both height setters, which differ only in what they do after the checks.
    TerrainData& data = Data(self);
    if (heights == nullptr)
        RaiseManagedNullReferenceWithMessage("(null)");
    // The null test has to stand before this one, because the length is read from the array. Depth
    // is 1, as a sample is a single float. Base coordinates are not part of this check; it covers
    // only how much is read from the array.
    if (CheckedElements(heights, width, height, 1) < 0)
        RaiseManagedArgumentException("The heights array is smaller than the rectangle %d x %d", width, height);
    return data;
}

// Writes heights at once and then brings the trees in line with them. The write may run scripts of
// the asset's users, so the asset is looked up again before its trees are touched.
void TerrainData_Internal_SetHeights(MonoObject* self, int xBase, int yBase, int width, int height, MonoArray* heights)
{
    TerrainData& data = CheckedHeightsTarget(self, width, height, heights);
    // Taken before the write, because afterwards the asset may be gone and could no longer be
    // asked for its ID.
    const std::int32_t instanceID = data.GetInstanceID();
    // From here on the data reference must not be used; the lookup below replaces it.
    data.GetHeightmap().SetHeights(xBase, yBase, width, height, ArrayData<float>(heights), false);
    // A destroyed asset has no trees left to move, so the call then ends quietly.
    if (TerrainData* again = StillAlive(instanceID))
        again->GetTreeDatabase().RecalculateTreePositions();
}
void TerrainData_Internal_SetHeightsDelayLOD(MonoObject* self, int xBase, int yBase, int width, int height,
                                             MonoArray* heights)
{
    TerrainData& data = CheckedHeightsTarget(self, width, height, heights);
    // The last argument is true here and false in TerrainData_Internal_SetHeights. Trees are not
    // repositioned on this path; a script can ask for that through RecalculateTreePositions.
    // Nothing uses the asset after the write, so no second lookup is needed.
    data.GetHeightmap().SetHeights(xBase, yBase, width, height, ArrayData<float>(heights), true);
}
float TerrainData_GetSteepness(MonoObject* self, float x, float y)
{
    return Data(self).GetHeightmap().GetSteepness(x, y);
}
Vector3f TerrainData_GetInterpolatedNormal(MonoObject* self, float x, float y)
{
    return Data(self).GetHeightmap().GetInterpolatedNormal(x, y);
}
int TerrainData_GetAdjustedSize(MonoObject* self, int size)
{
    // The result is not used: AdjustResolution is static, so the answer depends on the size alone
    // and is the same for each asset.
    Data(self);
    return Heightmap::AdjustResolution(size);
}

// --- Waving grass ---

float TerrainData_get_wavingGrassStrength(MonoObject* self)
{
    // The grass settings belong to the detail database of the asset, so terrains that share the
    // asset share them too.
    return Data(self).GetDetailDatabase().GetWavingGrassStrength();
}
void TerrainData_set_wavingGrassStrength(MonoObject* self, float value)
{
    Data(self).GetDetailDatabase().SetWavingGrassStrength(value);
}
float TerrainData_get_wavingGrassAmount(MonoObject* self)
{
    return Data(self).GetDetailDatabase().GetWavingGrassAmount();
}
void TerrainData_set_wavingGrassAmount(MonoObject* self, float value)
{
    Data(self).GetDetailDatabase().SetWavingGrassAmount(value);
}
float TerrainData_get_wavingGrassSpeed(MonoObject* self)
{
    return Data(self).GetDetailDatabase().GetWavingGrassSpeed();
}
void TerrainData_set_wavingGrassSpeed(MonoObject* self, float value)
{
    Data(self).GetDetailDatabase().SetWavingGrassSpeed(value);
}
void TerrainData_INTERNAL_get_wavingGrassTint(MonoObject* self, ColorRGBA* value)
{
    *value = Data(self).GetDetailDatabase().GetWavingGrassTint();
}
void TerrainData_INTERNAL_set_wavingGrassTint(MonoObject* self, const ColorRGBA* value)
{
    // The colour comes by address like the terrain size, while the three float settings are passed
    // by value.
    Data(self).GetDetailDatabase().SetWavingGrassTint(*value);
}

// --- Details ---

void TerrainData_SetDetailResolution(MonoObject* self, int resolution, int resolutionPerPatch)
{
    DetailDatabase& details = Data(self).GetDetailDatabase();
    // The requested resolution is first passed through ScriptDetailResolution together with the
    // patch size, so the stored value may differ from the script's number. The patch size itself
    // goes on unchanged, and both are set in one call.
    details.SetDetailResolution(ScriptDetailResolution(resolution, resolutionPerPatch), resolutionPerPatch);
}
int TerrainData_get_detailResolution(MonoObject* self)
{
    // One number serves for both sides: the call table also binds get_detailWidth and
    // get_detailHeight to this function.
    return Data(self).GetDetailDatabase().GetDetailResolution();
}
int TerrainData_get_detailResolutionPerPatch(MonoObject* self)
{
    return Data(self).GetDetailDatabase().GetResolutionPerPatch();
}
void TerrainData_ResetDirtyDetails(MonoObject* self)
{
    Data(self).GetDetailDatabase().ResetDirtyDetails();
}
void TerrainData_RefreshPrototypes(MonoObject* self)
{
    TerrainData& data = Data(self);
    // Saved before the detail refresh for the same reason as in TerrainData_Internal_SetHeights:
    // that refresh can reach users of the asset, and the tree refresh needs an asset that still
    // exists.
    const std::int32_t instanceID = data.GetInstanceID();
    data.GetDetailDatabase().RefreshPrototypes();
    if (TerrainData* again = StillAlive(instanceID))
        again->GetTreeDatabase().RefreshPrototypes();
}
MonoArray* TerrainData_get_detailPrototypes(MonoObject* self)
{
    return DetailPrototypesToScript(Data(self).GetDetailDatabase().GetDetailPrototypes());
}
void TerrainData_set_detailPrototypes(MonoObject* self, MonoArray* prototypes)
{
    TerrainData& data = Data(self);
    // Checked before the temporary array exists, because a managed exception may leave the
    // function without running C++ destructors and the array's memory would then stay behind.
    RaiseOnNullPrototype(prototypes);
    dynamic_array<DetailPrototype> converted(kMemTempAlloc);
    // The script's array is converted in full before the database is touched, so the old
    // prototypes stay in place until the whole new list is ready.
    DetailPrototypesFromScript(prototypes, converted);
    data.GetDetailDatabase().SetDetailPrototypes(converted);
}

// Asks the database twice: once with a null buffer to learn the count, then with the array to fill
// it. Both calls must use the same rectangle, or the second could write more entries than the
// first one counted.
MonoArray* TerrainData_GetSupportedLayers(MonoObject* self, int xBase, int yBase, int totalWidth, int totalHeight)
{
    DetailDatabase& details = Data(self).GetDetailDatabase();
    const int count = details.GetSupportedLayers(xBase, yBase, totalWidth, totalHeight, nullptr);
    MonoArray* array = MONO(mono_array_new)(MONO(mono_domain_get)(), MONO(mono_get_int32_class)(), std::uintptr_t(count));
    // With no supported layers the script gets an empty array, not null. The element type is the
    // managed 32-bit integer, to match the int32 values written here.
    if (array != nullptr && count > 0)
        details.GetSupportedLayers(xBase, yBase, totalWidth, totalHeight, ArrayData<std::int32_t>(array));
    return array;
}

// The limit applies to the product, not to each side: 4096 x 4096 and 8192 x 2048 are both
// 16777216 and fit, while 4096 x 4097 is 16781312 and does not. A side of 0 fits.
bool DetailRectangleFits(int width, int height)
{
    return width >= 0 && height >= 0 && std::int64_t(width) * height <= kMaximumDetailLayerElements;
}

// Reads one detail layer into a new integer array, rows first as in TerrainData_GetHeights. The
// size is limited here because the array is allocated from the script's numbers before the
// database sees the rectangle; base and layer go on to GetLayer.
MonoArray* TerrainData_GetDetailLayer(MonoObject* self, int xBase, int yBase, int width, int height, int layer)
{
    DetailDatabase& details = Data(self).GetDetailDatabase();
    // This also keeps negative sides away from the unsigned casts below, where -1 would turn into
    // 4294967295.
    if (!DetailRectangleFits(width, height))
        RaiseManagedArgumentException("Invalid detail layer rectangle %d x %d", width, height);
    MonoArray* array = NewManagedArray2D(MONO(mono_get_int32_class)(), std::uint32_t(height), std::uint32_t(width));
    if (array != nullptr && width > 0 && height > 0)
        details.GetLayer(xBase, yBase, width, height, layer, ArrayData<std::int32_t>(array));
    return array;
}
void TerrainData_Internal_SetDetailLayer(MonoObject* self, int xBase, int yBase, int totalWidth, int totalHeight,
                                         int layer, MonoArray* details)
{
    DetailDatabase& database = Data(self).GetDetailDatabase();
    if (details == nullptr)
        RaiseManagedNullReferenceWithMessage("(null)");
    // A detail cell is one integer, hence depth 1. An array longer than needed is accepted and its
    // tail is not part of the rectangle.
    if (CheckedElements(details, totalWidth, totalHeight, 1) < 0)
        RaiseManagedArgumentException("The detail array is smaller than the rectangle %d x %d", totalWidth, totalHeight);
    // An empty rectangle passes the check above, since 0 elements fit any array, and then leaves
    // the layer untouched.
    if (totalWidth > 0 && totalHeight > 0)
        database.SetLayer(xBase, yBase, totalWidth, totalHeight, layer, ArrayData<std::int32_t>(details));
}
void TerrainData_RemoveDetailPrototype(MonoObject* self, int index)
{
    Data(self).GetDetailDatabase().RemoveDetailPrototype(index);
}

// --- Trees ---

static_assert(sizeof(TreeInstance) == 36, "a script tree instance is the stored record byte for byte");

// Hands the whole tree list to the script as one block copy, which works because the managed
// struct has the layout of the stored record: 10 trees are 10 x 36 = 360 bytes. A new field on
// either side breaks this and the setter alike.
MonoArray* TerrainData_get_treeInstances(MonoObject* self)
{
    const dynamic_array<TreeInstance>& instances = Data(self).GetTreeDatabase().GetInstances();
    MonoClass* klass = EngineAssemblyClass("TreeInstance");
    // No managed struct means no element type, so null is returned; an asset without trees gives
    // an empty array.
    if (klass == nullptr)
        return nullptr;
    MonoArray* array = MONO(mono_array_new)(MONO(mono_domain_get)(), klass, std::uintptr_t(instances.size()));
    if (array != nullptr && !instances.empty())
        std::memcpy(ArrayData<TreeInstance>(array), instances.data(), instances.size() * sizeof(TreeInstance));
    return array;
}
void TerrainData_set_treeInstances(MonoObject* self, MonoArray* instances)
{
    // The database is fetched before the null test, so self is resolved first here as well.
    TreeDatabase& trees = Data(self).GetTreeDatabase();
    if (instances == nullptr)
        RaiseManagedNullReferenceWithMessage("(null)");
    const std::uint32_t count = ManagedArrayLength(instances);
    dynamic_array<TreeInstance>& stored = trees.GetInstances();
    // The database's own list is resized and overwritten in place, so the old trees are gone from
    // this point. An empty script array leaves the list empty.
    stored.resize(count);
    if (count > 0)
        std::memcpy(stored.data(), ArrayData<TreeInstance>(instances), std::size_t(count) * sizeof(TreeInstance));
    // Takes no argument because the list is already in the database; it must come after the copy
    // so that it works on the new trees.
    trees.SetTreeInstances();
}
MonoArray* TerrainData_get_treePrototypes(MonoObject* self)
{
    return TreePrototypesToScript(Data(self).GetTreeDatabase().GetTreePrototypes());
}
void TerrainData_set_treePrototypes(MonoObject* self, MonoArray* prototypes)
{
    TerrainData& data = Data(self);
    // Same order as for the detail prototypes: refuse null first, convert into a temporary list,
    // then hand the finished list over in one call.
    RaiseOnNullPrototype(prototypes);
    dynamic_array<TreePrototype> converted(kMemTempAlloc);
    TreePrototypesFromScript(prototypes, converted);
    data.GetTreeDatabase().SetTreePrototypes(converted);
}
void TerrainData_RemoveTreePrototype(MonoObject* self, int)
{
    Data(self);
    // The index is ignored and no prototype is removed; besides resolving self, the call only logs
    // this error.
    ErrorString("only implemented in editor");
}
void TerrainData_RecalculateTreePositions(MonoObject* self)
{
    // The same step TerrainData_Internal_SetHeights runs by itself; scripts need it after the
    // delayed variant, which leaves it out.
    Data(self).GetTreeDatabase().RecalculateTreePositions();
}
ManagedBool TerrainData_HasTreeInstances(MonoObject* self)
{
    return ToManagedBool(!Data(self).GetTreeDatabase().GetInstances().empty());
}
ManagedBool TerrainData_AddTree(MonoObject* self, const TreeInstance* tree)
{
    // The database's answer goes back to the script, so a caller can tell whether the tree was
    // taken.
    return ToManagedBool(Data(self).GetTreeDatabase().AddTree(*tree));
}
int TerrainData_INTERNAL_CALL_RemoveTrees(MonoObject* self, const Vector2f* position, float radius, int prototypeIndex)
{
    return Data(self).GetTreeDatabase().RemoveTrees(*position, radius, prototypeIndex);
}

// --- Painted layers ---

int TerrainData_get_alphamapLayers(MonoObject* self)
{
    // This count is also the third dimension of the alphamap arrays below, so a script needs it to
    // size the array it passes in.
    return Data(self).GetSplatDatabase().GetDepth();
}

// Reads a rectangle of layer weights into a new three-dimensional float array ordered height,
// width, layers: width 2, height 3 and 4 layers give 3 x 2 x 4, or 24 values. Negative numbers
// raise an exception, while a rectangle past the edge logs an error and returns null.
MonoArray* TerrainData_GetAlphamaps(MonoObject* self, int x, int y, int width, int height)
{
    SplatDatabase& splats = Data(self).GetSplatDatabase();
    if (x < 0 || y < 0 || width < 0 || height < 0)
        RaiseManagedArgumentException("Invalid argument for GetAlphaMaps");
    // A rectangle past the alphamaps gets the database's error and no array: its size is the
    // script's and could be anything.
    const int resolution = splats.GetAlphamapResolution();
    // Sums are taken in 64 bits so that a huge width cannot wrap around. With resolution 512, x =
    // 500 allows width 12 (exactly 512) and fails at 13. The one resolution bounds both axes.
    if (std::int64_t(x) + width > resolution || std::int64_t(y) + height > resolution)
    {
        // Called with a null buffer just to have the database report its own error for this
        // rectangle.
        splats.GetAlphamaps(x, y, width, height, nullptr);
        return nullptr;
    }
    const int layers = splats.GetDepth();
    MonoArray* array = NewManagedArray3D(MONO(mono_get_single_class)(), std::uint32_t(height), std::uint32_t(width),
                                         std::uint32_t(layers));
    // With no layers the third dimension is 0, so there is nothing to fill and the empty array is
    // returned as it is.
    if (array != nullptr && width > 0 && height > 0 && layers > 0)
        splats.GetAlphamaps(x, y, width, height, ArrayData<float>(array));
    return array;
}
void TerrainData_Internal_SetAlphamaps(MonoObject* self, int x, int y, int width, int height, MonoArray* map)
{
    SplatDatabase& splats = Data(self).GetSplatDatabase();
    if (map == nullptr)
        RaiseManagedNullReferenceWithMessage("(null)");
    // The depth comes from the database, not from the array: a 4 x 4 rectangle on an asset with 3
    // layers needs 48 floats. Adding a layer therefore makes arrays built for the old count too
    // short.
    if (CheckedElements(map, width, height, splats.GetDepth()) < 0)
        RaiseManagedArgumentException("The alphamap array is smaller than the rectangle %d x %d x %d", width, height,
                                      splats.GetDepth());
    splats.SetAlphamaps(x, y, width, height, ArrayData<float>(map));
}
int TerrainData_get_alphamapResolution(MonoObject* self)
{
    // Bound to get_alphamapWidth and get_alphamapHeight as well, as the alphamaps have one
    // resolution for both sides.
    return Data(self).GetSplatDatabase().GetAlphamapResolution();
}
void TerrainData_set_alphamapResolution(MonoObject* self, int resolution)
{
    Data(self).GetSplatDatabase().SetAlphamapResolution(resolution);
}
int TerrainData_get_baseMapResolution(MonoObject* self)
{
    return Data(self).GetSplatDatabase().GetBaseMapResolution();
}
void TerrainData_set_baseMapResolution(MonoObject* self, int resolution)
{
    Data(self).GetSplatDatabase().SetBaseMapResolution(resolution);
}
void TerrainData_RecalculateBasemapIfDirty(MonoObject* self)
{
    // Works together with TerrainData_SetBasemapDirty, through which a script can set or clear the
    // flag that this call depends on.
    Data(self).GetSplatDatabase().RecalculateBasemapIfDirty();
}
void TerrainData_SetBasemapDirty(MonoObject* self, ManagedBool dirty)
{
    Data(self).GetSplatDatabase().SetBasemapDirty(FromManagedBool(dirty));
}
MonoObject* TerrainData_GetAlphamapTexture(MonoObject* self, int index)
{
    // The database returns the texture object itself, so the wrapper is made from the object and
    // not from an instance ID as for the materials.
    return WrapperForObject(Data(self).GetSplatDatabase().GetAlphaTexture(index));
}
int TerrainData_get_alphamapTextureCount(MonoObject* self)
{
    // Tells a script how many textures it can ask TerrainData_GetAlphamapTexture for. This is a
    // count of textures and not of layers, which get_alphamapLayers gives.
    return Data(self).GetSplatDatabase().GetAlphaTextureCount();
}
MonoArray* TerrainData_get_splatPrototypes(MonoObject* self)
{
    return SplatPrototypesToScript(Data(self).GetSplatDatabase().GetSplatPrototypes());
}
void TerrainData_set_splatPrototypes(MonoObject* self, MonoArray* prototypes)
{
    TerrainData& data = Data(self);
    // As with the detail and tree prototypes, null is refused before the temporary list is made,
    // and the database changes only after the conversion is done.
    RaiseOnNullPrototype(prototypes);
    dynamic_array<SplatPrototype> converted(kMemTempAlloc);
    SplatPrototypesFromScript(prototypes, converted);
    data.GetSplatDatabase().SetSplatPrototypes(converted);
}
} // namespace

// Derives the script name and the function from one word: GetHeight gives
// "MorvoEngine.TerrainData::GetHeight" and TerrainData_GetHeight.
#define TD_CALL(CALL, name) CALL("MorvoEngine.TerrainData::" #name, TerrainData_##name)
// Entries written with CALL directly are second script names for an existing function, which the
// helper cannot express because it takes both halves from the same word. Changing one of those
// shared functions changes each property bound to it.
#define TERRAIN_DATA_CALLS(CALL)                                                                              \
    TD_CALL(CALL, Internal_Create)                                                                            \
    TD_CALL(CALL, HasUser)                                                                                    \
    TD_CALL(CALL, AddUser)                                                                                    \
    TD_CALL(CALL, RemoveUser)                                                                                 \
    TD_CALL(CALL, get_physicMaterial)                                                                         \
    TD_CALL(CALL, set_physicMaterial)                                                                         \
    TD_CALL(CALL, get_heightmapWidth)                                                                         \
    TD_CALL(CALL, get_heightmapHeight)                                                                        \
    CALL("MorvoEngine.TerrainData::get_heightmapResolution", TerrainData_get_heightmapWidth)                  \
    TD_CALL(CALL, set_heightmapResolution)                                                                    \
    TD_CALL(CALL, get_heightmapScale)                                                                         \
    TD_CALL(CALL, INTERNAL_get_size)                                                                          \
    TD_CALL(CALL, INTERNAL_set_size)                                                                          \
    TD_CALL(CALL, GetHeight)                                                                                  \
    TD_CALL(CALL, GetInterpolatedHeight)                                                                      \
    TD_CALL(CALL, GetHeights)                                                                                 \
    TD_CALL(CALL, Internal_SetHeights)                                                                        \
    TD_CALL(CALL, Internal_SetHeightsDelayLOD)                                                                \
    TD_CALL(CALL, GetSteepness)                                                                               \
    TD_CALL(CALL, GetInterpolatedNormal)                                                                      \
    TD_CALL(CALL, GetAdjustedSize)                                                                            \
    TD_CALL(CALL, get_wavingGrassStrength)                                                                    \
    TD_CALL(CALL, set_wavingGrassStrength)                                                                    \
    TD_CALL(CALL, get_wavingGrassAmount)                                                                      \
    TD_CALL(CALL, set_wavingGrassAmount)                                                                      \
    TD_CALL(CALL, get_wavingGrassSpeed)                                                                       \
    TD_CALL(CALL, set_wavingGrassSpeed)                                                                       \
    TD_CALL(CALL, INTERNAL_get_wavingGrassTint)                                                               \
    TD_CALL(CALL, INTERNAL_set_wavingGrassTint)                                                               \
    TD_CALL(CALL, SetDetailResolution)                                                                        \
    CALL("MorvoEngine.TerrainData::get_detailWidth", TerrainData_get_detailResolution)                        \
    CALL("MorvoEngine.TerrainData::get_detailHeight", TerrainData_get_detailResolution)                       \
    TD_CALL(CALL, get_detailResolution)                                                                       \
    TD_CALL(CALL, get_detailResolutionPerPatch)                                                               \
    TD_CALL(CALL, ResetDirtyDetails)                                                                          \
    TD_CALL(CALL, RefreshPrototypes)                                                                          \
    TD_CALL(CALL, get_detailPrototypes)                                                                       \
    TD_CALL(CALL, set_detailPrototypes)                                                                       \
    TD_CALL(CALL, GetSupportedLayers)                                                                         \
    TD_CALL(CALL, GetDetailLayer)                                                                             \
    TD_CALL(CALL, Internal_SetDetailLayer)                                                                    \
    TD_CALL(CALL, RemoveDetailPrototype)                                                                      \
    TD_CALL(CALL, get_treeInstances)                                                                          \
    TD_CALL(CALL, set_treeInstances)                                                                          \
    TD_CALL(CALL, get_treePrototypes)                                                                         \
    TD_CALL(CALL, set_treePrototypes)                                                                         \
    TD_CALL(CALL, RemoveTreePrototype)                                                                        \
    TD_CALL(CALL, RecalculateTreePositions)                                                                   \
    TD_CALL(CALL, HasTreeInstances)                                                                           \
    TD_CALL(CALL, AddTree)                                                                                    \
    TD_CALL(CALL, INTERNAL_CALL_RemoveTrees)                                                                  \
    TD_CALL(CALL, get_alphamapLayers)                                                                         \
    TD_CALL(CALL, GetAlphamaps)                                                                               \
    TD_CALL(CALL, Internal_SetAlphamaps)                                                                      \
    CALL("MorvoEngine.TerrainData::get_alphamapWidth", TerrainData_get_alphamapResolution)                    \
    CALL("MorvoEngine.TerrainData::get_alphamapHeight", TerrainData_get_alphamapResolution)                   \
    TD_CALL(CALL, get_alphamapResolution)                                                                     \
    TD_CALL(CALL, set_alphamapResolution)                                                                     \
    TD_CALL(CALL, get_baseMapResolution)                                                                      \
    TD_CALL(CALL, set_baseMapResolution)                                                                      \
    TD_CALL(CALL, RecalculateBasemapIfDirty)                                                                  \
    TD_CALL(CALL, SetBasemapDirty)                                                                            \
    TD_CALL(CALL, GetAlphamapTexture)                                                                         \
    TD_CALL(CALL, get_alphamapTextureCount)                                                                   \
    TD_CALL(CALL, get_splatPrototypes)                                                                        \
    TD_CALL(CALL, set_splatPrototypes)

namespace Bindings::Terrain
{
// As with the other tables, the name has to match the one TerrainBindings.cpp builds from the
// class name TerrainData.
MORVO_DEFINE_BINDING_TABLE(g_TerrainDataBindings, TERRAIN_DATA_CALLS)
} // namespace Bindings::Terrain
