#pragma once

// A test material and texture for the procedural-texture system, linked and generated through the
// stand-in engine: the material holds one package graph, its input values by name and one texture
// per output; LinkTestBatch links a batch as the archive side will (one handle per batch).
#include "Runtime/Procedural/ProceduralSystem.h"
#include "Runtime/Procedural/Tests/ProcPackageFixtures.h"

#include <atomic>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

class TestProceduralTexture final : public ProceduralSystemTexture
{
public:
    TestProceduralTexture(std::uint32_t packageUID, std::uint32_t pixelFormat)
        : packageUID(packageUID), pixelFormat(pixelFormat), m_LinkedUID(packageUID)
    {
    }
    std::uint32_t GetLinkedUID() const override { return m_LinkedUID.load(std::memory_order_acquire); }
    void SetLinkedUID(std::uint32_t uid) { m_LinkedUID.store(uid, std::memory_order_release); }
    void UploadGenerated(ProcEngineTexture& record) override;

    const std::uint32_t packageUID;
    const std::uint32_t pixelFormat;
    // Main thread: what the last upload brought.
    int uploads = 0;
    std::uint64_t uploadThread = 0;
    ProcEngineTexture lastRecord{};
    std::vector<std::uint8_t> lastPixels;

private:
    std::atomic<std::uint32_t> m_LinkedUID;
};

class TestProceduralMaterial final : public ProceduralSystemMaterial
{
public:
    // The package's first graph; one texture per output (engine pixel format per texture).
    TestProceduralMaterial(std::shared_ptr<const std::vector<std::uint8_t>> package, int loadingBehavior,
                           std::int32_t instanceID, std::vector<std::uint32_t> textureFormats = {kProcPixelRGBA, kProcPixelDXT1, kProcPixelRGB});
    ~TestProceduralMaterial() override;

    std::uint32_t GetProceduralFlags() const override { return m_Flags.load(std::memory_order_acquire); }
    void AddProceduralFlags(std::uint32_t flags) override { m_Flags.fetch_or(flags, std::memory_order_acq_rel); }
    void RemoveProceduralFlags(std::uint32_t flags) override { m_Flags.fetch_and(~flags, std::memory_order_acq_rel); }
    int GetLoadingBehavior() const override { return m_LoadingBehavior; }
    std::uint32_t GetLoadNumber() const override { return m_LoadNumber; }
    ProcEngineHandle* GetEngineHandle() const override;
    ProceduralArchive* GetProceduralArchive() const override { return archive; }
    int GetRequestedCacheLevel() const override { return requestedLevel.load(); }
    int GetWorkingCacheLevel() const override { return workingLevel.load(); }
    void SetWorkingCacheLevel(int level) override { workingLevel.store(level); }
    std::int32_t GetMaterialInstanceID() const override { return m_InstanceID; }
    void SetInputValue(const EngineString& name, const ProceduralValueRecord& value) override;
    bool GenerateTextures(ProceduralOutputMap& outputs) override;
    void ApplyTextureInput(std::uint32_t inputIndex, ProcEngineTextureInput& record) override;
    void UpdateAnimation(float time) override;
    void FreeTextureInputImages() override { ++freedInputImages; }

    // The stored value of an input (first scalar), and whether it exists.
    float GetInputScalar(const std::string& name, int component = 0);
    std::vector<std::unique_ptr<TestProceduralTexture>>& Textures() { return m_Textures; }
    const std::vector<std::uint8_t>& Package() const { return *m_Package; }

    // Test controls and observations (atomics: the worker changes them).
    ProceduralArchive* archive = nullptr;
    std::atomic<int> requestedLevel{4};
    std::atomic<int> workingLevel{0};
    std::atomic<int> generations{0};
    std::atomic<int> inputImageRequests{0};
    std::atomic<int> freedInputImages{0};
    std::atomic<int> animationUpdates{0};
    // Runs on the worker at the start of every generation (gates, removal races).
    std::function<void()> beforeGenerate;
    // Runs on the main thread in every animation update.
    std::function<void(float)> onAnimation;
    // Runs on the worker after the material filled the system's output UID -> texture map.
    std::function<void(std::map<std::uint32_t, ProceduralSystemTexture*>&)> adjustOutputTextures;

    // Linking (LinkTestBatch) fills these.
    struct Linked;
    void AttachLinked(std::shared_ptr<Linked> linked);
    // Package input UIDs by name (renamed when the batch linked the package a second time).
    std::map<std::string, std::uint32_t> inputUIDs;

private:
    std::shared_ptr<const std::vector<std::uint8_t>> m_Package;
    std::atomic<std::uint32_t> m_Flags{0};
    int m_LoadingBehavior;
    std::uint32_t m_LoadNumber;
    std::int32_t m_InstanceID;
    std::vector<std::unique_ptr<TestProceduralTexture>> m_Textures;
    std::mutex m_InputsLock;
    // Values by name, and the names changed since they were last pushed.
    std::map<std::string, ProceduralValueRecord> m_Inputs;
    std::map<std::string, bool> m_Modified;
    std::shared_ptr<Linked> m_Linked;
    std::atomic<ProcEngineHandle*> m_Handle{nullptr};
    std::vector<std::uint8_t> m_InputImage;
};

// The archive side's batch link for test materials: one linker handle, every material's package
// pushed, its outputs shuffled to the texture formats, one engine handle shared by the batch.
// Materials whose package does not link are flagged Broken.
void LinkTestBatch(std::vector<ProceduralSystemMaterial*>& batch);

// Creates the system (with LinkTestBatch installed) for a test and destroys it afterwards.
class ScopedProceduralSystem
{
public:
    ScopedProceduralSystem();
    ~ScopedProceduralSystem();
    ProceduralSystem& operator*() { return *GetProceduralSystem(); }
    ProceduralSystem* operator->() { return GetProceduralSystem(); }
};

// Every log entry while alive: text, file, mode and instance ID (any thread).
struct LoggedEntry
{
    std::string message;
    std::string file;
    std::uint32_t mode;
    std::int32_t instanceID;
};
class ProceduralLogEntries
{
public:
    ProceduralLogEntries();
    ~ProceduralLogEntries();
    std::vector<LoggedEntry> Entries();
    // Entries whose text contains the given text.
    std::vector<LoggedEntry> Containing(const std::string& text);
};

// Waits (sleeping) until the predicate holds or about ten seconds passed; answers the predicate.
bool WaitUntil(const std::function<bool()>& predicate);

// The test package shared by the materials of a test.
std::shared_ptr<const std::vector<std::uint8_t>> SharedTestPackage(bool withImage = false, std::uint32_t sizeExponent = 3);
