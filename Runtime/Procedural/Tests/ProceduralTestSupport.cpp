/*
 * Takes test materials from package bytes through linking and generation, and records what
 * happened so that tests can check it. Constructing a material parses its package into named
 * inputs and textures; LinkTestBatch then pushes the packages of a batch into one linker, follows
 * the UID renames and attaches one shared engine handle. GenerateTextures needs that handle, so a
 * material must be linked, or flagged Broken, before it generates. Input values and their changed
 * marks are shared between threads under a lock, while the handle is published atomically. The
 * remaining helpers create the system, wait for conditions and collect log entries in one list at
 * file scope.
 */
#include "Runtime/Procedural/Tests/ProceduralTestSupport.h"

#include "Runtime/Foundation/Log/LogAssert.h"
#include "Runtime/Foundation/Threads/CurrentThread.h"
#include "Runtime/Foundation/Threads/Thread.h"

#include <chrono>
#include <cmath>
#include <cstring>

// Owned jointly by the materials of a batch, so the handle lives until the last of them lets go.
// The destructor body runs before the members are destroyed, which means the handle is released
// while the bytes it was initialised from still exist. The handle stays null if linking failed.
struct TestProceduralMaterial::Linked
{
    std::vector<std::uint8_t> data;
    ProcEngineHandle* handle = nullptr;
    ~Linked()
    {
        if (handle != nullptr)
            GetProcEngineKit().ProcEngineReleaseHandle(handle);
    }
};

void TestProceduralTexture::UploadGenerated(ProcEngineTexture& record)
{
    // A count of 0 is replaced with the full chain before the size is computed from it. The record
    // is a reference, so the caller sees the new count too.
    if (record.mipmapCount == 0)
        record.mipmapCount = static_cast<std::uint8_t>(ProcFullMipmapCount(record.width, record.height));
    ++uploads;
    uploadThread = CurrentThreadId();
    lastRecord = record;
    const std::size_t size = ProcPixelChainSize(record.pixelFormat, record.width, record.height, record.mipmapCount);
    const std::uint8_t* pixels = static_cast<const std::uint8_t*>(record.pixels);
    // lastRecord keeps just the pixel pointer, so the bytes are copied for tests that look at them
    // after the engine's buffer is gone.
    lastPixels.assign(pixels, pixels + size);
}

// The package pointer must not be null. A package that cannot be read leaves the material flagged
// Broken, without inputs or textures.
TestProceduralMaterial::TestProceduralMaterial(std::shared_ptr<const std::vector<std::uint8_t>> package,
                                               int loadingBehavior, std::int32_t instanceID,
                                               std::vector<std::uint32_t> textureFormats)
    : m_Package(std::move(package)), m_LoadingBehavior(loadingBehavior), m_InstanceID(instanceID)
{
    ProceduralSystem* system = GetProceduralSystem();
    m_LoadNumber = system != nullptr ? system->GetLoadCounter() : 0;
    ProcPackage parsed;
    if (!ReadProcPackage(m_Package->data(), m_Package->size(), parsed))
    {
        AddProceduralFlags(ProceduralMaterialFlags::Broken);
        return;
    }
    const ProcPackageGraph& graph = parsed.graphs[0];
    for (const ProcPackageInput& input : graph.inputs)
    {
        ProceduralValueRecord value;
        // Default values are stored as 32-bit words. For float types the word is the bit pattern,
        // so 0x3F800000 gives 1.0; for the other types it is a signed integer converted by value,
        // so 0xFFFFFFFF gives -1.0.
        const bool floats = input.type <= kProcInputFloat4;
        for (int i = 0; i < 4; ++i)
            value.scalar[i] = floats ? ProcBitsFloat(input.defaultValue[i])
                                     : static_cast<float>(static_cast<std::int32_t>(input.defaultValue[i]));
        m_Inputs[input.name] = value;
        inputUIDs[input.name] = input.uid;
    }
    // Outputs and formats are paired by position and the shorter list decides: two outputs with
    // the three default formats make two textures.
    for (std::size_t i = 0; i < graph.outputs.size() && i < textureFormats.size(); ++i)
        m_Textures.push_back(std::make_unique<TestProceduralTexture>(graph.outputs[i].uid, textureFormats[i]));
}

TestProceduralMaterial::~TestProceduralMaterial()
{
    // The material leaves the system while its members still exist. The check allows for a system
    // that is already gone.
    if (ProceduralSystem* system = GetProceduralSystem())
        system->RemoveMaterial(this);
}

ProcEngineHandle* TestProceduralMaterial::GetEngineHandle() const
{
    return m_Handle.load(std::memory_order_acquire);
}

void TestProceduralMaterial::AttachLinked(std::shared_ptr<Linked> linked)
{
    m_Linked = std::move(linked);
    // The record is stored before its handle is published with release order. The acquire load in
    // GetEngineHandle pairs with this, so a thread that sees the new handle also sees the finished
    // record behind it.
    m_Handle.store(m_Linked ? m_Linked->handle : nullptr, std::memory_order_release);
    std::lock_guard<std::mutex> lock(m_InputsLock);
    // A new handle has none of the values yet.
    for (const auto& input : m_Inputs)
        m_Modified[input.first] = true;
}

// A name the package does not have is ignored.
void TestProceduralMaterial::SetInputValue(const EngineString& name, const ProceduralValueRecord& value)
{
    std::lock_guard<std::mutex> lock(m_InputsLock);
    auto input = m_Inputs.find(std::string(name.CStr()));
    if (input == m_Inputs.end())
        return;
    // The comparison is by bytes, so 0.0 and -0.0 count as different. Writing an equal value sets
    // no mark, and the next generation does not push it again.
    if (std::memcmp(&input->second, &value, sizeof(value)) == 0)
        return;
    input->second = value;
    m_Modified[input->first] = true;
}

float TestProceduralMaterial::GetInputScalar(const std::string& name, int component)
{
    std::lock_guard<std::mutex> lock(m_InputsLock);
    auto input = m_Inputs.find(name);
    // NaN compares unequal to everything, so an equality check on a misspelled name fails instead
    // of matching some default.
    return input == m_Inputs.end() ? NAN : input->second.scalar[component];
}

bool TestProceduralMaterial::GenerateTextures(ProceduralOutputMap& outputs)
{
    if (beforeGenerate)
        beforeGenerate();
    ++generations;
    // A Broken material still counts as a generation, but it has to leave here because it may have
    // no engine handle.
    if (HasProceduralFlag(ProceduralMaterialFlags::Broken))
        return true;
    ProceduralSystem& system = *GetProceduralSystem();
    system.SelectBudgetMaterial();
    const ProcEngineKit& kit = GetProcEngineKit();
    ProcEngineHandle* handle = GetEngineHandle();
    {
        // Clearing the mark and reading the value happen under one lock. A value set at the same
        // time is therefore either pushed now or marked for the next generation, and not lost in
        // between.
        std::lock_guard<std::mutex> lock(m_InputsLock);
        for (auto& modified : m_Modified)
        {
            if (!modified.second)
                continue;
            modified.second = false;
            const std::uint32_t uid = inputUIDs[modified.first];
            ProcEngineInputDesc description{};
            // The engine takes an input by index, while the material knows its UID, so the
            // descriptions are searched until the kit reports no further one. The search goes on
            // after a match.
            for (std::uint32_t index = 0; kit.ProcEngineGetInputDesc(handle, index, &description) == kProcEngineOk; ++index)
            {
                if (description.uid != uid || description.type == kProcInputImage)
                    continue;
                const ProceduralValueRecord& value = m_Inputs[modified.first];
                std::uint32_t words[4];
                // The reverse of the conversion in the constructor: float types send their bit
                // pattern, the others drop the fraction, so 2.9 is sent as 2 and -1.0 as
                // 0xFFFFFFFF.
                for (int i = 0; i < 4; ++i)
                    words[i] = description.type <= kProcInputFloat4
                                   ? ProcFloatBits(value.scalar[i])
                                   : static_cast<std::uint32_t>(static_cast<std::int32_t>(value.scalar[i]));
                kit.ProcEnginePushInput(handle, kProcPushInputValue, index, description.type, words, 0);
            }
        }
    }
    // The handle is shared by the batch, so the request names the UIDs of this material's own
    // textures.
    std::vector<std::uint32_t> uids;
    for (const auto& texture : m_Textures)
    {
        system.GetOutputTextures()[texture->GetLinkedUID()] = texture.get();
        uids.push_back(texture->GetLinkedUID());
    }
    // The UIDs are already collected, so the hook changes where results are looked up but not
    // which outputs are requested.
    if (adjustOutputTextures)
        adjustOutputTextures(system.GetOutputTextures());
    kit.ProcEnginePushOutputs(handle, kProcPushOutputs, uids.data(), static_cast<std::uint32_t>(uids.size()), 0);
    // A failed start is logged under the material's instance ID; the request is still finished and
    // the method still answers true.
    if (kit.ProcEngineStart(handle, 0) != kProcEngineOk)
        ReportLogEntry("Failed to start procedural computation", 0, "", 0, kLogModeError, m_InstanceID);
    kit.ProcEngineFinishRequest(handle);
    return true;
}

void TestProceduralMaterial::ApplyTextureInput(std::uint32_t inputIndex, ProcEngineTextureInput& record)
{
    ++inputImageRequests;
    // Each side is capped at 64, so a request for 256 by 32 gets a 64 by 32 image of 8192 bytes,
    // all 255. The record points into m_InputImage and stays valid until the next call refills it.
    const std::uint32_t width = std::min<std::uint32_t>(record.width, 64);
    const std::uint32_t height = std::min<std::uint32_t>(record.height, 64);
    m_InputImage.assign(static_cast<std::size_t>(width) * height * 4, 255);
    record.texture = ProcEngineTexture{m_InputImage.data(), static_cast<std::uint16_t>(width),
                                       static_cast<std::uint16_t>(height), kProcPixelRGBA, 0, 1, 0};
}

void TestProceduralMaterial::UpdateAnimation(float time)
{
    // Counted before the hook runs, so the hook sees a count that includes the current update.
    ++animationUpdates;
    if (onAnimation)
        onAnimation(time);
}

namespace
{
// The material whose package is being pushed: the linker's rename callback carries no user value.
TestProceduralMaterial* g_PackingMaterial = nullptr;

// Matches on the current UID, so a second rename of the same item must start from the result of
// the first. Any kind other than an output is treated as an input. Outside a push there is no
// material and the call does nothing.
void OnTestRename(std::uint32_t kind, std::uint32_t oldUID, std::uint32_t newUID)
{
    TestProceduralMaterial* material = g_PackingMaterial;
    if (material == nullptr)
        return;
    if (kind == kProcRenameOutput)
    {
        for (auto& texture : material->Textures())
            if (texture->GetLinkedUID() == oldUID)
                texture->SetLinkedUID(newUID);
        return;
    }
    for (auto& input : material->inputUIDs)
        if (input.second == oldUID)
            input.second = newUID;
}

void FlagBroken(const std::vector<TestProceduralMaterial*>& materials)
{
    for (TestProceduralMaterial* material : materials)
        material->AddProceduralFlags(ProceduralMaterialFlags::Broken);
}
} // namespace

void LinkTestBatch(std::vector<ProceduralSystemMaterial*>& batch)
{
    const ProcEngineKit& kit = GetProcEngineKit();
    ProcLinkerContext* context = nullptr;
    ProcLinkerHandle* linker = nullptr;
    std::vector<TestProceduralMaterial*> materials;
    for (ProceduralSystemMaterial* material : batch)
        materials.push_back(static_cast<TestProceduralMaterial*>(material));
    // The steps stop at the first failure and the linker handle comes last, so the context is the
    // one thing to release here.
    if (kit.ProcLinkerCreateContext(&context, kProcLinkerContextVersion, kProcLinkerContextOptions) != kProcEngineOk ||
        kit.ProcLinkerSetCallback(context, kProcLinkerCallbackRename, &OnTestRename) != kProcEngineOk ||
        kit.ProcLinkerCreateHandle(&linker, context) != kProcEngineOk)
    {
        if (context != nullptr)
            kit.ProcLinkerReleaseContext(context);
        FlagBroken(materials);
        return;
    }
    std::vector<TestProceduralMaterial*> linked;
    for (TestProceduralMaterial* material : materials)
    {
        if (material->HasProceduralFlag(ProceduralMaterialFlags::Broken))
            continue;
        g_PackingMaterial = material;
        // An earlier link may have renamed the outputs. The package is about to be pushed with its
        // own UIDs, and the rename callback compares against those.
        for (auto& texture : material->Textures())
            texture->SetLinkedUID(texture->packageUID);
        const std::vector<std::uint8_t>& package = material->Package();
        bool ok = kit.ProcLinkerHandlePushAssemblyMemory(linker, package.data(), package.size()) == kProcEngineOk;
        for (auto& texture : material->Textures())
        {
            if (!ok)
                break;
            ProcLinkerChannelTable table{};
            for (std::uint32_t c = 0; c < 4; ++c)
                table.channels[c] = ProcLinkerChannel{texture->GetLinkedUID(), c, 0.0f, 1.0f};
            // The kit may replace the UID through the pointer. The result has to be stored, since
            // the selection below and later generations use it.
            std::uint32_t uid = texture->GetLinkedUID();
            ok = kit.ProcLinkerShuffleOutput(linker, &uid, texture->pixelFormat, 0, 2, &table) == kProcEngineOk;
            texture->SetLinkedUID(uid);
        }
        g_PackingMaterial = nullptr;
        // One bad package does not stop the batch. It may already be in the linker, but its
        // outputs are not selected below because the material stays out of the linked list.
        if (!ok)
        {
            material->AddProceduralFlags(ProceduralMaterialFlags::Broken);
            continue;
        }
        linked.push_back(material);
    }
    const void* data = nullptr;
    std::size_t size = 0;
    // Everything is unselected first, so the link covers the outputs of the linked materials
    // alone. With no material left, ok is false and the link is skipped.
    bool ok = !linked.empty() && kit.ProcLinkerHandleSelectOutputs(linker, ProcLinker_Select_UnselectAll, 0) == kProcEngineOk;
    for (TestProceduralMaterial* material : linked)
        for (auto& texture : material->Textures())
            ok = ok && kit.ProcLinkerHandleSelectOutputs(linker, ProcLinker_Select_Select, texture->GetLinkedUID()) == kProcEngineOk;
    ok = ok && kit.ProcLinkerHandleLink(linker, &data, &size) == kProcEngineOk;
    auto record = std::make_shared<TestProceduralMaterial::Linked>();
    // The linked bytes come from the linker, so they are copied before it is released; the engine
    // handle is then initialised from the copy.
    if (ok)
        record->data.assign(static_cast<const std::uint8_t*>(data), static_cast<const std::uint8_t*>(data) + size);
    kit.ProcLinkerReleaseHandle(linker);
    kit.ProcLinkerReleaseContext(context);
    if (ok)
        ok = kit.ProcEngineHandleInit(&record->handle, GetProceduralSystem()->GetContext(), record->data.data(),
                                      record->data.size(), 0) == kProcEngineOk;
    if (!ok)
    {
        FlagBroken(linked);
        return;
    }
    for (TestProceduralMaterial* material : linked)
        material->AttachLinked(record);
}

ScopedProceduralSystem::ScopedProceduralSystem()
{
    CreateProceduralSystem();
    GetProceduralSystem()->SetBatchLinkFunction(&LinkTestBatch);
}

ScopedProceduralSystem::~ScopedProceduralSystem()
{
    DestroyProceduralSystem();
}

// The predicate is tested before the clock, so one that already holds returns at once. The last
// call after the deadline catches a change made during the final sleep.
bool WaitUntil(const std::function<bool()>& predicate)
{
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!predicate())
    {
        if (std::chrono::steady_clock::now() > end)
            return predicate();
        Thread::SleepSeconds(0.001);
    }
    return true;
}

// Each call builds a new package. Materials share one when the test passes them the same pointer.
std::shared_ptr<const std::vector<std::uint8_t>> SharedTestPackage(bool withImage, std::uint32_t sizeExponent)
{
    return std::make_shared<const std::vector<std::uint8_t>>(MakeTestPackageBytes("Stone", 100, withImage, sizeExponent));
}

namespace
{
// The hook is a plain function without an object, so the entries live at file scope, and the lock
// is needed because any thread may log.
std::mutex g_EntriesLock;
std::vector<LoggedEntry> g_Entries;

void CollectEntry(const EngineString& message, EngineString&, EngineString&, int, EngineString& file, long&,
                  LogEntryMode mode, int instanceID)
{
    std::lock_guard<std::mutex> lock(g_EntriesLock);
    g_Entries.push_back(LoggedEntry{message.CStr(), file.CStr(), mode, instanceID});
}
} // namespace

ProceduralLogEntries::ProceduralLogEntries()
{
    {
        // Cleared before the hook is installed, so entries of an earlier collector are gone and
        // none of the new ones are lost.
        std::lock_guard<std::mutex> lock(g_EntriesLock);
        g_Entries.clear();
    }
    SetLogEntryRewriteHook(&CollectEntry);
}

ProceduralLogEntries::~ProceduralLogEntries()
{
    // The hook is set to null, not back to an earlier one, so collectors must not overlap.
    SetLogEntryRewriteHook(nullptr);
}

std::vector<LoggedEntry> ProceduralLogEntries::Entries()
{
    // Returns a copy, so callers can go through it while other threads keep logging.
    std::lock_guard<std::mutex> lock(g_EntriesLock);
    return g_Entries;
}

std::vector<LoggedEntry> ProceduralLogEntries::Containing(const std::string& text)
{
    std::vector<LoggedEntry> found;
    // Searches a snapshot without holding the lock. An empty text matches all entries.
    for (const LoggedEntry& entry : Entries())
        if (entry.message.find(text) != std::string::npos)
            found.push_back(entry);
    return found;
}
