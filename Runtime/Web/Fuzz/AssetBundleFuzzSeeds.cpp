/*
 * Builds starting inputs for the bundle fuzzer in the form RunAssetBundleFuzzInput takes: a mode
 * byte, then a web container. Layouts are written as serialized files, grouped into containers,
 * and each group is wrapped once for each of the three loading modes. Two more seeds use stream
 * versions 1 and 2, which makes 5 * 3 + 2 = 17.
 */
#include "Runtime/Objects/ClassRegistry.h"
#include "Runtime/Web/Fuzz/AssetBundleFuzz.h"
#include "Runtime/Web/Tests/AssetBundleFixtures.h"

namespace
{
// The callers pass 0, 1 or 2, which the fuzzer's remainder by 3 gives back unchanged.
std::vector<std::uint8_t> Seed(std::uint8_t mode, const WebBytes& bytes)
{
    std::vector<std::uint8_t> seed{mode};
    seed.insert(seed.end(), bytes.begin(), bytes.end());
    return seed;
}

WebBytes Container(const std::vector<std::pair<std::string, ByteArray>>& files, bool compressed,
                   std::uint32_t streamVersion)
{
    WebFixtureDescription description;
    description.compressed = compressed;
    description.streamVersion = streamVersion;
    description.dictionarySize = 1u << 12;
    for (const auto& [name, bytes] : files)
        description.files.push_back({name, WebBytes(bytes.begin(), bytes.end()), 0});
    return WriteWebContainer(description).container;
}
} // namespace

FuzzSeedList AssetBundleFuzzerSeeds()
{
    StartAssetBundleFuzzRuntime();
    BundleLayout lookups;
    // Two assets share the name "twin" but differ in class, so the name alone does not settle
    // which one a lookup gives.
    lookups.assets = {{"note", ClassID::TextAsset}, {"twin", ClassID::TextAsset}, {"twin", ClassID::Material},
                      {"bare", ClassID::TextAsset, false}};
    lookups.withGameObject = true;
    lookups.mainAsset = "note";
    BundleLayout afterPreloadData;
    afterPreloadData.assets = {{"note", ClassID::TextAsset}};
    afterPreloadData.preloadDataFirst = true;
    BundleLayout checked;
    checked.assets = {{"note", ClassID::TextAsset}};
    checked.classCompatibility = {{ClassID::TextAsset, 0x1111u}};
    checked.scriptCompatibility = {{"Mover", "Game", "Assembly-CSharp", 0x2222u}};
    BundleLayout withoutBundle;
    withoutBundle.withBundleObject = false;

    const ByteArray lookupFile = WriteBundleFile(lookups).bytes;
    const std::vector<std::vector<std::pair<std::string, ByteArray>>> bundles = {
        {{"CAB-lookups", lookupFile}},
        {{"CAB-lookups", lookupFile}, {"second", WriteBundleFile(afterPreloadData).bytes}},
        {{"CAB-preload", WriteBundleFile(afterPreloadData).bytes}},
        {{"CAB-checked", WriteBundleFile(checked).bytes}},
        {{"CAB-empty", WriteBundleFile(withoutBundle).bytes}},
    };
    FuzzSeedList seeds;
    for (const auto& files : bundles)
    {
        seeds.push_back(Seed(0, Container(files, false, 3)));
        seeds.push_back(Seed(1, Container(files, false, 3)));
        // Only mode 2 seeds are compressed, so among the seeds LZMA data reaches the loader
        // without the compatibility checks.
        seeds.push_back(Seed(2, Container(files, true, 3)));
    }
    seeds.push_back(Seed(0, Container(bundles[0], false, 1)));
    seeds.push_back(Seed(2, Container(bundles[1], true, 2)));
    return seeds;
}
