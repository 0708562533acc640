/*
 * Holds an animator controller's constant data together with the clips and name table stored
 * beside it, and keeps the bindings derived from them. Data arrives either through Transfer or
 * through SetControllerConstant, and both check it and discard a constant that fails. The constant
 * lives in m_Allocator and the bindings in m_BindingAllocator, so the bindings can be dropped and
 * rebuilt alone. Because they are built from the constant, they must go before it does. A change
 * to a watched clip drops them and tells the controller's users, and the next request for them
 * builds them again.
 */
#include "Runtime/Humanoid/AnimatorController.h"

#include "Runtime/Animation/MuscleClip.h"
#include "Runtime/Foundation/Hash/Crc32.h"
#include "Runtime/Foundation/Log/LogAssert.h"
#include "Runtime/Foundation/Memory/MemoryManager.h"
#include "Runtime/Humanoid/AnimationSetBindings.h"
#include "Runtime/Humanoid/ControllerConstant.h"
#include "Runtime/Humanoid/StateMachine.h"
#include "Runtime/Objects/ClassRegistry.h"
#include "Runtime/Objects/MessageHandler.h"
#include "Runtime/Serialization/BlobWriter.h"
#include "Runtime/Serialization/ObjectSerialize.h"

#include <cstdio>
#include <cstring>
#include <type_traits>

namespace
{
template <typename TransferFunction>
bool ReaderFailed(TransferFunction& transfer)
{
    // Transfer types without a cached reader, such as those that don't read, fail the requires
    // test at compile time and count as not failed.
    if constexpr (requires { transfer.GetCachedReader().HasFailed(); })
        return transfer.GetCachedReader().HasFailed();
    else
        return false;
}

Object* ProduceAnimatorController(MemoryLabel label, ObjectCreationMode mode)
{
    return MORVO_NEW(AnimatorController, label)(label, mode);
}

void ControllerClipModified(Object* receiver, int, MessageData&)
{
    // The bindings hold the clip's constant and reference mapping, which may be gone now.
    static_cast<AnimatorController*>(receiver)->DropAnimationSetBindings();
    static_cast<RuntimeAnimatorController*>(receiver)->NotifyUsers();
}

void InitializeAnimatorControllerClass()
{
    RegisterStateConstantRenamedFields();
    RegisterMessageCallback(ClassID::AnimatorController, kOnDidModifyMotion, &ControllerClipModified, 0);
}
} // namespace

RuntimeAnimatorController::RuntimeAnimatorController(MemoryLabel label, ObjectCreationMode mode)
    : NamedObject(label, mode), m_Users(this), m_WatchedClips(this)
{
}

RuntimeAnimatorController::~RuntimeAnimatorController()
{
    m_WatchedClips.Clear();
    m_Users.Clear();
}

void RuntimeAnimatorController::NotifyUsers()
{
    // Each receiver gets a fresh MessageData, so nothing one handler writes into it reaches the
    // next.
    m_Users.ForEachTargetOwnerFromLast([](Object* receiver) {
        MessageData data;
        SendMessageToObject(receiver, kOnDidModifyAnimatorController, data);
    });
}

void RuntimeAnimatorController::RegisterAsClipUser()
{
    // Emptying the list first lets this run again after the clips change without keeping links to
    // the old ones.
    m_WatchedClips.Clear();
    const std::vector<PPtr<AnimationClip>> clips = GetClipsToWatch();
    m_WatchedClips.Reserve(static_cast<int>(clips.size()));
    for (const PPtr<AnimationClip>& reference : clips)
    {
        // References come from stored data: anything that is not a clip counts as none.
        Object* object = InstanceIDToObject(reference.GetInstanceID());
        // The class test must come before the cast, since static_cast checks nothing at run time.
        if (object != nullptr && object->IsDerivedFromClass(ClassID::AnimationClip))
            static_cast<AnimationClip*>(object)->AddMutualUser(m_WatchedClips);
    }
}

AnimatorController::AnimatorController(MemoryLabel label, ObjectCreationMode mode)
    : RuntimeAnimatorController(label, mode)
{
}

AnimatorController::~AnimatorController()
{
    // Users are told while the constant and its bindings still exist, and before the base
    // destructor clears the list they are found through.
    NotifyUsers();
    m_TOS.clear();
    DropAnimationSetBindings();
    m_Controller = nullptr;
    m_Allocator.Release();
}

template <typename TransferFunction>
void AnimatorController::Transfer(TransferFunction& transfer)
{
    transfer.DeclareVersion(2);
    RuntimeAnimatorController::Transfer(transfer);
    transfer.Transfer(m_ControllerSize, "m_ControllerSize");
    if constexpr (std::is_same_v<TransferFunction, ProxyTransfer>)
    {
        // A proxy transfer is given a default-constructed constant, so it works without a loaded
        // one and leaves m_Controller alone.
        ControllerConstant prototype;
        transfer.Transfer(prototype, "m_Controller");
    }
    else
    {
        // The bindings were built from the constant that is about to be read over, so they go
        // first.
        if constexpr (TransferFunction::kIsReading && !TransferFunction::kIsRemap)
            DropAnimationSetBindings();
        if (m_Controller == nullptr)
        {
            // A constant read from a file lands in one block; the stored size is only a hint.
            if constexpr (TransferFunction::kIsReading && !TransferFunction::kIsRemap)
                m_Allocator.Reserve(CapBlobSizeHint(m_ControllerSize, StoredBytesOfReader(transfer)));
            // A remap works on what is already there: with no constant loaded it allocates nothing
            // and the block below is skipped.
            if constexpr (!TransferFunction::kIsRemap)
                m_Controller = NewBlobElements<ControllerConstant>(&m_Allocator, 1);
        }
        if (m_Controller != nullptr)
        {
            // The scope covers the constant alone; the name table and clip list below are
            // transferred outside it.
            BlobAllocatorScope<TransferFunction> scope(transfer, &m_Allocator);
            transfer.Transfer(*m_Controller, "m_Controller");
        }
    }
    transfer.Transfer(m_TOS, "m_TOS");
    transfer.Transfer(m_AnimationClips, "m_AnimationClips");
    transfer.Align();
    if constexpr (TransferFunction::kIsReading && !TransferFunction::kIsRemap)
    {
        // The checks wait until every field has been read, so a reader failure in the name table
        // or clip list also discards the constant. Reader failure is tested first, which keeps
        // validation from running on data that was cut short.
        if (m_Controller == nullptr)
            return;
        const char* reason = nullptr;
        if (ReaderFailed(transfer))
            DropDamagedConstant("its stored data is cut short or damaged");
        else if (!IsControllerConstantValid(*m_Controller, &reason))
            DropDamagedConstant(reason);
    }
}

MORVO_IMPLEMENT_OBJECT_SERIALIZE(AnimatorController)

void AnimatorController::DropDamagedConstant(const char* reason)
{
    if (m_Controller == nullptr)
        return;
    // A very long name is cut to fit the buffer, and the reason after it may then be lost.
    char message[256];
    std::snprintf(message, sizeof message, "AnimatorController '%s' is not usable: %s. It is ignored.", GetName(),
                  reason);
    ErrorStringObject(message, GetInstanceID());
    // Only the constant, its size and the bindings are reset; m_TOS and m_AnimationClips keep what
    // was read.
    DropAnimationSetBindings();
    m_Controller = nullptr;
    m_ControllerSize = 0;
    m_Allocator.Release();
}

void AnimatorController::AwakeAfterLoad(int awakeMode)
{
    RuntimeAnimatorController::AwakeAfterLoad(awakeMode);
    // Reading drops the bindings, so a freshly loaded constant gets here; one discarded as damaged
    // leaves m_Controller null and neither registers clips nor builds.
    if (m_AnimationSetBindings == nullptr && m_Controller != nullptr)
    {
        RegisterAsClipUser();
        BuildAnimationSetBindings();
    }
}

const AnimationSetBindings* AnimatorController::GetAnimationSetBindings()
{
    // Bindings dropped by a clip change are rebuilt here on demand. Without a constant the build
    // does nothing and the result stays null.
    if (m_AnimationSetBindings == nullptr)
        BuildAnimationSetBindings();
    return m_AnimationSetBindings;
}

void AnimatorController::BuildAnimationSetBindings()
{
    if (m_Controller == nullptr)
        return;
    m_AnimationSetBindings = CreateAnimationSetBindings(m_Controller, GetAnimationClips(), m_BindingAllocator);
}

void AnimatorController::DropAnimationSetBindings()
{
    // The bindings are not destroyed one by one; releasing their allocator gives back all their
    // memory.
    m_AnimationSetBindings = nullptr;
    m_BindingAllocator.Release();
}

std::vector<PPtr<AnimationClip>> AnimatorController::GetAnimationClips()
{
    GetControllerConstant();
    return m_AnimationClips;
}

EngineString AnimatorController::StringFromID(std::uint32_t id) const
{
    // An id missing from the table gives an empty string.
    const auto found = m_TOS.find(id);
    return found != m_TOS.end() ? found->second : EngineString();
}

void AnimatorController::SetControllerConstant(const ControllerConstant* constant,
                                               const std::map<std::uint32_t, EngineString>& tos,
                                               const std::vector<PPtr<AnimationClip>>& clips)
{
    // Users hear of the change before anything they may still refer to is released.
    NotifyUsers();
    DropAnimationSetBindings();
    m_Controller = nullptr;
    m_ControllerSize = 0;
    m_Allocator.Release();
    m_TOS = tos;
    m_AnimationClips = clips;
    if (constant != nullptr)
    {
        BlobByteArray bytes(kMemAnimation);
        {
            // The constant is written as one contiguous image in the running program's layout,
            // which is why a plain copy and a cast suffice below. The inner block ends the writer
            // before the bytes are measured and copied.
            BlobWriter writer(bytes, 0, kBlobTargetRunningProgram);
            writer.Transfer(const_cast<ControllerConstant&>(*constant), "Base");
        }
        m_Allocator.Reserve(bytes.size());
        void* block = m_Allocator.Allocate(bytes.size(), 16);
        // If the allocation fails, the controller stays without a constant and its size stays 0.
        if (block != nullptr)
        {
            std::memcpy(block, bytes.data(), bytes.size());
            m_Controller = static_cast<ControllerConstant*>(block);
            m_ControllerSize = static_cast<std::uint32_t>(bytes.size());
        }
    }
    const char* reason = nullptr;
    if (m_Controller != nullptr && !IsControllerConstantValid(*m_Controller, &reason))
        DropDamagedConstant(reason);
    // Tested again because DropDamagedConstant may just have cleared it. The bindings are left to
    // the first GetAnimationSetBindings call.
    if (m_Controller != nullptr)
        RegisterAsClipUser();
}

std::uint32_t AppendPathHash(std::uint32_t state, const char* name)
{
    // The start state means an empty path, so the first name gets no separator. Appending "Hips"
    // and then "Spine" feeds "Hips", "/" and "Spine", the same bytes as hashing "Hips/Spine" in
    // one go.
    if (state != kCrc32Start)
        state = Crc32Update(state, "/", 1);
    return Crc32Update(state, name, std::strlen(name));
}

void SupplyAnimatorControllerClasses()
{
    // The base class is registered without a produce function, unlike AnimatorController below.
    SetClassImplementation(ClassID::RuntimeAnimatorController,
                           {static_cast<int>(sizeof(RuntimeAnimatorController)), nullptr, nullptr, nullptr, nullptr});
    SetClassImplementation(ClassID::AnimatorController,
                           {static_cast<int>(sizeof(AnimatorController)), &ProduceAnimatorController,
                            &InitializeAnimatorControllerClass, nullptr, nullptr});
}
