#pragma once

// What script behaviours join while in their active state beyond the update lists, and the cells
// through which the camera, GUI and audio modules serve them. The lists live here, below the script
// layer and below the modules that walk them. Each cell is filled by its module when it starts;
// while one is empty the behaviours register nothing with that module and lose nothing.
#include "Runtime/Objects/Scene/BehaviourUpdateList.h"

#include <cstdint>
#include <vector>

class Object;
namespace Morvo
{
class Component;
}

// A list of behaviours without execution orders: the camera registry's render-object list (members
// linked at the front) and the GUI manager's list of GUI behaviours (members appended). Main thread
// only. Walkers call out, and a callee may destroy any member: they take the members' instance IDs
// first and re-resolve each before its call.
class BehaviourCallList
{
public:
    BehaviourCallList();
    ~BehaviourCallList();
    BehaviourCallList(const BehaviourCallList&) = delete;
    BehaviourCallList& operator=(const BehaviourCallList&) = delete;

    // Unlinks the node from any list first.
    void AddAtFront(BehaviourListNode& node);
    void AddAtBack(BehaviourListNode& node);
    static void Remove(BehaviourListNode& node);
    bool IsEmpty() const { return m_Head.next == &m_Head; }
    // The members' instance IDs in list order.
    std::vector<std::int32_t> MemberInstanceIDs() const;

private:
    BehaviourListNode m_Head;
};

BehaviourCallList& GetRenderObjectBehaviours();
BehaviourCallList& GetGUIBehaviours();

// The calls the script layer answers for the members of the lists, filled by the script layer. The
// camera registry calls renderObject for each member of the render-object list in its render-object
// pass; the GUI manager calls doGUI with its two values and learns whether OnGUI finished.
struct ScriptBehaviourCalls
{
    void (*renderObject)(Behaviour& behaviour);
    bool (*doGUI)(Behaviour& behaviour, int layoutType, int skinMode);
};
void SetScriptBehaviourCalls(const ScriptBehaviourCalls* calls);
const ScriptBehaviourCalls* GetScriptBehaviourCalls();
// Walks the list through the script layer's calls: each member still alive and still listed when
// its turn comes gets one call. Without the script layer, nothing.
void CallRenderObjectBehaviours();

// A script image filter as the camera runs it: the behaviour, the source and destination textures.
typedef void (*ImageFilterCallback)(Object* behaviour, Object* source, Object* destination);
// Image filters on cameras, filled by the camera module: a behaviour is added to the camera on its
// game object with its callback and the two ordering flags, and removed by the same pair.
struct CameraImageFilterHooks
{
    void (*add)(Morvo::Component& camera, Object& behaviour, ImageFilterCallback callback, bool transformsToLDR,
                bool afterOpaque);
    void (*remove)(Morvo::Component& camera, Object& behaviour, ImageFilterCallback callback);
};
void SetCameraImageFilterHooks(const CameraImageFilterHooks* hooks);
const CameraImageFilterHooks* GetCameraImageFilterHooks();

// Script audio filters, filled by the audio module: a filter is made for a behaviour whose script
// reads audio, switched on and off (bypass) as the behaviour enters and leaves its active state,
// and released with the behaviour.
struct ScriptAudioFilterHooks
{
    void* (*create)(Behaviour& behaviour);
    void (*setBypass)(void* filter, bool bypass);
    void (*release)(void* filter);
};
void SetScriptAudioFilterHooks(const ScriptAudioFilterHooks* hooks);
const ScriptAudioFilterHooks* GetScriptAudioFilterHooks();
