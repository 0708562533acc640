/*
 * Keeps one process-wide pointer per module interface and generates the static Get and Set that
 * read and replace it.
 */
#include "Runtime/Objects/ModuleInterfaces.h"

namespace
{
LegacyAnimationInterface* g_LegacyAnimation = nullptr;
PhysicsModuleInterface* g_Physics = nullptr;
Physics2DModuleInterface* g_Physics2D = nullptr;
RaycastInterface* g_Raycast = nullptr;
TerrainModuleInterface* g_Terrain = nullptr;
AudioModuleInterface* g_Audio = nullptr;
AnimationModuleInterface* g_Animation = nullptr;
} // namespace

// Set stores the bare pointer and deletes nothing, so the module object must stay alive until its
// cell is cleared with null. Get answers null until the first Set.
#define MORVO_INTERFACE_CELL(Type, cell)          \
    Type* Type::Get() { return cell; }            \
    void Type::Set(Type* module) { cell = module; }

MORVO_INTERFACE_CELL(LegacyAnimationInterface, g_LegacyAnimation)
MORVO_INTERFACE_CELL(PhysicsModuleInterface, g_Physics)
MORVO_INTERFACE_CELL(Physics2DModuleInterface, g_Physics2D)
MORVO_INTERFACE_CELL(RaycastInterface, g_Raycast)
MORVO_INTERFACE_CELL(TerrainModuleInterface, g_Terrain)
MORVO_INTERFACE_CELL(AudioModuleInterface, g_Audio)
MORVO_INTERFACE_CELL(AnimationModuleInterface, g_Animation)

#undef MORVO_INTERFACE_CELL
