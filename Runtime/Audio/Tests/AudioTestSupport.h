#pragma once

#include "Runtime/Audio/AudioManager.h"
#include "Runtime/Audio/Kit/RecordingAudioKit.h"
#include "Runtime/Objects/Scene/ComponentRequirements.h"
#include "Runtime/Objects/Scene/GameObject.h"
#include "Runtime/Objects/Scene/Transform.h"

#include <gtest/gtest.h>

#include <initializer_list>

// The object registry with the scene and audio classes registered and initialised and the manager
// context's class IDs looked up. The audio manager's kit system comes from MakeSystem: a recording
// fake by default (kept in `kit` until the manager releases it). Tear-down deletes every live object
// and restores the mixer factory and the command line.
class AudioClassesTest : public ::testing::Test
{
protected:
    void SetUp() override;
    void TearDown() override;

    // A new manager in slot 3, not yet awake.
    AudioManager& MakeManager();
    // Kit systems made for the manager from now on: the mixer on the offline output.
    void UseOfflineMixer(int sampleRate = 48000, unsigned blockFrames = 256);
    // The mixer on the no-sound output, whose own thread mixes a block whenever one is due.
    void UseNoSoundMixer(int sampleRate = 48000, unsigned blockFrames = 256);

public:
    static RecordingAudioKit* kit;
    // Runs on each recording kit as it is made, before the manager calls it (default: a stereo
    // driver panel).
    static void (*prepareKit)(RecordingAudioKit& kit);
    // Test classes of the fixture (a test filter as class 169, a rigid-body stand-in as class 54),
    // the time manager in slot 7 and the player classes are supplied by every fixture.

};

// The player's command line for the test's duration (the program name comes first).
void SetTestCommandLine(std::initializer_list<const char*> arguments);

// Adds a component of class T to the object; a refusal fails the test with the reason.
template <typename T>
T& Add(GameObject& gameObject)
{
    EngineString error;
    Component* component = Morvo::AddComponent(gameObject, T::kClassID, nullptr, &error);
    EXPECT_NE(component, nullptr) << error.CStr();
    return *static_cast<T*>(component);
}

inline Transform& TransformOf(GameObject& gameObject)
{
    return *gameObject.QueryComponent<Transform>();
}
