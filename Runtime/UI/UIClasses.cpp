#include "Runtime/UI/UIClasses.h"

#include "Runtime/Objects/ClassRegistry.h"
#include "Runtime/UI/RectTransform.h"

namespace UIClasses
{
void SupplyClassImplementations()
{
    SetClassImplementation(ClassID::RectTransform,
                           {static_cast<int>(sizeof(RectTransform)), &ProduceRectTransform,
                            &RectTransform::InitializeClass, nullptr, &RectTransform::CleanupClass});
}
} // namespace UIClasses
