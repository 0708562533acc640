#include "Runtime/Player/PlayerRuntimeCallbacks.h"

#include "Platform/Windows/PluginPath.h"
#include "Runtime/Foundation/Pools/BlockPool.h"
#include "Runtime/Objects/BaseObject.h"
#include "Runtime/Objects/EventManager.h"
#include "Runtime/Objects/SharedName.h"
#include "Runtime/Objects/Scene/ComponentRequirements.h"
#include "Runtime/Objects/Scene/TagsAndLayers.h"
#include "Runtime/Player/BuiltinResources.h"
#include "Runtime/Player/InputEventQueue.h"
#include "Runtime/Serialization/SafeBinaryRead.h"
#include "Runtime/Shaders/Parser/ShaderParser.h"
#include "Runtime/Web/LzmaStreamDecoder.h"
#include "Runtime/Web/WebStream.h"

namespace
{
// The queue itself lives until exit; its events hold engine strings, so they go at the end.
void ClearInputEventQueue()
{
    InputEventQueue::Get().Clear();
}

constexpr RuntimeCallbackEntry kNone = {0, nullptr, nullptr};

// One clean-up empties the converters, the equivalences and the former field names together, so
// the renamed-field row has no function of its own.
// Constant-initialised (function addresses only), so usable before any dynamic initialiser.
constexpr PlayerRuntimeCallback kPlayerRuntimeCallbacks[kPlayerRuntimeCallbackCount] = {
    {"object registry", {0, &CreateObjectRegistry, &DestroyObjectRegistry}},
    {"event manager pool", {0, &CreateEventManager, &DestroyEventManager}},
    {"tag and layer tables", {0, &CreateTagAndLayerTables, &DestroyTagAndLayerTables}},
    {"OpenGL context container", kNone},
    {"plugin folder container", {0, &InitializePluginPathCache, &CleanupPluginPathCache}},
    {"block pool MeshIntermediateRenderer", kNone},
    {"block pool SpriteIntermediateRenderer", kNone},
    {"common strings", {0, &CommonStrings::Create, &CommonStrings::Destroy}},
    {"input event queue", {0, nullptr, &ClearInputEventQueue}},
    {"component requirement tables", {0, &Morvo::CreateComponentRequirementTables, &Morvo::DestroyComponentRequirementTables}},
    {"resource manager state", {0, &CreateBuiltinResourceManager, &DestroyBuiltinResourceManager}},
    {"type converter table", {0, nullptr, &ClearTypeConversionRegistries}},
    {"renamed field registry", kNone},
    {"material property sheet statics", kNone},
    {"block pool list", {0, &CreateBlockPoolList, &DestroyAllBlockPools}},
    {"shader parser statics", {0, nullptr, &CleanupShaderParserStatics}},
    {"animation binding table", kNone},
    {"animation binding registry", kNone},
    {"terrain record table", kNone},
    {"block pool QuadTreeNodeRenderer", kNone},
    {"web container buffer", {0, nullptr, &ReleaseSharedLzmaDecoderBlock}},
    {"web stream access state", {0, &WebStream::CreateBlockPool, &WebStream::DestroyBlockPool}},
    // Its clean-up stops every stream still reading before the list goes.
    {"web stream list", {0, &WebStream::CreateStreamList, &WebStream::DestroyStreamList}},
    {"OpenGL buffer statics", kNone},
    {"Direct3D 9 texture table", kNone},
    {"Direct3D 11 texture table", kNone},
};
} // namespace

const PlayerRuntimeCallback* GetPlayerRuntimeCallbacks()
{
    return kPlayerRuntimeCallbacks;
}

void RegisterPlayerRuntimeCallbacks()
{
    for (const PlayerRuntimeCallback& row : kPlayerRuntimeCallbacks)
        RegisterRuntimeCallbacks(row.entry.initialize, row.entry.cleanUp, row.entry.order);
}
