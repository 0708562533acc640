#pragma once

// One procedural package held as bytes (class 184). Linking reads the package; materials that are
// instances of one prototype share a block of linked data saved here, so only the first of them
// links. The class's post-initialisation and clean-up make and destroy the procedural system.
#include "Runtime/Foundation/Containers/dynamic_array.h"
#include "Runtime/Foundation/Strings/EngineString.h"
#include "Runtime/Objects/Scene/NamedObject.h"

#include <cstdint>
#include <map>
#include <set>
#include <utility>
#include <vector>

// What a link of a package depends on besides the package and the prototype: each output's
// format, mip maps and channel sources, and the values fixed into the link. Instances of one
// prototype whose outputs differ in any of these need linked data of their own.
using ProceduralLinkLayout = std::vector<std::uint32_t>;

class ProceduralArchive : public NamedObject
{
public:
    ProceduralArchive(MemoryLabel label, ObjectCreationMode mode);
    ~ProceduralArchive() override;

    int GetClassIDVirtual() const override { return ClassID::ProceduralArchive; }
    static constexpr int kClassID = ClassID::ProceduralArchive;
    static const char* GetPPtrTypeString() { return "PPtr<ProceduralArchive>"; }
    MORVO_DECLARE_OBJECT_SERIALIZE();

    const dynamic_array<std::uint8_t>& GetPackageData() const { return m_PackageData; }
    void SetPackageData(const std::uint8_t* data, std::size_t size) { m_PackageData.assign(data, data + size); }

    // Linked data saved for the instances of one prototype and layout (worker, under the system's
    // link lock). Without a layout: the first saved for any layout of the prototype.
    bool HasLinkedData(const EngineString& prototype, const ProceduralLinkLayout* layout = nullptr) const
    {
        return FindLinkedData(prototype, layout) != nullptr;
    }
    const void* GetLinkedData(const EngineString& prototype, const ProceduralLinkLayout* layout = nullptr) const;
    std::uint32_t GetLinkedDataSize(const EngineString& prototype, const ProceduralLinkLayout* layout = nullptr) const;
    // A copy of the data (alignment 32, label Procedural); refused when the prototype has one for
    // the layout.
    bool SaveLinkedData(const EngineString& prototype, const void* data, std::uint32_t size,
                        const ProceduralLinkLayout& layout = {});
    // Whether the block is one of the saved ones, which only the archive frees.
    bool KeepsLinkedData(const void* data) const;

    // State of the batch being linked: whether the package was pushed to its linker, and the
    // prototype names of the batch's materials that use this archive.
    bool IsAssemblyPushed() const { return m_AssemblyPushed; }
    void SetAssemblyPushed(bool pushed) { m_AssemblyPushed = pushed; }
    std::multiset<EngineString>& GetPushedPrototypes() { return m_PushedPrototypes; }

private:
    struct LinkedBlock
    {
        void* data = nullptr;
        std::uint32_t size = 0;
    };

    using LinkedDataKey = std::pair<EngineString, ProceduralLinkLayout>;

    void FreeLinkedData();
    const LinkedBlock* FindLinkedData(const EngineString& prototype, const ProceduralLinkLayout* layout) const;

    dynamic_array<std::uint8_t> m_PackageData;
    bool m_AssemblyPushed = false;
    std::multiset<EngineString> m_PushedPrototypes;
    std::map<LinkedDataKey, LinkedBlock> m_SavedLinkedData;
};

Object* ProduceProceduralArchive(MemoryLabel label, ObjectCreationMode mode);
