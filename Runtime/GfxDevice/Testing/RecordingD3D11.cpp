#include "Runtime/GfxDevice/Testing/RecordingD3D11.h"

#include <cstdio>
#include <strings.h>

#include "Runtime/GfxDevice/D3DLibraryLoader.h"
#include "Runtime/GfxDevice/Testing/RecordingD3D11Objects.h"

using namespace D3D11Recording;

static D3D11Recorder* sCurrent = nullptr;

namespace
{
// The libraries the stand-in provides, and whether a test removed one.
struct ProvidedLibrary
{
    const char* name;
    D3DLibraryEntryLookup lookup;
};

const ProvidedLibrary kLibraries[] = {
    {"d3d11.dll", &FindDeviceEntry},
    {"dxgi.dll", &FindDXGIEntry},
    {"D3DCompiler_47.dll", &FindCompilerEntry},
};

class ShaderOnlyDevice : public RecordingShaderCreation<RecordedBase<ID3D11ShaderCreator>>
{
};
} // namespace

std::string D3D11Recording::Hex(std::uint32_t value)
{
    char text[16];
    std::snprintf(text, sizeof(text), "0x%x", value);
    return text;
}

D3D11Recorder::D3D11Recorder()
{
    sCurrent = this;
    for (const ProvidedLibrary& library : kLibraries)
        SetD3DLibraryProvider(library.name, library.lookup);
}

D3D11Recorder::~D3D11Recorder()
{
    for (const ProvidedLibrary& library : kLibraries)
        SetD3DLibraryProvider(library.name, nullptr);
    m_Storage.clear();
    if (sCurrent == this)
        sCurrent = nullptr;
}

D3D11Recorder* D3D11Recorder::Current()
{
    return sCurrent;
}

void D3D11Recorder::SetLibraryPresent(const char* libraryName, bool present)
{
    for (const ProvidedLibrary& library : kLibraries)
        if (strcasecmp(library.name, libraryName) == 0)
            SetD3DLibraryProvider(library.name, present ? library.lookup : nullptr);
}

void D3D11Recorder::HideEntryPoint(const std::string& entryName)
{
    m_Hidden.push_back(entryName);
}

bool D3D11Recorder::EntryHidden(const std::string& entryName) const
{
    for (const std::string& hidden : m_Hidden)
        if (hidden == entryName)
            return true;
    return false;
}

void D3D11Recorder::FailCall(const std::string& callName, int count)
{
    m_Failing[callName] = count;
}

bool D3D11Recorder::ShouldFail(const std::string& callName)
{
    auto found = m_Failing.find(callName);
    if (found == m_Failing.end() || found->second == 0)
        return false;
    if (found->second > 0)
        --found->second;
    return true;
}

void D3D11Recorder::Record(std::string line)
{
    calls.push_back(std::move(line));
}

std::vector<std::string> D3D11Recorder::CallsNamed(const std::string& callName) const
{
    std::vector<std::string> found;
    for (const std::string& line : calls)
        if (line.compare(0, callName.size(), callName) == 0 &&
            (line.size() == callName.size() || line[callName.size()] == ' '))
            found.push_back(line);
    return found;
}

RecordedD3DObject& D3D11Recorder::AddObject(const void* object, const std::string& kind, std::string description)
{
    m_Objects.push_back(std::make_unique<RecordedD3DObject>());
    RecordedD3DObject& record = *m_Objects.back();
    record.id = int(m_Objects.size());
    record.kind = kind;
    record.description = std::move(description);
    record.object = object;
    return record;
}

RecordedD3DObject* D3D11Recorder::FindMutable(const void* object)
{
    for (const std::unique_ptr<RecordedD3DObject>& record : m_Objects)
        if (record->object == object)
            return record.get();
    return nullptr;
}

const RecordedD3DObject* D3D11Recorder::Find(const void* object) const
{
    return const_cast<D3D11Recorder*>(this)->FindMutable(object);
}

const RecordedD3DObject* D3D11Recorder::FindByName(const std::string& debugName) const
{
    for (const std::unique_ptr<RecordedD3DObject>& record : m_Objects)
        if (record->debugName == debugName)
            return record.get();
    return nullptr;
}

std::vector<const RecordedD3DObject*> D3D11Recorder::ObjectsOfKind(const std::string& kind) const
{
    std::vector<const RecordedD3DObject*> found;
    for (const std::unique_ptr<RecordedD3DObject>& record : m_Objects)
        if (record->kind == kind)
            found.push_back(record.get());
    return found;
}

int D3D11Recorder::LiveObjectCount() const
{
    int live = 0;
    for (const std::unique_ptr<RecordedD3DObject>& record : m_Objects)
        if (record->references > 0)
            ++live;
    return live;
}

ID3D11ShaderCreator* D3D11Recorder::ShaderCreator()
{
    if (m_ShaderCreator == nullptr)
    {
        ShaderOnlyDevice* device = MakeObject<ShaderOnlyDevice>("ShaderDevice", "");
        m_ShaderCreator = device;
    }
    return m_ShaderCreator;
}
