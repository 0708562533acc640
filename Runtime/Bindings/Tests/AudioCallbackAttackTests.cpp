// A script filter that misbehaves on the mixing thread: it tries to destroy itself, its game object
// and its source and to stop the sound. Each call is refused with the engine's exception, the mix
// goes on, and the main thread finds everything as it was.
#include "Runtime/Audio/AudioClasses.h"
#include "Runtime/Audio/AudioManager.h"
#include "Runtime/Audio/AudioSource.h"
#include "Runtime/Audio/Kit/AudioKit.h"
#include "Runtime/Bindings/Tests/BindingsTestRuntime.h"
#include "Runtime/Foundation/Threads/Thread.h"
#include "Runtime/Mono/ManagedObjectBinding.h"
#include "Runtime/Objects/ClassRegistry.h"
#include "Runtime/Objects/Scene/Behaviour.h"
#include "Runtime/Objects/Scene/GameManager.h"
#include "Runtime/Objects/Scene/GameObject.h"
#include "Runtime/Objects/Scene/ObjectDestruction.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <string>

namespace
{
// The real kit, mixing on its own thread into no device.
AudioKitSystem* MakeNoSoundKit()
{
    AudioKitSystem* system = nullptr;
    if (AudioKitSystem::Create(&system) != kAudioOK)
        return nullptr;
    system->SetOutput(kAudioOutputNoSound);
    system->SetSoftwareFormat(48000, kAudioFormatPCMFloat, 0, 8, kAudioResamplerLinear);
    system->SetDSPBufferSize(256, 4);
    return system;
}
} // namespace

TEST(AudioCallbackAttack, AFilterThatDestroysFromTheMixingThreadIsRefusedAndKeepsRunning)
{
    ASSERT_TRUE(StartBindingsTestRuntime());
    Audio::InstallModule();
    SetAudioKitSystemFactory(&MakeNoSoundKit);
    auto* manager = static_cast<AudioManager*>(ProduceObject(ClassID::AudioManager, 0, kMemBaseObject, kCreateObjectDefault));
    SetManagerInContext(kAudioManagerSlot, manager);
    manager->AwakeAfterLoad(0);
    ASSERT_TRUE(manager->HasInitializedSystem());
    Morvo::GameObject* speaker =
        Morvo::GameObject::CreateWithComponents("Speaker", "Transform", "AudioListener", "AudioSource", nullptr);
    const std::int32_t speakerID = speaker->GetInstanceID();
    void* arguments[] = {WrapperForObject(speaker)};
    ASSERT_EQ(RunCheckWith("SelfDestroyingFilter", "Arm", arguments, 1), "armed");
    auto* source = static_cast<AudioSource*>(speaker->FindComponentByClassID(ClassID::AudioSource));
    auto* filter = static_cast<Behaviour*>(speaker->FindComponentByClassID(ClassID::MonoBehaviour));
    ASSERT_NE(filter, nullptr);
    const std::int32_t filterID = filter->GetInstanceID();
    const std::int32_t sourceID = source->GetInstanceID();
    // A source without a clip plays its script filter as its sound.
    source->Play();
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(400);
    while (std::chrono::steady_clock::now() < end)
    {
        manager->Update();
        Thread::SleepSeconds(0.002);
    }
    // The mixing thread stops before the counts are read.
    manager->CloseAudioSystem();
    int blocks = 0, refused = 0;
    ASSERT_EQ(std::sscanf(RunCheckOf("SelfDestroyingFilter", "Counts").c_str(), "%d,%d", &blocks, &refused), 2);
    EXPECT_GT(blocks, 10) << "the mixing thread ran the filter";
    EXPECT_EQ(refused, 5 * blocks) << "every call from the mixing thread was refused";
    EXPECT_EQ(FindObjectByInstanceID(speakerID), speaker);
    EXPECT_EQ(FindObjectByInstanceID(filterID), filter);
    EXPECT_EQ(FindObjectByInstanceID(sourceID), source);
    EXPECT_TRUE(filter->GetEnabled());
    DestroyObjectImmediate(speaker);
    SetManagerInContext(kAudioManagerSlot, nullptr);
    DeleteObject(manager);
    SetAudioKitSystemFactory(nullptr);
}
