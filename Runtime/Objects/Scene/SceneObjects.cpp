#include "Runtime/Objects/Scene/SceneObjects.h"

namespace SceneObjects
{
int ImplementedClassCount()
{
    return 0;
}
}
