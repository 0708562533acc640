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

void TestLowPassFilter::UpdateParameters()
{
    if (AudioKitDSP* dsp = GetDSP())
        dsp->SetParameter(0, cutoff);
}

bool g_SupplyTestLowPassFilter = true;

void SupplyAudioTestComponents()
{
    if (g_SupplyTestLowPassFilter)
        SetClassImplementation(ClassID::AudioLowPassFilter,
                               {static_cast<int>(sizeof(TestLowPassFilter)), &Produce<TestLowPassFilter>, nullptr,
                                nullptr, nullptr});
    SetClassImplementation(ClassID::Rigidbody,
                           {static_cast<int>(sizeof(TestRigidbody)), &Produce<TestRigidbody>, nullptr, nullptr,
                            nullptr});
}
