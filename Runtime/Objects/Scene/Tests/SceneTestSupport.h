#pragma once

#include "Runtime/Foundation/Memory/MemoryManager.h"
#include "Runtime/Objects/ClassRegistry.h"
#include "Runtime/Objects/Scene/Component.h"
#include "Runtime/Objects/Scene/GameObject.h"

#include <string>
#include <vector>

// What test components did, in order: "<name> awake <mode>", "<name> deactivate <mode>", ...
std::vector<std::string>& SceneEventLog();

class RecordingComponent;
// Called after each recorded awake or deactivation, and when destruction prepares the component,
// with the component and the event ("awake", "deactivate", "destroy"): tests destroy or re-parent from inside the engine's walks. Null clears it.
void SetSceneEventHook(void (*hook)(RecordingComponent& component, const char* event));

// A component of any class ID for tests: it records its awakenings and deactivations under its
// game object's name and can report message-interest bits.
class RecordingComponent : public Component
{
public:
    RecordingComponent(MemoryLabel label, ObjectCreationMode mode, int classID)
        : Component(label, mode), m_ClassID(classID)
    {
    }
    int GetClassIDVirtual() const override { return m_ClassID; }
    void AwakeAfterLoad(int awakeMode) override;
    void Deactivate(int deactivateMode) override;
    void PrepareForDestruction() override;
    std::uint32_t ReportMessageInterest() override { return interest; }
    void ReceiveMessageInterest(std::uint32_t mask) override { receivedMask = mask; }

    std::uint32_t interest = 0;
    std::uint32_t receivedMask = 0;

private:
    int m_ClassID;
};

template <int kClassID>
Object* ProduceRecordingComponent(MemoryLabel label, ObjectCreationMode mode)
{
    return MORVO_NEW(RecordingComponent, label)(label, mode, kClassID);
}

// Supplies the recording component as the implementation of a component class of the table.
template <int kClassID>
void UseRecordingComponentFor()
{
    SetClassImplementation(kClassID, {static_cast<int>(sizeof(RecordingComponent)), &ProduceRecordingComponent<kClassID>,
                                      nullptr, nullptr, nullptr});
}

// Starts the object runtime with the scene classes: registry, events, common strings, every class,
// message numbering, class initialisation (then `registerMessages`, when given), post-initialisation
// and the message support table. Stop deletes every live object and undoes all of it.
void StartSceneRuntime(void (*supplyImplementations)() = nullptr, void (*registerMessages)() = nullptr);
void StopSceneRuntime();
// Deletes every live object.
void DeleteAllSceneObjects();

// A run-time game object with the name, active flag set, and components of the given classes.
GameObject* MakeGameObject(const char* name, std::initializer_list<int> componentClasses = {});

// Collects error and warning texts from the log while alive.
class SceneLogCapture
{
public:
    SceneLogCapture();
    ~SceneLogCapture();
    const std::vector<std::string>& Texts() const;
    int CountContaining(const std::string& text) const;
};
