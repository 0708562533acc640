/*
 * Gives texture tests a controlled world. Importing the file registers a gtest environment that
 * starts the base runtime once, before the first test. Each test then builds a scoped runtime that
 * brings up the classes, the object runtime, a recording device and the hooks in that order, and
 * on destruction deletes the remaining objects before taking these down. The log handler helper
 * keeps its state in file globals, because the log callback is a plain function pointer that can
 * carry none.
 */
#include "Runtime/Objects/Scene/ObjectRuntimeStart.h"
#include "Runtime/Textures/Classes/Tests/TextureTestSupport.h"

#include <gtest/gtest.h>

#include <utility>

#include "Runtime/Foundation/Log/LogAssert.h"
#include "Runtime/Foundation/Memory/MemoryAllocator.h"
#include "Runtime/Foundation/Memory/MemoryManager.h"
#include "Runtime/Foundation/Memory/MemorySystem.h"
#include "Runtime/Foundation/Runtime/RuntimeStart.h"
#include "Runtime/GfxDevice/GfxDeviceSetup.h"
#include "Runtime/Objects/ClassRegistry.h"
#include "Runtime/Objects/EventManager.h"
#include "Runtime/Objects/MessageHandler.h"
#include "Runtime/Objects/ObjectsRuntime.h"
#include "Runtime/Objects/Scene/GameManager.h"
#include "Runtime/Objects/Scene/SceneObjects.h"
#include "Runtime/Objects/SharedName.h"
#include "Runtime/Serialization/PersistentManager.h"
#include "Runtime/Serialization/TestWriter/TestWriter.h"
#include "Runtime/Textures/Classes/Texture2D.h"
#include "Runtime/Textures/Classes/TextureClasses.h"

namespace
{
class TextureClassesEnvironment : public ::testing::Environment
{
public:
    void SetUp() override
    {
        InitializeRuntime();
        // Runs after InitializeRuntime and once per process, so the scoped runtimes neither start
        // nor stop this layer.
        RegisterDefaultTypeConversions();
    }
};
::testing::Environment* const gTextureClassesEnvironment =
    ::testing::AddGlobalTestEnvironment(new TextureClassesEnvironment);
} // namespace

namespace
{
Object* g_HandlerVictim = nullptr;
std::function<void()> g_HandlerThen;

void DestroyingLogHandler(const char*, const char*, LogSeverity)
{
    // Clearing the victim before deleting it makes the handler fire once: a report raised by the
    // deletion itself re-enters here, finds null and returns.
    Object* victim = std::exchange(g_HandlerVictim, nullptr);
    if (victim == nullptr)
        return;
    DeleteObject(victim);
    if (g_HandlerThen)
        g_HandlerThen();
}
} // namespace

ScopedDestroyingLogHandler::ScopedDestroyingLogHandler(Object* victim, std::function<void()> then)
{
    // The globals hold one victim at a time, so a second live instance would replace the first
    // one's victim and follow-up.
    g_HandlerVictim = victim;
    g_HandlerThen = std::move(then);
    SetLogCallback(&DestroyingLogHandler, true);
}

ScopedDestroyingLogHandler::~ScopedDestroyingLogHandler()
{
    SetLogCallback(nullptr, false);
    g_HandlerVictim = nullptr;
    g_HandlerThen = nullptr;
}

bool ScopedDestroyingLogHandler::Ran() const
{
    // Relies on the handler nulling the victim, so an instance built with a null victim reads as
    // run from the start.
    return g_HandlerVictim == nullptr;
}

ScopedTextureRuntime::ScopedTextureRuntime()
{
    SceneObjects::SupplyClassImplementations();
    TextureClasses::SupplyClassImplementations();
    StartObjectRuntime();
    // Textures constructed from here on take their IDs from this device instead of from
    // NextTextureID.
    SetGfxDevice(&device);
    TextureClasses::InstallHooks();
    Texture::ResetGlobalSettings();
}

ScopedTextureRuntime::~ScopedTextureRuntime()
{
    // Objects go while the device is still current, because a texture's destructor hands its ID
    // back through it.
    dynamic_array<Object*> objects(kMemTempAlloc);
    Object::FindAllDerivedObjectPointers(ClassID::Object, &objects, true);
    for (Object* object : objects)
        DeleteObject(object);
    Texture::ResetGlobalSettings();
    TextureClasses::UninstallHooks();
    SetProceduralTextureReloadHook(nullptr);
    // The device is a member and dies after this body, so the global pointer has to be dropped
    // first.
    SetGfxDevice(nullptr);
    StopObjectRuntime();
}

TestTexture* ScopedTextureRuntime::MakeTestTexture()
{
    TestTexture* texture = MORVO_NEW(TestTexture, kMemBaseObject)(kMemBaseObject, kCreateObjectDefault);
    Object::AllocateAndRegisterInstanceID(texture);
    texture->Reset();
    return texture;
}

std::vector<std::string> ScopedTextureRuntime::TakeParams()
{
    std::vector<std::string> params;
    // Calls with other names in the taken batch are discarded, not kept for a later take.
    for (const RecordedGfxCall& call : device.TakeCalls())
        if (std::string(call.name) == "SetTextureParams")
            params.push_back(call.arguments);
    return params;
}

Texture2D* ScopedTextureRuntime::MakeTexture2D()
{
    return Make<Texture2D>();
}

std::int64_t TextureLabelBytes()
{
    MemoryAllocator* allocator = GetMemorySystem().AllocatorForLabel(kMemTexture);
    // -1 tells a missing allocator apart from a label with zero bytes in use.
    return allocator != nullptr ? std::int64_t(allocator->UsedBytes()) : -1;
}
