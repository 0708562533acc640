#include "Runtime/Camera/Classes/CameraClasses.h"

#include "Runtime/Camera/Classes/GraphicsSettings.h"
#include "Runtime/Objects/ClassRegistry.h"

namespace CameraClasses
{
void SupplyClassImplementations()
{
    SetClassImplementation(ClassID::GraphicsSettings, {static_cast<int>(sizeof(GraphicsSettings)),
                                                       &ProduceGraphicsSettings, nullptr, nullptr, nullptr});
}
} // namespace CameraClasses
