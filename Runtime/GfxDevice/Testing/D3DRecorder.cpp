#include "Runtime/GfxDevice/Testing/D3DRecorder.h"

#include <cstdio>

std::string D3DRecording::Hex(std::uint32_t value)
{
    // The longest result, 0xffffffff, takes 11 bytes with its terminator; 255 gives 0xff.
    char text[16];
    std::snprintf(text, sizeof(text), "0x%x", value);
    return text;
}

void D3DRecorder::HideEntryPoint(const std::string& entryName)
{
    m_Hidden.push_back(entryName);
}

bool D3DRecorder::EntryHidden(const std::string& entryName) const
{
    for (const std::string& hidden : m_Hidden)
        if (hidden == entryName)
            return true;
    return false;
}

void D3DRecorder::SetFailing(const std::string& callName, int count, HRESULT result, int skip)
{
    // Replaces any earlier setting for the same call, including what was left of its counts.
    m_Failing[callName] = {count, result, skip};
}

HRESULT D3DRecorder::Failure(const std::string& callName)
{
    auto found = m_Failing.find(callName);
    if (found == m_Failing.end() || found->second.count == 0)
        return S_OK;
    // Skipped calls succeed without using up count. With count 2 and skip 1, four calls give
    // success, failure, failure, success.
    if (found->second.skip > 0)
    {
        --found->second.skip;
        return S_OK;
    }
    // A negative count is never lowered, so the failure goes on until it is set anew.
    if (found->second.count > 0)
        --found->second.count;
    return found->second.result;
}

void D3DRecorder::Record(std::string line)
{
    calls.push_back(std::move(line));
}

std::vector<std::string> D3DRecorder::CallsNamed(const std::string& callName) const
{
    std::vector<std::string> found;
    // The name must end at a space or at the end of the line, so Draw finds "Draw 3 0" but not
    // "DrawIndexed 3".
    for (const std::string& line : calls)
        if (line.compare(0, callName.size(), callName) == 0 &&
            (line.size() == callName.size() || line[callName.size()] == ' '))
            found.push_back(line);
    return found;
}

RecordedD3DObject& D3DRecorder::AddObject(const void* object, const std::string& kind, std::string description)
{
    m_Objects.push_back(std::make_unique<RecordedD3DObject>());
    RecordedD3DObject& record = *m_Objects.back();
    // Taken after the push, so ids start at 1.
    record.id = int(m_Objects.size());
    record.kind = kind;
    record.description = std::move(description);
    record.object = object;
    // The record sits in its own allocation, so this reference stays valid when m_Objects grows.
    return record;
}

RecordedD3DObject* D3DRecorder::FindMutable(const void* object)
{
    for (const std::unique_ptr<RecordedD3DObject>& record : m_Objects)
        if (record->object == object)
            return record.get();
    return nullptr;
}

const RecordedD3DObject* D3DRecorder::Find(const void* object) const
{
    return const_cast<D3DRecorder*>(this)->FindMutable(object);
}

const RecordedD3DObject* D3DRecorder::FindByName(const std::string& debugName) const
{
    for (const std::unique_ptr<RecordedD3DObject>& record : m_Objects)
        if (record->debugName == debugName)
            return record.get();
    return nullptr;
}

std::vector<const RecordedD3DObject*> D3DRecorder::ObjectsOfKind(const std::string& kind) const
{
    std::vector<const RecordedD3DObject*> found;
    for (const std::unique_ptr<RecordedD3DObject>& record : m_Objects)
        if (record->kind == kind)
            found.push_back(record.get());
    return found;
}

int D3DRecorder::LiveObjectCount() const
{
    int live = 0;
    // Counts by references, as a fully released object keeps its record.
    for (const std::unique_ptr<RecordedD3DObject>& record : m_Objects)
        if (record->references > 0)
            ++live;
    return live;
}

std::string D3DRecorder::Name(const void* object) const
{
    if (object == nullptr)
        return "null";
    const RecordedD3DObject* record = Find(object);
    return record != nullptr ? "#" + std::to_string(record->id) : "unknown";
}
