#include "Runtime/Terrain/Tests/TerrainTestSupport.h"

#include "Runtime/Serialization/MathTransfer.h"
#include "Runtime/Serialization/ObjectCopy.h"
#include "Runtime/Serialization/RemapPPtrTransfer.h"
#include "Runtime/Serialization/TestWriter/TestWriter.h"
#include "Runtime/Serialization/TypeTree.h"

#include <cstring>
#include <functional>
#include <string>

namespace
{
// A splat layer stored without tileOffset (or, without kStoreSize, without tileSize).
template <bool kStoreSize>
struct OldSplat
{
    PPtr<Texture2D> texture;
    PPtr<Texture2D> normalMap;
    // Differs from both defaults, a size of (15, 15) and an offset of (0, 0), so a check can tell
    // a stored value from a default.
    Vector2f tile = Vector2f(7.0f, 8.0f);
    // The same type name as the present record, so the two layouts differ by their fields and not
    // by their type.
    static const char* GetTypeString() { return "SplatPrototype"; }
    template <typename T>
    void Transfer(T& transfer)
    {
        transfer.Transfer(texture, "texture");
        transfer.Transfer(normalMap, "normalMap");
        // One value is written under one of two names. The other name is absent from the type
        // tree, which is how the reader meets a missing field.
        transfer.Transfer(tile, kStoreSize ? "tileSize" : "tileOffset");
    }
};

// A detail prototype of a chosen version; version 1 had no say over usePrototypeMesh.
struct OldDetailPrototype
{
    PPtr<GameObject> prototype;
    PPtr<Texture2D> prototypeTexture;
    // In the order of the names in Transfer: the widths are 1 and 2, the heights 1 and 2,
    // noiseSpread is 10 and bendFactor 1.
    float values[6] = {1, 2, 1, 2, 10, 1};
    std::int32_t renderMode = 2;
    // Neither 0 nor 1, so a flag kept as stored can be told from one worked out by the reader.
    std::int32_t usePrototypeMesh = 7;
    int version = 1;
    static const char* GetTypeString() { return "DetailPrototype"; }
    template <typename T>
    void Transfer(T& transfer)
    {
        // The version is chosen at run time, so one struct can write the same fields as version 1
        // or version 2.
        transfer.DeclareVersion(version);
        transfer.Transfer(prototype, "prototype");
        transfer.Transfer(prototypeTexture, "prototypeTexture");
        const char* names[] = {"minWidth", "maxWidth", "minHeight", "maxHeight", "noiseSpread", "bendFactor"};
        for (int i = 0; i < 6; ++i)
            transfer.Transfer(values[i], names[i]);
        transfer.Transfer(renderMode, "renderMode");
        transfer.Transfer(usePrototypeMesh, "usePrototypeMesh");
    }
};

// Turns the engine's array into a standard vector, which the tests can compare, slice and insert
// into.
std::vector<std::uint8_t> Bytes(const ByteArray& bytes)
{
    return std::vector<std::uint8_t>(bytes.begin(), bytes.end());
}

ByteArray ToByteArray(const std::vector<std::uint8_t>& bytes)
{
    ByteArray out;
    for (std::uint8_t b : bytes)
        out.push_back(b);
    return out;
}

// A terrain asset with something in every record: two layers, one alphamap reference, a 33 x 33
// height field (an odd sample count), a detail patch with three layers, two detail prototypes and
// two trees.
void FillTerrain(TerrainData& data)
{
    data.SetName("Hills");
    SplatDatabase& splats = data.GetSplatDatabase();
    dynamic_array<SplatPrototype> layers;
    layers.resize(2);
    // The reference numbers in this function are distinct, so the reference walk can be checked by
    // value and order. They are plain ids with no objects made for them.
    layers[0].texture = PPtr<Texture2D>(1001);
    layers[0].normalMap = PPtr<Texture2D>(1003);
    layers[1].texture = PPtr<Texture2D>(1005);
    // This layer gets no normal map, which shows up as a 0 in the reference walk.
    layers[1].tileSize = Vector2f(3.0f, 4.0f);
    layers[1].tileOffset = Vector2f(0.5f, -1.5f);
    // The stored fields only: no textures are made here.
    StoredSplatDatabase stored;
    stored.m_Splats = layers;
    stored.m_AlphaTextures.push_back(PPtr<Texture2D>(1007));
    // Writing the stored record and reading it into the live database replaces the layers and
    // alphamap references without going through calls that would build textures.
    ReadValue<false>(splats, WriteValue(stored));

    Heightmap& heightmap = data.GetHeightmap();
    heightmap.SetResolution(33);
    heightmap.SetSize(Vector3f(64.0f, 100.0f, 64.0f));
    std::vector<float> ramp(33 * 33);
    // Heights run from 0 to 36/40 = 0.9. A period of 37 against rows of 33 samples makes
    // neighbouring rows differ, so shifted or swapped rows would change the bytes.
    for (int i = 0; i < 33 * 33; ++i)
        ramp[std::size_t(i)] = float(i % 37) / 40.0f;
    heightmap.SetHeights(0, 0, 33, 33, ramp.data(), false);
    heightmap.SetDefaultPhysicMaterial(PPtr<PhysicMaterial>(1009));

    DetailDatabase& details = data.GetDetailDatabase();
    DetailPatch patch;
    patch.bounds = AABB(Vector3f(1.0f, 2.0f, 3.0f), Vector3f(4.0f, 5.0f, 6.0f));
    // Three and five one-byte elements: neither length is a multiple of 4, so both arrays need
    // alignment bytes when written.
    patch.layerIndices = {0, 1, 2};
    patch.numberOfObjects = {5, 6, 7, 8, 9};
    details.GetPatches().push_back(patch);
    DetailPrototype grass;
    grass.prototypeTexture = PPtr<Texture2D>(1011);
    grass.minWidth = 0.25f;
    // The two prototypes cover both cases: grass has a texture and no mesh, rocks have a prefab
    // and the mesh flag set.
    grass.usePrototypeMesh = 0;
    DetailPrototype rocks;
    rocks.prototype = PPtr<GameObject>(1013);
    rocks.renderMode = 0;
    rocks.usePrototypeMesh = 1;
    details.GetDetailPrototypes().push_back(grass);
    details.GetDetailPrototypes().push_back(rocks);
    // A patch count of 1 agrees with the single patch pushed above.
    details.SetPatchCountAndSamples(1, 16);
    details.GetRandomRotations().push_back(Vector3f(0.1f, 0.2f, 0.3f));
    details.SetWavingGrass(ColorRGBA(0.1f, 0.2f, 0.3f, 0.4f), 0.6f, 0.7f, 0.8f);
    details.GetPreloadTextureAtlasData().push_back(PPtr<Texture2D>(1015));

    TreeDatabase& trees = data.GetTreeDatabase();
    TreeInstance tree;
    tree.position = Vector3f(0.25f, 0.0f, 0.75f);
    tree.widthScale = 1.5f;
    tree.heightScale = 2.5f;
    tree.color = ColorRGBA8(10, 20, 30, 40);
    tree.lightmapColor = ColorRGBA8(50, 60, 70, 80);
    tree.index = 1;
    trees.GetInstances().push_back(tree);
    // push_back copied the first tree, so the same variable can be changed and pushed again. The
    // two trees differ just in their index, 1 and then 0, both within the two prototypes added
    // below.
    tree.index = 0;
    trees.GetInstances().push_back(tree);
    TreePrototype oak;
    oak.prefab = PPtr<GameObject>(1017);
    oak.bendFactor = 0.3f;
    trees.GetTreePrototypes().push_back(oak);
    // A default prototype adds an empty prefab reference, another 0 in the reference walk.
    trees.GetTreePrototypes().push_back(TreePrototype());
}

// Writes with flags 0, the same value that TreeOf and the plain reads pass, so bytes, tree and
// reader agree on the layout.
ByteArray WriteObject(Object& object)
{
    ByteArray bytes;
    WriteObjectToMemory(bytes, object, 0);
    return bytes;
}

TypeTree TreeOf(Object& object)
{
    TypeTree tree;
    GenerateTypeTree(object, tree, 0);
    return tree;
}

// Follows a path of child names separated by slashes and returns null as soon as one part is not
// found. The result points into the given tree, which has to outlive it.
const TypeTree* FindChild(const TypeTree& node, const std::string& path)
{
    const TypeTree* current = &node;
    std::size_t start = 0;
    // For "m_Heightmap/m_Scale" the first part ends at 11 and the next starts at 12. That one ends
    // at the path's size, 19, so start becomes 20 and the loop stops.
    while (start <= path.size())
    {
        const std::size_t end = std::min(path.find('/', start), path.size());
        const std::string name = path.substr(start, end - start);
        const TypeTree* next = nullptr;
        // The search does not stop at the first match, so among children of the same name the last
        // one is taken.
        for (const TypeTree& child : current->m_Children)
            if (child.m_Name == name)
                next = &child;
        if (next == nullptr)
            return nullptr;
        current = next;
        start = end + 1;
    }
    return current;
}

// Records each reference the walk visits together with its meta flags. It returns the id
// unchanged, so the walk leaves the asset as it was.
class CollectingFunctor final : public GenerateIDFunctor
{
public:
    std::int32_t GenerateInstanceID(std::int32_t instanceID, std::uint32_t metaFlags) override
    {
        visited.emplace_back(instanceID, metaFlags);
        return instanceID;
    }
    std::vector<std::pair<std::int32_t, std::uint32_t>> visited;
};

// Adds nothing to TerrainTest. It gives these tests a suite name of their own.
class TerrainLayoutTest : public TerrainTest
{
};
} // namespace

TEST_F(TerrainLayoutTest, EveryTransferKindRoundTripsTheWholeAsset)
{
    TerrainData* source = MakeTerrainData();
    FillTerrain(*source);
    const ByteArray native = WriteObject(*source);
    const TypeTree tree = TreeOf(*source);
    ByteArray swapped = native;
    // Swapping works in place and needs the type tree to know the width of each value. The
    // comparison after it makes sure that the swapped rows below really read different bytes.
    ASSERT_TRUE(SwapByteOrderByTypeTree(swapped, tree));
    ASSERT_NE(Bytes(swapped), Bytes(native));

    // The readers capture the byte arrays and the tree by reference, so those have to stay alive
    // and unchanged while the loop runs.
    const std::vector<std::pair<const char*, std::function<ReadResult(TerrainData&)>>> kinds = {
        {"plain read", [&](TerrainData& t) {
             // This reader returns no result, so the row makes one up. For the plain read the
             // proof is the comparison of rewritten bytes.
             ReadObjectFromMemory(t, native, 0);
             return ReadResult{native.size(), false};
         }},
        {"plain read, swapped", [&](TerrainData& t) { return ReadObjectByteSwapped(t, swapped); }},
        {"type-tree read", [&](TerrainData& t) { return SafeReadObject(t, native, tree); }},
        {"type-tree read, swapped",
         [&](TerrainData& t) { return SafeReadObject(t, swapped, tree, TransferOptions::ByteSwapped); }},
    };
    for (const auto& [name, read] : kinds)
    {
        SCOPED_TRACE(name);
        TerrainData* copy = MakeTerrainData();
        const ReadResult result = read(*copy);
        EXPECT_FALSE(result.failed);
        // Swapping keeps the length, so the native size is the right end position for all four
        // rows.
        EXPECT_EQ(result.position, native.size());
        // Writing the copy again compares every stored field at once, including those without a
        // getter check below.
        EXPECT_EQ(Bytes(WriteObject(*copy)), Bytes(native));
        EXPECT_STREQ(copy->GetName(), "Hills");
        EXPECT_EQ(copy->GetHeightmap().GetSamplesX(), 33);
        EXPECT_EQ(copy->GetTreeDatabase().GetInstances().size(), 2u);
        EXPECT_EQ(copy->GetDetailDatabase().GetDetailPrototypes()[1].usePrototypeMesh, 1);
        EXPECT_EQ(copy->GetSplatDatabase().GetSplatPrototypes()[1].tileOffset.y, -1.5f);
    }

    // The reference walk: splat textures and normal maps, alphamaps; detail prototypes, tree
    // prefabs, atlas; the physic material - each group under meta flag 1.
    CollectingFunctor functor;
    // The walk uses the same transfer code as reading and writing, with the functor called for
    // references.
    RemapPPtrTransfer remap(0, true);
    remap.SetGenerateIDFunctor(&functor);
    source->VirtualRedirectTransfer(remap);
    std::vector<std::int32_t> ids;
    for (const auto& [id, flags] : functor.visited)
    {
        ids.push_back(id);
        EXPECT_NE(flags & 1u, 0u) << id;
    }
    // In order: 1001 and 1003 are the first layer, 1005 and 0 the second, 1007 the alphamap. Then
    // 0 and 1011 are grass, 1013 and 0 the rocks, 1017 and 0 the tree prototypes, 1015 the atlas
    // and 1009 the physic material. Empty references are visited too, as 0.
    EXPECT_EQ(ids, (std::vector<std::int32_t>{1001, 1003, 1005, 0, 1007, 0, 1011, 1013, 0, 1017, 0, 1015, 1009}));
}

TEST_F(TerrainLayoutTest, TypeTreeNamesTheStoredFields)
{
    TerrainData* source = MakeTerrainData();
    FillTerrain(*source);
    const TypeTree tree = TreeOf(*source);
    struct Row
    {
        const char* path;
        const char* type;
    };
    // Elements of an array are found under "Array/data". Tree instances and tree prototypes are
    // stored inside the detail database's record, although the code reaches them through the tree
    // database.
    const Row rows[] = {
        {"m_SplatDatabase", "SplatDatabase"},
        {"m_SplatDatabase/m_Splats/Array/data/texture", "PPtr<Texture2D>"},
        {"m_SplatDatabase/m_Splats/Array/data/tileSize", "Vector2f"},
        {"m_SplatDatabase/m_AlphaTextures/Array/data", "PPtr<Texture2D>"},
        {"m_DetailDatabase/m_Patches/Array/data/bounds", "AABB"},
        {"m_DetailDatabase/m_Patches/Array/data/layerIndices", "vector"},
        {"m_DetailDatabase/m_DetailPrototypes/Array/data", "DetailPrototype"},
        {"m_DetailDatabase/m_DetailPrototypes/Array/data/prototype", "PPtr<GameObject>"},
        {"m_DetailDatabase/m_DetailPrototypes/Array/data/healthyColor", "ColorRGBA"},
        {"m_DetailDatabase/WavingGrassTint", "ColorRGBA"},
        {"m_DetailDatabase/m_TreeInstances/Array/data/color/rgba", "unsigned int"},
        {"m_DetailDatabase/m_TreePrototypes/Array/data/prefab", "PPtr<GameObject>"},
        {"m_Heightmap/m_Heights/Array/data", "SInt16"},
        {"m_Heightmap/m_DefaultPhysicMaterial", "PPtr<PhysicMaterial>"},
        {"m_Heightmap/m_Scale", "Vector3f"},
    };
    for (const Row& row : rows)
    {
        const TypeTree* node = FindChild(tree, row.path);
        // Stops on a missing path, since the next line dereferences the node.
        ASSERT_NE(node, nullptr) << row.path;
        EXPECT_EQ(node->m_Type, row.type) << row.path;
    }
    // Version 2 is what separates present detail prototypes from version 1 data, whose mesh flag
    // the reader works out itself.
    EXPECT_EQ(FindChild(tree, "m_DetailDatabase/m_DetailPrototypes/Array/data")->m_Version, 2);
    EXPECT_EQ(FindChild(tree, "m_DetailDatabase/m_TreeInstances/Array/data/color")->m_Version, 2);
    // Heights are two bytes each, so an odd number of them ends off a four-byte boundary and the
    // field has to ask for alignment.
    EXPECT_NE(FindChild(tree, "m_Heightmap/m_Heights")->m_MetaFlag & TransferMetaFlags::AlignAfterField, 0u);
    EXPECT_NE(FindChild(tree, "m_Heightmap")->m_MetaFlag & 1u, 0u);
    // Stored sizes of the fixed records.
    EXPECT_EQ(MinimumStoredSize<TreeInstance>(), 32u);
    EXPECT_EQ(MinimumStoredSize<TreePrototype>(), 12u);
    EXPECT_EQ(MinimumStoredSize<DetailPrototype>(), 84u);
}

TEST_F(TerrainLayoutTest, HandWrittenBytesOfATreeAndADetailPatch)
{
    TreeInstance tree;
    tree.position = Vector3f(1.0f, 2.0f, 3.0f);
    tree.widthScale = 0.5f;
    tree.heightScale = 2.0f;
    tree.color = ColorRGBA8(1, 2, 3, 4);
    tree.lightmapColor = ColorRGBA8(5, 6, 7, 8);
    tree.index = 7;
    // The 32 bytes are 12 for the position, 8 for the two scales, 8 for the two colours and 4 for
    // the index. Numbers are little-endian, so 1.0f is 00 00 80 3f, while each colour keeps its
    // bytes in the order given.
    const std::uint8_t treeBytes[] = {0x00, 0x00, 0x80, 0x3f, 0x00, 0x00, 0x00, 0x40, 0x00, 0x00, 0x40,
                                      0x40, 0x00, 0x00, 0x00, 0x3f, 0x00, 0x00, 0x00, 0x40, 0x01, 0x02,
                                      0x03, 0x04, 0x05, 0x06, 0x07, 0x08, 0x07, 0x00, 0x00, 0x00};
    EXPECT_EQ(Bytes(WriteValue(tree)), std::vector<std::uint8_t>(std::begin(treeBytes), std::end(treeBytes)));

    // Three layer bytes take one alignment byte; one object count byte takes three.
    DetailPatch patch;
    patch.bounds = AABB(Vector3f(0.0f, 0.0f, 0.0f), Vector3f(1.0f, 1.0f, 1.0f));
    patch.layerIndices = {0xaa, 0xbb, 0xcc};
    patch.numberOfObjects = {0x05};
    const ByteArray bytes = WriteValue(patch);
    // The bounds take 24 bytes. Each array then has a 4-byte count and 4 bytes of elements with
    // padding, which makes 40 in all.
    ASSERT_EQ(bytes.size(), 24u + 4 + 4 + 4 + 4);
    const std::uint8_t tail[] = {0x03, 0x00, 0x00, 0x00, 0xaa, 0xbb, 0xcc, 0x00,
                                 0x01, 0x00, 0x00, 0x00, 0x05, 0x00, 0x00, 0x00};
    // The comparison starts after the bounds, at the count of the layer array.
    EXPECT_EQ(0, std::memcmp(bytes.data() + 24, tail, sizeof(tail)));
    DetailPatch read;
    // The reader has to step over the same padding, or the second array's count would be read from
    // the wrong place.
    EXPECT_FALSE(ReadValue<false>(read, bytes).failed);
    EXPECT_EQ(read.layerIndices.size(), 3u);
    EXPECT_EQ(read.numberOfObjects[0], 0x05);
}

TEST_F(TerrainLayoutTest, AnOddSampleCountIsFollowedByTwoAlignmentBytes)
{
    TerrainData* source = MakeTerrainData();
    Heightmap& heightmap = source->GetHeightmap();
    heightmap.SetResolution(33);
    std::vector<float> values(33 * 33, 0.5f);
    heightmap.SetHeights(0, 0, 33, 33, values.data(), false);
    const ByteArray bytes = WriteValue(heightmap);
    // A 4-byte count and 1089 samples of 2 bytes end at 2182, which is 2 past a multiple of 4. The
    // next field therefore starts at 2184.
    const std::size_t samplesEnd = 4 + 33 * 33 * 2;
    EXPECT_EQ(bytes[samplesEnd], 0);
    EXPECT_EQ(bytes[samplesEnd + 1], 0);
    std::int32_t errorCount = 0;
    // The next field is the array of patch errors, with one entry for each patch. Finding its
    // count right here shows that there are exactly two padding bytes.
    std::memcpy(&errorCount, bytes.data() + samplesEnd + 2, 4);
    EXPECT_EQ(errorCount, heightmap.GetTotalPatchCount());

    TerrainData* copy = MakeTerrainData();
    EXPECT_FALSE(ReadValue<false>(copy->GetHeightmap(), bytes).failed);
    // The padding must not be taken for another sample.
    EXPECT_EQ(copy->GetHeightmap().GetRawHeights().size(), 33u * 33u);
    EXPECT_FLOAT_EQ(copy->GetHeightmap().GetHeight(32, 32), 0.5f * 1.0f * 16383.0f / 16383.0f);
}

TEST_F(TerrainLayoutTest, HeightsReadFromAResourceImageAreCopiedIntoTheHeightField)
{
    TerrainData* source = MakeTerrainData();
    Heightmap& heightmap = source->GetHeightmap();
    heightmap.SetResolution(33);
    std::vector<float> values(33 * 33);
    for (std::size_t i = 0; i < values.size(); ++i)
        values[i] = float(i % 100) / 100.0f;
    heightmap.SetHeights(0, 0, 33, 33, values.data(), false);
    const ByteArray plain = WriteValue(heightmap);

    // The same record with the samples in an image: count and offset in place of the elements.
    const std::size_t sampleBytes = heightmap.GetRawHeights().size() * 2;
    const std::vector<std::uint8_t> plainBytes = Bytes(plain);
    // Filler ahead of the samples makes their offset 16 instead of 0. A reader that ignored the
    // offset would pick up 0xee bytes as heights.
    std::vector<std::uint8_t> image(16, 0xee);
    // Skips the 4-byte count, which stays in the stream, and copies the samples without their
    // padding.
    image.insert(image.end(), plainBytes.begin() + 4, plainBytes.begin() + 4 + std::ptrdiff_t(sampleBytes));
    std::vector<std::uint8_t> streamBytes(plainBytes.begin(), plainBytes.begin() + 4);
    const std::int32_t offset = 16;
    streamBytes.insert(streamBytes.end(), reinterpret_cast<const std::uint8_t*>(&offset),
                       reinterpret_cast<const std::uint8_t*>(&offset) + 4);
    // The rest of the record starts after the padded samples: 2178 bytes round up to 2180, so it
    // is taken from byte 2184 on. Count and offset together are 8 bytes and need no padding of
    // their own.
    streamBytes.insert(streamBytes.end(), plainBytes.begin() + 4 + std::ptrdiff_t((sampleBytes + 3) / 4 * 4),
                       plainBytes.end());
    const ByteArray stream = ToByteArray(streamBytes);

    ResourceImage resource;
    resource.data = image.data();
    resource.size = image.size();
    TerrainData* copy = MakeTerrainData();
    {
        MemoryStreamReader reader(stream);
        StreamedBinaryRead<false> transfer;
        transfer.GetCachedReader().Attach(&reader, 0, stream.size());
        transfer.SetResourceImages(&resource, 1);
        // The image has to be chosen before the transfer. From then on, an array in the stream is
        // expected as a count and an offset.
        ASSERT_TRUE(transfer.UseResourceImage(0));
        transfer.Transfer(copy->GetHeightmap(), "Base");
        EXPECT_FALSE(transfer.GetCachedReader().HasFailed());
        // Ending exactly at the stream's size shows that the fields after the samples were read
        // from the right place.
        EXPECT_EQ(transfer.GetCachedReader().End(), stream.size());
    }
    std::fill(image.begin(), image.end(), 0); // the image goes away; the height field keeps its copy
    EXPECT_TRUE(copy->GetHeightmap().GetRawHeights().owns_data());
    // Written again, the samples are back inline, so the bytes equal those of the ordinary record.
    EXPECT_EQ(Bytes(WriteValue(copy->GetHeightmap())), plainBytes);
}

namespace
{
// Reads a record whose first array a writer put into a resource image: the record's bytes with that
// array written empty (its count at countOffset) get the count and the image offset in its place,
// and the elements go into an image after 16 bytes of something else. The image is wiped after
// the read, as it goes away once loading ends.
template <typename Record, typename Element>
void ReadWithFirstArrayInImage(Record& record, const ByteArray& emptyArrayBytes, std::size_t countOffset,
                               const std::vector<Element>& elements)
{
    std::vector<std::uint8_t> image(16, 0xee);
    // Elements go into the image as they lie in memory, so this helper suits element types whose
    // memory layout equals their stored layout.
    const auto* raw = reinterpret_cast<const std::uint8_t*>(elements.data());
    image.insert(image.end(), raw, raw + elements.size() * sizeof(Element));
    std::vector<std::uint8_t> streamBytes = Bytes(emptyArrayBytes);
    std::int32_t countAndOffset[2] = {std::int32_t(elements.size()), 16};
    // Makes sure that countOffset really points at the count of an empty array before those bytes
    // are replaced.
    ASSERT_EQ(std::memcmp(streamBytes.data() + countOffset, "\0\0\0\0", 4), 0);
    // Four bytes go out and eight come in. For two elements that is the count 2 followed by the
    // offset 16, and the rest of the record moves back by four bytes.
    streamBytes.erase(streamBytes.begin() + std::ptrdiff_t(countOffset), streamBytes.begin() + std::ptrdiff_t(countOffset) + 4);
    streamBytes.insert(streamBytes.begin() + std::ptrdiff_t(countOffset), reinterpret_cast<std::uint8_t*>(countAndOffset),
                       reinterpret_cast<std::uint8_t*>(countAndOffset) + 8);
    const ByteArray stream = ToByteArray(streamBytes);
    ResourceImage resource;
    resource.data = image.data();
    resource.size = image.size();
    MemoryStreamReader reader(stream);
    StreamedBinaryRead<false> transfer;
    transfer.GetCachedReader().Attach(&reader, 0, stream.size());
    transfer.SetResourceImages(&resource, 1);
    // A failed assertion leaves just this helper, not the calling test. The record is then unread,
    // and the caller's own checks report it.
    ASSERT_TRUE(transfer.UseResourceImage(0));
    transfer.Transfer(record, "Base");
    EXPECT_FALSE(transfer.GetCachedReader().HasFailed());
    EXPECT_EQ(transfer.GetCachedReader().End(), stream.size());
    std::fill(image.begin(), image.end(), 0);
}
} // namespace

TEST_F(TerrainLayoutTest, RecordArraysReadFromAResourceImageAreKeptAsTheRecordsOwnCopies)
{
    {
        SCOPED_TRACE("splat layers");
        std::vector<SplatPrototype> layers(2);
        layers[0].texture = PPtr<Texture2D>(0);
        layers[0].tileSize = Vector2f(3.0f, 4.0f);
        layers[1].tileOffset = Vector2f(0.5f, -1.5f);
        StoredSplatDatabase stored;
        // This field is stored apart from the layer array, so reading 32 back shows that the
        // reader found its place again in the stream.
        stored.m_AlphamapResolution = 32;
        TerrainData* terrain = MakeTerrainData();
        SplatDatabase& splats = terrain->GetSplatDatabase();
        // The layer array is the first thing in the record, so its count is at offset 0.
        ReadWithFirstArrayInImage(splats, WriteValue(stored), 0, layers);
        ASSERT_EQ(splats.GetSplatPrototypes().size(), 2u);
        EXPECT_TRUE(splats.GetSplatPrototypes().owns_data());
        EXPECT_EQ(splats.GetSplatPrototypes()[0].tileSize.y, 4.0f);
        EXPECT_EQ(splats.GetSplatPrototypes()[1].tileOffset.y, -1.5f);
        EXPECT_EQ(splats.GetAlphamapResolution(), 32);
    }
    {
        SCOPED_TRACE("detail patch layers");
        DetailPatch stored;
        stored.bounds = AABB(Vector3f(1.0f, 2.0f, 3.0f), Vector3f(4.0f, 5.0f, 6.0f));
        // These counts follow the moved array and have to survive the change of its form.
        stored.numberOfObjects = {7, 8};
        const std::vector<std::uint8_t> layers = {4, 5, 6};
        DetailPatch patch;
        // The layer count comes right after the 24 bytes of the bounds.
        ReadWithFirstArrayInImage(patch, WriteValue(stored), 24, layers);
        EXPECT_TRUE(patch.layerIndices.owns_data());
        EXPECT_EQ(std::vector<std::uint8_t>(patch.layerIndices.begin(), patch.layerIndices.end()), layers);
        // With the same layers set directly, the expected record should be written to the same
        // bytes as the one read through the image.
        stored.layerIndices = {4, 5, 6};
        EXPECT_EQ(Bytes(WriteValue(patch)), Bytes(WriteValue(stored)));
    }
}

TEST_F(TerrainLayoutTest, FieldsMissingFromOldDataKeepTheirDefaults)
{
    // Takes an empty array just for its element type, fills it with two old records and reads them
    // as present ones. The tree built from the old type tells the reader which names are there.
    const auto check = [](auto stored, bool storeSize) {
        SCOPED_TRACE(storeSize ? "without tileOffset" : "without tileSize");
        stored.resize(2);
        const ByteArray bytes = WriteValue(stored);
        dynamic_array<SplatPrototype> read;
        EXPECT_FALSE(SafeReadValue(read, bytes, BuildTypeTree(stored)).failed);
        ASSERT_EQ(read.size(), 2u);
        // A field that was stored arrives as (7, 8). The missing one keeps its default: (0, 0) for
        // the offset or (15, 15) for the size.
        const Vector2f expectedSize = storeSize ? Vector2f(7.0f, 8.0f) : Vector2f(15.0f, 15.0f);
        const Vector2f expectedOffset = storeSize ? Vector2f(0.0f, 0.0f) : Vector2f(7.0f, 8.0f);
        // The second element is checked, so the reader must also have stepped over the first one
        // by its old, smaller size.
        EXPECT_EQ(read[1].tileSize, expectedSize);
        EXPECT_EQ(read[1].tileOffset, expectedOffset);
    };
    check(dynamic_array<OldSplat<true>>(), true);
    check(dynamic_array<OldSplat<false>>(), false);
}

TEST_F(TerrainLayoutTest, AVersionOneDetailPrototypeTakesItsMeshFlagFromThePrefab)
{
    GameObject* prefab = MakeUser("Bush");
    struct Row
    {
        const char* name;
        int version;
        bool withPrefab;
        int expected;
    };
    // Every row stores a flag of 7. Version 1 ignores it and asks whether the prefab exists,
    // giving 0 or 1, while version 2 keeps 7 even with a live prefab.
    const Row rows[] = {
        {"version 1, no prefab", 1, false, 0},
        {"version 1, live prefab", 1, true, 1},
        {"version 2 keeps the stored flag", 2, true, 7},
    };
    for (const Row& row : rows)
    {
        SCOPED_TRACE(row.name);
        OldDetailPrototype stored;
        stored.version = row.version;
        if (row.withPrefab)
            stored.prototype = prefab;
        const ByteArray bytes = WriteValue(stored);
        DetailPrototype read;
        EXPECT_FALSE(SafeReadValue(read, bytes, BuildTypeTree(stored)).failed);
        EXPECT_EQ(read.usePrototypeMesh, row.expected);
        // An ordinary stored field comes through in both versions. The colour below was not
        // written by the old record, so it keeps the default of a new prototype.
        EXPECT_EQ(read.noiseSpread, 10.0f);
        EXPECT_EQ(read.healthyColor, DetailPrototype().healthyColor);
    }
}

TEST_F(TerrainLayoutTest, TreeRecordsRestoreTheTreeDatabaseOfTheAssetReadInto)
{
    TerrainData* source = MakeTerrainData();
    FillTerrain(*source);
    TerrainData* other = MakeTerrainData();
    // One read of the whole asset has to fill the tree database too, although its records are
    // stored within the detail database.
    ReadObjectFromMemory(*other, WriteObject(*source), 0);
    const dynamic_array<TreeInstance>& trees = other->GetTreeDatabase().GetInstances();
    ASSERT_EQ(trees.size(), 2u);
    EXPECT_EQ(trees[0].index, 1);
    EXPECT_EQ(trees[0].color, ColorRGBA8(10, 20, 30, 40));
    EXPECT_EQ(trees[1].position, Vector3f(0.25f, 0.0f, 0.75f));
    ASSERT_EQ(other->GetTreeDatabase().GetTreePrototypes().size(), 2u);
    EXPECT_EQ(other->GetTreeDatabase().GetTreePrototypes()[0].prefab.GetInstanceID(), 1017);
    // The trees were read into the second asset's own database, which still names that asset as
    // its owner. The source keeps its two trees.
    EXPECT_EQ(&other->GetTreeDatabase().GetOwner(), other);
    EXPECT_EQ(source->GetTreeDatabase().GetInstances().size(), 2u);
}
