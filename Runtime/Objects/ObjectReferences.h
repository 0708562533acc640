#pragma once

#include <cstdint>

class Object;

// The object of an instance ID: the live object, else (positive IDs only) the object loaded from
// its file by the persistent object manager. 0 and runtime IDs not in the map answer null.
// Main thread only; other threads use InstanceIDToObjectThreadSafe.
Object* InstanceIDToObject(std::int32_t instanceID);
// The same steps without the test for 0.
Object* InstanceIDToObjectVariant(std::int32_t instanceID);
// InstanceIDToObject, answered only for MonoBehaviour (class 114) and classes derived from it.
Object* InstanceIDToMonoBehaviour(std::int32_t instanceID);

// InstanceIDToObject, answered only when the object is of that class or derived from it: a link
// read from a file may name an object of any class.
Object* InstanceIDToObjectOfClass(std::int32_t instanceID, int classID);
// InstanceIDToObjectVariant with the same class test.
Object* InstanceIDToObjectVariantOfClass(std::int32_t instanceID, int classID);

// A reference to an object by instance ID (0 is the null reference); the stored value is the same
// for every T. A T that names its class (`static constexpr int kClassID`) is checked on dereference:
// a link naming an object of another class (damaged or hostile data) reads as null, so the object
// is never cast to what it is not. Object, and any T without an ID, dereference unchecked.
template <typename T>
class PPtr
{
public:
    PPtr() = default;
    explicit PPtr(std::int32_t instanceID) : m_InstanceID(instanceID) {}
    PPtr(const Object* object) { *this = object; }

    PPtr& operator=(const Object* object);
    PPtr& operator=(std::int32_t instanceID)
    {
        m_InstanceID = instanceID;
        return *this;
    }

    std::int32_t GetInstanceID() const { return m_InstanceID; }
    void SetInstanceID(std::int32_t instanceID) { m_InstanceID = instanceID; }

    T* Dereference() const
    {
        if constexpr (requires { T::kClassID; })
            return static_cast<T*>(InstanceIDToObjectOfClass(m_InstanceID, T::kClassID));
        else
            return static_cast<T*>(InstanceIDToObject(m_InstanceID));
    }
    T* DereferenceVariant() const
    {
        if constexpr (requires { T::kClassID; })
            return static_cast<T*>(InstanceIDToObjectVariantOfClass(m_InstanceID, T::kClassID));
        else
            return static_cast<T*>(InstanceIDToObjectVariant(m_InstanceID));
    }
    T* operator->() const { return Dereference(); }
    operator T*() const { return Dereference(); }

    bool IsNull() const { return m_InstanceID == 0; }
    bool operator==(const PPtr& other) const { return m_InstanceID == other.m_InstanceID; }
    bool operator!=(const PPtr& other) const { return m_InstanceID != other.m_InstanceID; }
    bool operator<(const PPtr& other) const { return m_InstanceID < other.m_InstanceID; }

private:
    std::int32_t m_InstanceID = 0;
};

std::int32_t InstanceIDOf(const Object* object);

template <typename T>
PPtr<T>& PPtr<T>::operator=(const Object* object)
{
    m_InstanceID = InstanceIDOf(object);
    return *this;
}
