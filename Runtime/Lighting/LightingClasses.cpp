#include "Runtime/Lighting/LightingClasses.h"

#include "Runtime/Lighting/WindZone.h"
#include "Runtime/Objects/ClassRegistry.h"

namespace Lighting
{
void SupplyClassImplementations()
{
    SetClassImplementation(ClassID::WindZone, {static_cast<int>(sizeof(WindZone)), &ProduceWindZone, nullptr, nullptr, nullptr});
}
} // namespace Lighting
