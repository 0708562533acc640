#pragma once

#include "Runtime/Mono/MonoBehaviour.h"
#include "Runtime/Mono/Tests/MonoTestRuntime.h"
#include "Runtime/Objects/Scene/GameObject.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

class DelayedCallManager;

// Scripts of CoroutineScripts.dll on game objects, run by the player loop frame by frame. The test
// clock adds half a second per frame; the delayed-call manager and the script bindings are live.
class ScriptFrameFixture : public testing::Test
{
protected:
    void SetUp() override;
    void TearDown() override;

    // One frame of the player loop (batch mode, rendering on), with the frame counter and the
    // game time advanced first.
    void Frame();
    void Frames(int count);
    static int FrameNumber();
    static void SetTime(double seconds);

    static MonoClass* ScriptClass(const char* name);
    // What the scripts traced since the last call.
    static std::string TakeTrace();

    Morvo::GameObject* NewGameObject(const char* name);
    MonoBehaviour* AddScript(Morvo::GameObject& gameObject, const char* className);
    // The script asset of the class, registered with the scripting manager.
    MonoScript* ScriptFor(const char* className);
    // Keeps the object to destroy after the test (script objects without a game object).
    void Keep(Object* object);

    // Calls an instance method of the script; arguments as the runtime takes them.
    static MonoObject* Call(MonoBehaviour& behaviour, const char* method, void** arguments = nullptr);
    static std::string CallForText(MonoBehaviour& behaviour, const char* method, void** arguments = nullptr);

    DelayedCallManager& Calls() { return *m_Calls; }

private:
    DelayedCallManager* m_Calls = nullptr;
    std::vector<std::int32_t> m_Objects;
};
