/*
 * Walks an object's fields to find its references and passes each one, with the meta flags in
 * force at that point, to a GenerateIDFunctor. Transfer pushes the field's flags, lets
 * SerializeTraits descend into the value and pops them again; references end up in TransferPPtr.
 * Whether the object changes depends on the write-back choice made at construction, so the same
 * walk can either collect references or replace them.
 */
#pragma once

#include "Runtime/Serialization/BlobTypes.h"
#include "Runtime/Serialization/SerializeTraits.h"

#include <type_traits>
#include <vector>

// Maps an object reference: (instance ID, the meta flags of the field) -> instance ID.
class GenerateIDFunctor
{
public:
    virtual ~GenerateIDFunctor() = default;
    virtual std::int32_t GenerateInstanceID(std::int32_t instanceID, std::uint32_t metaFlags) = 0;
};

// Visits every object reference, maps it through the functor and, with write-back, stores the
// result. Meta flags inherit downwards through a stack.
class RemapPPtrTransfer : public TransferBase
{
public:
    static constexpr bool kIsReading = true;
    static constexpr bool kIsRemap = true;

    // The 0 at the bottom of the stack stands for "no flags" and stays there, so back() is valid
    // for the first push and after the last pop.
    RemapPPtrTransfer(std::uint32_t options, bool writeBack) : TransferBase(options), m_WriteBack(writeBack)
    {
        m_MetaFlagStack.reserve(4);
        m_MetaFlagStack.push_back(0);
    }

    // The functor is not owned and must stay alive during the walk. While none is set, references
    // are left as they are.
    void SetGenerateIDFunctor(GenerateIDFunctor* functor) { m_Functor = functor; }
    GenerateIDFunctor* GetGenerateIDFunctor() const { return m_Functor; }
    bool WritesBack() const { return m_WriteBack; }
    bool AssignsReadValues() const { return m_WriteBack; }

    void PushMetaFlag(std::uint32_t flags)
    {
        // Each entry already holds the flags of its ancestors. With 0x1 on top, pushing 0x4 stores
        // 0x5, and the pop brings back 0x1.
        m_MetaFlagStack.push_back(flags | m_MetaFlagStack.back());
        m_CurrentMetaFlags = m_MetaFlagStack.back();
    }
    void PopMetaFlag()
    {
        if (m_MetaFlagStack.size() > 1)
            m_MetaFlagStack.pop_back();
        m_CurrentMetaFlags = m_MetaFlagStack.back();
    }
    std::uint32_t CurrentMetaFlags() const { return m_CurrentMetaFlags; }

    template <typename T>
    void Transfer(T& data, const char*, std::uint32_t metaFlags = 0)
    {
        // Basic values hold no references, so they are skipped at compile time without touching
        // the flag stack.
        if constexpr (!SerializeTraits<T>::kIsBasic)
        {
            PushMetaFlag(metaFlags);
            SerializeTraits<T>::Transfer(data, *this);
            PopMetaFlag();
        }
    }
    template <typename T>
    void TransferBasicData(T&)
    {
    }
    void Align() {}
    void AlignStream() {}
    void TransferPPtr(std::int32_t& instanceID)
    {
        if (m_Functor == nullptr)
            return;
        // The functor is called even without write-back, which lets it record references while the
        // object stays unchanged.
        const std::int32_t mapped = m_Functor->GenerateInstanceID(instanceID, m_CurrentMetaFlags);
        if (m_WriteBack)
            instanceID = mapped;
    }
    template <typename Container>
    void TransferSTLStyleArray(Container& data, std::uint32_t)
    {
        using Element = typename ContainerAccess<Container>::Element;
        // Elements bypass Transfer, so no flags are pushed per element: they see those of the
        // enclosing field. Arrays of basic elements generate no loop at all.
        if constexpr (!SerializeTraits<Element>::kIsBasic)
            for (auto& element : data)
                SerializeTraits<Element>::Transfer(element, *this);
    }
    void TransferTypelessData(dynamic_array<std::uint8_t>&, const char*, std::uint32_t = 0) {}

    // Blob rules (BlobTypes.h): the walk follows what is there and allocates nothing.
    template <typename T>
    void TransferOffsetPtr(OffsetPtr<T>& pointer)
    {
        // A null pointer has no target to search and ends this branch of the walk.
        if (T* target = pointer.Get())
            Transfer(*target, "data");
    }
    template <typename T>
    void TransferBlobArray(BlobArray<T>& data)
    {
        BlobArrayAccess<T> access(data, nullptr);
        TransferSTLStyleArray(access, 0);
    }
    template <typename T, std::uint32_t N>
    void TransferStaticArray(staticvector<T, N>& data)
    {
        StaticVectorAccess<T, N> access(data);
        TransferSTLStyleArray(access, 0);
    }

private:
    bool m_WriteBack;
    GenerateIDFunctor* m_Functor = nullptr;
    std::vector<std::uint32_t> m_MetaFlagStack;
    // Copy of the top of m_MetaFlagStack, renewed on each push and pop.
    std::uint32_t m_CurrentMetaFlags = 0;
};
