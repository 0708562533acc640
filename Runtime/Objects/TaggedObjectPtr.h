#pragma once

#include "Runtime/Objects/ObjectReferences.h"

#include <cstdint>

class Object;

// A link that holds either an object pointer or, with the low bit set, an instance ID not yet
// resolved (instance IDs are even, so the bit is free). Reading resolves the ID through
// InstanceIDToObject, loading the object when needed, and keeps the pointer. An ID that resolves to
// nothing stays an ID, so a later read may still find the object.
//
// A T that names its class (`static constexpr int kLinkClassID`) is checked: an ID that resolves to
// an object of another class (damaged data) reads as null and stays an ID, so the object is never
// cast to what it is not.
template <typename T>
class TaggedObjectPtr
{
public:
    TaggedObjectPtr() = default;
    explicit TaggedObjectPtr(T* object) { SetObject(object); }

    void SetObject(T* object) { m_Word = reinterpret_cast<std::uintptr_t>(object); }
    void SetInstanceID(std::int32_t instanceID)
    {
        m_Word = instanceID == 0 ? 0 : (static_cast<std::uintptr_t>(static_cast<std::uint32_t>(instanceID)) | 1u);
    }

    bool IsResolved() const { return (m_Word & 1u) == 0; }
    bool IsNull() const { return m_Word == 0; }

    // The object, resolving (and remembering) a pending instance ID.
    T* Get()
    {
        if (IsResolved())
            return reinterpret_cast<T*>(m_Word);
        T* object;
        if constexpr (requires { T::kLinkClassID; })
            object = static_cast<T*>(InstanceIDToObjectOfClass(GetPendingInstanceID(), T::kLinkClassID));
        else
            object = static_cast<T*>(InstanceIDToObject(GetPendingInstanceID()));
        if (object != nullptr)
            m_Word = reinterpret_cast<std::uintptr_t>(object);
        return object;
    }
    T* operator->() { return Get(); }

    // The instance ID without resolving: the pending one, or the object's.
    std::int32_t GetInstanceID() const
    {
        if (!IsResolved())
            return GetPendingInstanceID();
        return InstanceIDOf(reinterpret_cast<const Object*>(reinterpret_cast<const T*>(m_Word)));
    }

private:
    std::int32_t GetPendingInstanceID() const
    {
        return static_cast<std::int32_t>(static_cast<std::uint32_t>(m_Word & ~std::uintptr_t(1)));
    }

    std::uintptr_t m_Word = 0;
};
