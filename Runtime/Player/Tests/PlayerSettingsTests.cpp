/*
 * Checks the player settings object: its defaults, its stored layout, reading in both byte orders
 * and from an older layout, and the behaviour hung on its fields. FillNonDefaults and
 * ExpectNonDefaults are a pair, one setting the values that the other looks for after a round
 * trip. The cursor tests go through hooks that record into globals, and the preference test needs
 * the object in its manager slot, because the store finds the company and product names there.
 */
#include "Platform/Windows/PlayerPrefsStore.h"
#include "Runtime/Player/PlayerSettings.h"
#include "Runtime/Player/Tests/ProjectSettingsTestSupport.h"
#include "Runtime/Serialization/MathTransfer.h"
#include "Runtime/Serialization/ObjectCopy.h"
#include "Runtime/Serialization/RemapPPtrTransfer.h"

#include <filesystem>
#include <string>
#include <vector>

namespace
{
using PlayerSettingsTest = ProjectSettingsTest;

// Many of these values differ from the defaults checked in DefaultsFollowTheTable, so a field that
// a reader skips shows up as its default. A value changed here must be changed in
// ExpectNonDefaults too.
void FillNonDefaults(PlayerSettings& settings)
{
    settings.AndroidProfiler = true;
    settings.defaultScreenOrientation = 1;
    // 3 passes through the target resolution remapping unchanged. With 1 or 2 here the round trip
    // would give back 6 or 0, and ExpectNonDefaults would fail.
    settings.targetResolution = 3;
    settings.accelerometerFrequency = 30;
    settings.companyName = "Acme";
    settings.productName = "Rocket Sled";
    // Two different numbers, so that exchanged coordinates are noticed.
    settings.cursorHotspot = Vector2f(3.0f, 5.0f);
    settings.defaultScreenWidth = 1280;
    settings.defaultScreenHeight = 720;
    settings.defaultScreenWidthWeb = 800;
    settings.m_RenderingPath = 2;
    settings.m_ActiveColorSpace = 1;
    settings.m_UseDX11 = false;
    settings.m_Stereoscopic3D = true;
    settings.iosShowActivityIndicatorOnLoading = 7;
    settings.displayResolutionDialog = 2;
    settings.use24BitDepthBuffer = false;
    settings.defaultIsFullScreen = false;
    settings.runInBackground = true;
    settings.overrideIPodMusic = true;
    settings.usePlayerLog = false;
    settings.forceSingleInstance = true;
    settings.resizableWindow = true;
    settings.reservedFlag = true;
    settings.gpuSkinning = true;
    settings.visibleInBackground = true;
    settings.d3d9FullscreenMode = 0;
    settings.d3d11ForceExclusiveMode = true;
    // Four different bytes with the top bit set: a missed byte swap would read 0xD4C3B2A1.
    settings.xboxSpeechDB = 0xA1B2C3D4u;
    settings.xboxEnableGuest = true;
    settings.videoMemoryForVertexBuffers = 64;
    // Two flags are cleared and the others left set, so that a reader which gives all five the
    // same value fails in one direction or the other.
    settings.m_SupportedAspectRatios.flags[AspectRatios::k16by9] = false;
    settings.m_SupportedAspectRatios.flags[AspectRatios::kOthers] = false;
    settings.iPhoneBundleIdentifier = "org.example.sled";
    // The last field in the stored order, so a reader that has lost its place earlier is likely to
    // miss it.
    settings.metroEnableLowLatencyPresentationAPI = true;
}

// The label names the read kind, since the same checks run once for each kind and the line number
// alone would not tell which one failed.
void ExpectNonDefaults(const PlayerSettings& s, const char* label)
{
    EXPECT_TRUE(s.AndroidProfiler) << label;
    EXPECT_EQ(s.defaultScreenOrientation, 1) << label;
    EXPECT_EQ(s.targetResolution, 3) << label;
    EXPECT_EQ(s.accelerometerFrequency, 30) << label;
    EXPECT_STREQ(s.companyName.c_str(), "Acme") << label;
    EXPECT_STREQ(s.productName.c_str(), "Rocket Sled") << label;
    // Exact comparison is right here: 3 and 5 have exact float forms and no arithmetic is done on
    // them.
    EXPECT_EQ(s.cursorHotspot.x, 3.0f) << label;
    EXPECT_EQ(s.cursorHotspot.y, 5.0f) << label;
    EXPECT_EQ(s.defaultScreenWidth, 1280) << label;
    EXPECT_EQ(s.defaultScreenHeight, 720) << label;
    EXPECT_EQ(s.defaultScreenWidthWeb, 800) << label;
    EXPECT_EQ(s.m_RenderingPath, 2) << label;
    EXPECT_EQ(s.m_ActiveColorSpace, 1) << label;
    EXPECT_FALSE(s.m_UseDX11) << label;
    EXPECT_TRUE(s.m_Stereoscopic3D) << label;
    EXPECT_EQ(s.iosShowActivityIndicatorOnLoading, 7) << label;
    EXPECT_EQ(s.displayResolutionDialog, 2) << label;
    EXPECT_FALSE(s.use24BitDepthBuffer) << label;
    EXPECT_FALSE(s.defaultIsFullScreen) << label;
    EXPECT_TRUE(s.runInBackground) << label;
    EXPECT_TRUE(s.overrideIPodMusic) << label;
    EXPECT_FALSE(s.usePlayerLog) << label;
    EXPECT_TRUE(s.forceSingleInstance) << label;
    EXPECT_TRUE(s.resizableWindow) << label;
    EXPECT_TRUE(s.reservedFlag) << label;
    EXPECT_TRUE(s.gpuSkinning) << label;
    EXPECT_TRUE(s.visibleInBackground) << label;
    EXPECT_EQ(s.d3d9FullscreenMode, 0) << label;
    EXPECT_TRUE(s.d3d11ForceExclusiveMode) << label;
    EXPECT_EQ(s.xboxSpeechDB, 0xA1B2C3D4u) << label;
    EXPECT_TRUE(s.xboxEnableGuest) << label;
    EXPECT_EQ(s.videoMemoryForVertexBuffers, 64) << label;
    EXPECT_FALSE(s.m_SupportedAspectRatios.flags[AspectRatios::k16by9]) << label;
    EXPECT_FALSE(s.m_SupportedAspectRatios.flags[AspectRatios::kOthers]) << label;
    // Not touched by FillNonDefaults, so it must still hold its default of true.
    EXPECT_TRUE(s.m_SupportedAspectRatios.flags[AspectRatios::k4by3]) << label;
    EXPECT_STREQ(s.iPhoneBundleIdentifier.c_str(), "org.example.sled") << label;
    EXPECT_TRUE(s.metroEnableLowLatencyPresentationAPI) << label;
    // FillNonDefaults leaves this one alone. It is stored right before the low latency flag, so a
    // reader one byte off would mix the two up.
    EXPECT_FALSE(s.metroEnableIndependentInputSource) << label;
}

// Streamed and safe reading, each with native and with swapped byte order.
const ReadKind kAllReadKinds[] = {kReadStreamedNative, kReadStreamedSwapped, kReadSafeNative, kReadSafeSwapped};
} // namespace

// Checks a freshly made object, before anything has been read into it. A file that lacks a field
// leaves the field at its default, so changing one of these values also changes how such a file
// loads.
TEST_F(PlayerSettingsTest, DefaultsFollowTheTable)
{
    const PlayerSettings* s = Make<PlayerSettings>(ClassID::PlayerSettings);
    ASSERT_NE(s, nullptr);
    // Written as a plain number, so that a renumbered enumerator is caught as well.
    EXPECT_EQ(s->GetClassIDVirtual(), 129);
    EXPECT_EQ(s->defaultScreenOrientation, 4);
    EXPECT_EQ(s->targetDevice, 2);
    EXPECT_EQ(s->targetGlesGraphics, 1);
    EXPECT_EQ(s->accelerometerFrequency, 60);
    EXPECT_TRUE(s->companyName.empty());
    EXPECT_TRUE(s->defaultCursor.IsNull());
    EXPECT_EQ(s->defaultScreenWidth, 1024);
    EXPECT_EQ(s->defaultScreenHeight, 768);
    EXPECT_EQ(s->defaultScreenWidthWeb, 960);
    EXPECT_EQ(s->defaultScreenHeightWeb, 600);
    EXPECT_EQ(s->m_RenderingPath, 1);
    EXPECT_TRUE(s->m_MTRendering);
    EXPECT_TRUE(s->m_UseDX11);
    EXPECT_EQ(s->iosShowActivityIndicatorOnLoading, -1);
    EXPECT_EQ(s->displayResolutionDialog, 1);
    EXPECT_TRUE(s->defaultIsFullScreen);
    EXPECT_TRUE(s->defaultIsNativeResolution);
    EXPECT_TRUE(s->enableHWStatistics);
    EXPECT_TRUE(s->usePlayerLog);
    EXPECT_EQ(s->macFullscreenMode, 2);
    EXPECT_EQ(s->d3d9FullscreenMode, 1);
    for (bool flag : s->m_SupportedAspectRatios.flags)
        EXPECT_TRUE(flag);
    EXPECT_STREQ(s->iPhoneBundleIdentifier.c_str(), "com.Company.ProductName");
    // This and srcValue are not among the names in the stored layout test, so a round trip does
    // not carry them.
    EXPECT_TRUE(s->absoluteURL.empty());
    EXPECT_TRUE(s->srcValue.empty());
}

// The size can be followed by hand. Both names are empty and take 4 bytes each, for their length.
// Field 50, a one-byte flag, starts at 120, so the two integers after it lie at 121 and 125, and
// the alignment after field 52 moves 129 up to 132. The bundle identifier starts at 152 and takes
// 4 + 23 bytes, padded to 180. The last two flags end at 182, and the final alignment gives 184.
TEST_F(PlayerSettingsTest, StoredLayoutHasTheTableOrderAndAlignment)
{
    PlayerSettings* s = Make<PlayerSettings>(ClassID::PlayerSettings);
    // Alignments after fields 1, 6, 21, 31, 49, 52, 55, the aspect ratios and the last field; the
    // bundle identifier's 23 bytes carry their own.
    EXPECT_EQ(WriteObjectNative(*s).size(), 184u);

    const TypeTree tree = ObjectTypeTree(*s);
    EXPECT_STREQ(tree.m_Type.c_str(), "PlayerSettings");
    // OldWebScreenSettings further down declares version 2, so its data counts as older than this
    // layout.
    EXPECT_EQ(tree.m_Version, 3);
    // These are the stored names, not the member names: overrideIPodMusic is stored as "Override
    // IPod Music", with spaces. Renaming a member is harmless to old data as long as the string
    // here stays.
    const char* const expected[] = {
        "AndroidProfiler", "defaultScreenOrientation", "targetDevice", "targetGlesGraphics", "targetResolution",
        "accelerometerFrequency", "companyName", "productName", "defaultCursor", "cursorHotspot",
        "defaultScreenWidth", "defaultScreenHeight", "defaultScreenWidthWeb", "defaultScreenHeightWeb",
        "m_RenderingPath", "m_MobileRenderingPath", "m_ActiveColorSpace", "m_MTRendering", "m_MobileMTRendering",
        "m_UseDX11", "m_Stereoscopic3D", "iosShowActivityIndicatorOnLoading", "androidShowActivityIndicatorOnLoading",
        "displayResolutionDialog", "allowedAutorotateToPortrait", "allowedAutorotateToPortraitUpsideDown",
        "allowedAutorotateToLandscapeRight", "allowedAutorotateToLandscapeLeft", "useOSAutorotation",
        "use32BitDisplayBuffer", "use24BitDepthBuffer", "defaultIsFullScreen", "defaultIsNativeResolution",
        "runInBackground", "captureSingleScreen", "Override IPod Music", "Prepare IOS For Recording",
        "enableHWStatistics", "usePlayerLog", "stripPhysics", "forceSingleInstance", "resizableWindow",
        "reservedFlag", "gpuSkinning", "xboxPIXTextureCapture", "xboxEnableAvatar", "xboxEnableKinect",
        "xboxEnableKinectAutoTracking", "xboxEnableFitness", "visibleInBackground", "macFullscreenMode",
        "d3d9FullscreenMode", "d3d11ForceExclusiveMode", "xboxSpeechDB", "xboxEnableHeadOrientation",
        "xboxEnableGuest", "videoMemoryForVertexBuffers", "m_SupportedAspectRatios", "iPhoneBundleIdentifier",
        "metroEnableIndependentInputSource", "metroEnableLowLatencyPresentationAPI"};
    std::vector<std::string> names;
    for (const TypeTree& child : tree.m_Children)
        names.emplace_back(child.m_Name.c_str());
    // Comparing whole lists makes a missing, added or moved field fail, and the failure prints
    // both lists.
    EXPECT_EQ(names, std::vector<std::string>(std::begin(expected), std::end(expected)));

    const TypeTree* cursor = FindTypeTreeChildByPath(tree, "defaultCursor");
    ASSERT_NE(cursor, nullptr);
    EXPECT_STREQ(cursor->m_Type.c_str(), "PPtr<Texture2D>");
    const TypeTree* speech = FindTypeTreeChildByPath(tree, "xboxSpeechDB");
    ASSERT_NE(speech, nullptr);
    // The unsigned type matters for values with the top bit set, such as the one FillNonDefaults
    // uses.
    EXPECT_STREQ(speech->m_Type.c_str(), "unsigned int");
    const TypeTree* ratios = FindTypeTreeChildByPath(tree, "m_SupportedAspectRatios");
    ASSERT_NE(ratios, nullptr);
    EXPECT_STREQ(ratios->m_Type.c_str(), "AspectRatios");
    std::vector<std::string> ratioNames;
    for (const TypeTree& child : ratios->m_Children)
        ratioNames.emplace_back(child.m_Name.c_str());
    // Names such as "4:3" cannot be C++ identifiers, so they exist just as strings in the layout.
    EXPECT_EQ(ratioNames, (std::vector<std::string>{"4:3", "5:4", "16:10", "16:9", "Others"}));
}

TEST_F(PlayerSettingsTest, EveryReadKindRestoresTheWrittenSettings)
{
    PlayerSettings* source = Make<PlayerSettings>(ClassID::PlayerSettings);
    FillNonDefaults(*source);
    for (ReadKind kind : kAllReadKinds)
    {
        // A new target for each kind, so that values left by the previous read cannot pass for
        // this one's. The source can be shared because writing does not alter the values chosen
        // for it.
        PlayerSettings* target = Make<PlayerSettings>(ClassID::PlayerSettings);
        ASSERT_TRUE(RoundTrip(*source, *target, kind)) << ReadKindName(kind);
        ExpectNonDefaults(*target, ReadKindName(kind));
    }
}

// Runs the remapping through the writer, the four readers, the type tree builder and the reference
// remapper. In each of them it changes the object that is being transferred.
TEST_F(PlayerSettingsTest, TargetResolutionIsRemappedByEveryTransferKind)
{
    // 1 becomes 6 and 2 becomes 0; the other values stay. Applying it twice does no harm, which
    // the round trip relies on: a stored 1 is turned into 6 by the writer, and the reader then
    // meets 6 and keeps it.
    const struct
    {
        int stored;
        int read;
    } cases[] = {{1, 6}, {2, 0}, {3, 3}, {0, 0}, {6, 6}, {-1, -1}};
    for (const auto& c : cases)
    {
        for (ReadKind kind : kAllReadKinds)
        {
            // The source is made anew for each kind as well. Writing changes it, so a reused one
            // would already hold 6 when the second kind starts from 1.
            PlayerSettings* source = Make<PlayerSettings>(ClassID::PlayerSettings);
            PlayerSettings* target = Make<PlayerSettings>(ClassID::PlayerSettings);
            source->targetResolution = c.stored;
            ASSERT_TRUE(RoundTrip(*source, *target, kind));
            EXPECT_EQ(target->targetResolution, c.read) << ReadKindName(kind) << " stored " << c.stored;
            // The writer and the tree builder remap the object's own value as well.
            EXPECT_EQ(source->targetResolution, c.read) << "writer, stored " << c.stored;
        }
        PlayerSettings* described = Make<PlayerSettings>(ClassID::PlayerSettings);
        described->targetResolution = c.stored;
        // The returned tree is dropped; the call is made for what it does to the object.
        ObjectTypeTree(*described);
        EXPECT_EQ(described->targetResolution, c.read) << "type tree, stored " << c.stored;

        PlayerSettings* remapped = Make<PlayerSettings>(ClassID::PlayerSettings);
        remapped->targetResolution = c.stored;
        // This transfer works on object references, yet a walk with it still passes the resolution
        // field and remaps it.
        RemapPPtrTransfer remap(0, true);
        remapped->VirtualRedirectTransfer(remap);
        EXPECT_EQ(remapped->targetResolution, c.read) << "remap, stored " << c.stored;
    }
}

namespace
{
// An older layout whose web screen size fields had other names.
struct OldWebScreenSettings
{
    // 800 and 450 differ from the present defaults of 960 and 600, so a former name that is not
    // recognised leaves a visible default behind.
    std::int32_t width = 800;
    std::int32_t height = 450;
    EngineString company = EngineString("Old Co");
    std::int32_t targetResolution = 1;
    // The same type name as the current class, so the data is taken for an older form of it and
    // not for another type.
    static const char* GetTypeString() { return "PlayerSettings"; }
    template <typename TransferFunction>
    void Transfer(TransferFunction& transfer)
    {
        transfer.DeclareVersion(2);
        transfer.Transfer(targetResolution, "targetResolution");
        transfer.Transfer(company, "companyName");
        transfer.Transfer(width, "defaultWebScreenWidth");
        transfer.Transfer(height, "defaultWebScreenHeight");
    }
};
} // namespace

// The old data holds four fields out of the present 61, so they have to be found by name. Both
// byte orders are run.
TEST_F(PlayerSettingsTest, FormerWebScreenFieldNamesAreReadIntoTheNewFields)
{
    for (bool swapped : {false, true})
    {
        PlayerSettings* target = Make<PlayerSettings>(ClassID::PlayerSettings);
        OldWebScreenSettings old;
        ASSERT_TRUE(ReadOldLayout(*target, old, swapped));
        EXPECT_EQ(target->defaultScreenWidthWeb, 800) << swapped;
        EXPECT_EQ(target->defaultScreenHeightWeb, 450) << swapped;
        EXPECT_STREQ(target->companyName.c_str(), "Old Co") << swapped;
        // The old layout stored 1; the remapping applies to old data too.
        EXPECT_EQ(target->targetResolution, 6) << swapped;
        EXPECT_EQ(target->defaultScreenWidth, 1024) << swapped; // absent: keeps its default
    }
}

// The rendering path is held to 0 to 2 and the colour space to 0 to 1. So 5 and 7 become 2 and 1,
// -3 and -1 become 0 and 0, and the last two cases lie in range and stay as they are.
TEST_F(PlayerSettingsTest, CheckConsistencyClampsRenderingPathAndColorSpace)
{
    const struct
    {
        int path, space, clampedPath, clampedSpace;
    } cases[] = {{5, 7, 2, 1}, {-3, -1, 0, 0}, {1, 0, 1, 0}, {2, 1, 2, 1}};
    PlayerSettings* s = Make<PlayerSettings>(ClassID::PlayerSettings);
    for (const auto& c : cases)
    {
        s->m_RenderingPath = c.path;
        s->m_ActiveColorSpace = c.space;
        s->CheckConsistency();
        EXPECT_EQ(s->m_RenderingPath, c.clampedPath) << c.path;
        EXPECT_EQ(s->m_ActiveColorSpace, c.clampedSpace) << c.space;
    }
}

// A size is first matched against the four named ratios with some tolerance, and the "others" flag
// decides just for a size near none of them. 1920 by 1080 is therefore refused with 16:9 cleared
// although "others" is set, while 2560 by 1080, about 2.37, is accepted. The 1.29 cases lie about
// 0.04 from both 1.25 and 1.333: either flag alone lets the size through, and with both cleared
// "others" does not rescue it.
TEST_F(PlayerSettingsTest, AspectRatioTestFollowsTheFlags)
{
    using R = AspectRatios;
    const struct
    {
        const char* label;
        std::vector<int> cleared;
        int width, height;
        bool supported;
    } cases[] = {
        {"defaults 16:9", {}, 1920, 1080, true},
        {"defaults 5:4", {}, 1280, 1024, true},
        {"defaults 4:3", {}, 1024, 768, true},
        {"defaults ultra-wide", {}, 2560, 1080, true},
        {"16:9 cleared", {R::k16by9}, 1920, 1080, false},
        {"16:9 cleared, others set", {R::k16by9}, 2560, 1080, true},
        {"others cleared", {R::kOthers}, 2560, 1080, false},
        {"others cleared, 16:10", {R::kOthers}, 1680, 1050, true},
        {"all cleared 4:3", {R::kOthers, R::k4by3, R::k5by4, R::k16by10, R::k16by9}, 1024, 768, false},
        {"all cleared odd", {R::kOthers, R::k4by3, R::k5by4, R::k16by10, R::k16by9}, 1000, 100, false},
        {"1.29 with only 4:3", {R::kOthers, R::k5by4, R::k16by10, R::k16by9}, 1290, 1000, true},
        {"1.29 with only 5:4", {R::kOthers, R::k4by3, R::k16by10, R::k16by9}, 1290, 1000, true},
        {"1.29 with neither", {R::k4by3, R::k5by4}, 1290, 1000, false},
        {"zero width follows others", {}, 0, 1000, true},
        {"zero height without others", {R::kOthers}, 1000, 0, false},
    };
    PlayerSettings* s = Make<PlayerSettings>(ClassID::PlayerSettings);
    for (const auto& c : cases)
    {
        // One object serves all the cases, so the flags cleared by the case before must be set
        // again first.
        for (bool& flag : s->m_SupportedAspectRatios.flags)
            flag = true;
        for (int index : c.cleared)
            s->m_SupportedAspectRatios.flags[index] = false;
        EXPECT_EQ(s->IsSupportedAspectRatio(c.width, c.height), c.supported) << c.label;
    }
    // Exact on purpose: these pin the float constants that sizes are compared with.
    EXPECT_EQ(kAspectRatioValues[AspectRatios::k4by3], 1.3333334f);
    EXPECT_EQ(kAspectRatioValues[AspectRatios::k16by9], 1.7777778f);
}

namespace
{
// What the cursor hook was last given, and how often it ran. Assigning a fresh record resets all
// of it.
struct CursorRecord
{
    int calls = 0;
    Object* texture = nullptr;
    Vector2f hotspot{0.0f, 0.0f};
};
// Global because the hook functions get no context argument through which a test could pass its
// own record.
CursorRecord g_Cursor;
bool g_DeviceCreated = false;

void RecordCursor(Object* texture, Vector2f hotspot)
{
    ++g_Cursor.calls;
    g_Cursor.texture = texture;
    g_Cursor.hotspot = hotspot;
}
bool DeviceCreated()
{
    return g_DeviceCreated;
}
} // namespace

// Walks through awake modes with and without a device, then the null cursor, then the callback
// that runs after initialisation. The same settings object is used throughout, so the order of the
// blocks matters.
TEST_F(PlayerSettingsTest, DefaultCursorIsAppliedOnceTheDeviceExists)
{
    PlayerSettingsHooks hooks;
    hooks.isGfxDeviceCreated = DeviceCreated;
    hooks.setDefaultCursor = RecordCursor;
    SetPlayerSettingsHooks(hooks);
    PlayerSettings* s = Make<PlayerSettings>(ClassID::PlayerSettings);
    Object* texture = MakeObject(ClassID::BuildSettings); // any live object stands in for the texture
    // The cursor is set by instance ID; the hook then receives the object itself, which is what
    // the texture check below compares.
    s->defaultCursor.SetInstanceID(texture->GetInstanceID());
    s->cursorHotspot = Vector2f(3.0f, 5.0f);

    const struct
    {
        int awakeMode;
        bool device;
        int calls;
    } cases[] = {{0, true, 0}, {1, true, 1}, {2, true, 1}, {3, true, 0}, {1, false, 0}, {2, false, 0}};
    // With a device, modes 1 and 2 apply the cursor, while 0 and 3 do not. Without one, even modes
    // 1 and 2 make no call.
    for (const auto& c : cases)
    {
        g_Cursor = CursorRecord();
        g_DeviceCreated = c.device;
        s->AwakeAfterLoad(c.awakeMode);
        EXPECT_EQ(g_Cursor.calls, c.calls) << "mode " << c.awakeMode << " device " << c.device;
    }
    // The last case of the loop ended without a call, so the arguments are checked in a separate
    // run that does make one.
    g_Cursor = CursorRecord();
    g_DeviceCreated = true;
    s->AwakeAfterLoad(1);
    EXPECT_EQ(g_Cursor.texture, texture);
    EXPECT_EQ(g_Cursor.hotspot.x, 3.0f);
    EXPECT_EQ(g_Cursor.hotspot.y, 5.0f);

    // A null cursor hands null on: the system arrow stays.
    s->defaultCursor.SetInstanceID(0);
    g_Cursor = CursorRecord();
    s->AwakeAfterLoad(1);
    EXPECT_EQ(g_Cursor.calls, 1);
    EXPECT_EQ(g_Cursor.texture, nullptr);

    // The post-initialisation callback applies it only when a manager sits in slot 0.
    g_Cursor = CursorRecord();
    // A static call with no object to work on: it depends on the manager slot, which is still
    // empty although a settings object exists and a device is reported.
    PlayerSettings::PostInitializeClass();
    EXPECT_EQ(g_Cursor.calls, 0);
    SetManagerInContext(kPlayerSettingsSlot, s);
    PlayerSettings::PostInitializeClass();
    EXPECT_EQ(g_Cursor.calls, 1);
    // Puts empty hooks back, so that later tests do not call into this record.
    SetPlayerSettingsHooks(PlayerSettingsHooks());
}

// Without a settings object a write is refused and a read gives the caller's default. Once one is
// in its slot, the same calls work.
TEST_F(PlayerSettingsTest, PreferencesNeedPlayerSettingsAndUseTheirNames)
{
    EXPECT_EQ(PlayerSettings::Get(), nullptr);
    EXPECT_FALSE(PlayerPrefsStore::SetInt("score", 3));
    EXPECT_EQ(PlayerPrefsStore::GetInt("score", -1), -1);

    PlayerSettings* s = Make<PlayerSettings>(ClassID::PlayerSettings);
    s->companyName = "Acme";
    s->productName = "Sled";
    SetManagerInContext(kPlayerSettingsSlot, s);
    EXPECT_EQ(PlayerSettings::Get(), s);
    EXPECT_TRUE(PlayerPrefsStore::SetInt("score", 3));
    // The default is again -1, so the 3 can have come from nowhere but the store.
    EXPECT_EQ(PlayerPrefsStore::GetInt("score", -1), 3);
    // The folder is built from the company and product names, so changing either name makes the
    // player look for its preferences elsewhere.
    EXPECT_TRUE(std::filesystem::exists(m_ConfigFolder / "morvo" / "Acme" / "Sled" / "preferences"));
}
