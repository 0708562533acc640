/*
 * Gathers the built-in modules behind two calls, one handing out a table of pointers to their
 * binding files and the other running each module's Install, both in the same module order.
 */
#include "Runtime/Bindings/Modules/BuiltinModuleBindings.h"

#include "Runtime/Bindings/Modules/Animation/AnimationBindings.h"
#include "Runtime/Bindings/Modules/Audio/AudioBindings.h"
#include "Runtime/Bindings/Modules/Navigation/NavigationBindings.h"
#include "Runtime/Bindings/Modules/Physics/PhysicsBindings.h"
#include "Runtime/Bindings/Modules/Physics2D/Physics2DBindings.h"
#include "Runtime/Bindings/Modules/Terrain/TerrainBindings.h"
#include "Runtime/Bindings/Modules/UI/UIBindings.h"

const ModuleBindingFiles* const* BuiltinModuleBindingFiles()
{
    // Static storage keeps the returned pointer valid. Too few entries for the count would leave
    // null ones at the end; too many would not compile.
    static const ModuleBindingFiles* const files[kBuiltinBindingModuleCount] = {
        &Bindings::Navigation::Files(), &Bindings::Animation::Files(), &Bindings::Physics::Files(),
        &Bindings::Terrain::Files(),    &Bindings::Physics2D::Files(), &Bindings::Audio::Files(),
        &Bindings::UI::Files(),
    };
    return files;
}

void InstallBuiltinModuleBindings()
{
    Bindings::Navigation::Install();
    Bindings::Animation::Install();
    Bindings::Physics::Install();
    Bindings::Terrain::Install();
    Bindings::Physics2D::Install();
    Bindings::Audio::Install();
    Bindings::UI::Install();
}
