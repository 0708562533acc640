/*
 * Makes the class registry build a TestRigidbody for the Rigidbody class ID, by registering its
 * size and a templated factory.
 */
#include "Runtime/Audio/Tests/AudioTestComponents.h"

#include "Runtime/Foundation/Memory/MemoryManager.h"
#include "Runtime/Objects/ClassRegistry.h"

namespace
{
template <typename Class>
Object* Produce(MemoryLabel label, ObjectCreationMode mode)
{
    return MORVO_NEW(Class, label)(label, mode);
}
} // namespace

void SupplyAudioTestComponents()
{
    // The size and the factory must name the same class; the three null entries supply nothing
    // further.
    SetClassImplementation(ClassID::Rigidbody,
                           {static_cast<int>(sizeof(TestRigidbody)), &Produce<TestRigidbody>, nullptr, nullptr,
                            nullptr});
}
