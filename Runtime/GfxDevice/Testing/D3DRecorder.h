#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "Runtime/GfxDevice/D3DPlatformBasics.h"
#include "Runtime/GfxDevice/Testing/RecordedD3DObject.h"

// What the recording Direct3D stand-ins share: the call log, the misuse list, the objects made
// (kept in memory until the recorder goes), hidden entry points and injected call failures.
class D3DRecorder
{
public:
    D3DRecorder(const D3DRecorder&) = delete;
    D3DRecorder& operator=(const D3DRecorder&) = delete;

    // Every call, as one line ("name arg arg ..."; objects appear as "#id").
    std::vector<std::string> calls;
    // Misuse seen by the stand-in (a release below zero); tests expect none.
    std::vector<std::string> errors;

    // Entry points that the libraries do not export.
    void HideEntryPoint(const std::string& entryName);

    std::vector<std::string> CallsNamed(const std::string& callName) const;
    const RecordedD3DObject* Find(const void* object) const;
    const RecordedD3DObject* FindByName(const std::string& debugName) const;
    std::vector<const RecordedD3DObject*> ObjectsOfKind(const std::string& kind) const;
    int LiveObjectCount() const;
    // "#id" of a recorded object, "null" for null.
    std::string Name(const void* object) const;

    // Recording helpers for the stand-in's objects.
    void Record(std::string line);
    RecordedD3DObject& AddObject(const void* object, const std::string& kind, std::string description);
    RecordedD3DObject* FindMutable(const void* object);
    void Own(std::shared_ptr<void> storage) { m_Storage.push_back(std::move(storage)); }
    bool EntryHidden(const std::string& entryName) const;
    // S_OK, or the injected failure of the call.
    HRESULT Failure(const std::string& callName);

protected:
    D3DRecorder() = default;
    ~D3DRecorder() = default;

    // The next `count` calls of that name fail with `result` (-1: all of them), after `skip`
    // calls that succeed.
    void SetFailing(const std::string& callName, int count, HRESULT result, int skip);
    // Frees the objects; the stand-in calls it while it is still the current one, since objects
    // may reach it as they go.
    void ReleaseObjects() { m_Storage.clear(); }

private:
    std::vector<std::unique_ptr<RecordedD3DObject>> m_Objects;
    std::vector<std::shared_ptr<void>> m_Storage;
    struct Failing
    {
        int count;
        HRESULT result;
        int skip;
    };
    std::map<std::string, Failing> m_Failing;
    std::vector<std::string> m_Hidden;
};

namespace D3DRecording
{
// "0x" and the value in lowercase hex.
std::string Hex(std::uint32_t value);

// Reference counting against the object's record; the memory stays with the recorder. A release
// below zero is misuse, filed in the current recorder's errors.
template <class Interface, class Recorder>
class RecordedReferences : public Interface
{
public:
    RecordedD3DObject* record = nullptr;

    std::uint32_t AddRef() override { return std::uint32_t(++record->references); }
    std::uint32_t Release() override
    {
        if (record->references <= 0)
        {
            Recorder::Current()->errors.push_back("released too often: " + record->kind + " " +
                                                  std::to_string(record->id));
            return 0;
        }
        return std::uint32_t(--record->references);
    }
};

// Makes an object of type T (derived from RecordedReferences), files its record and gives its
// memory to the recorder.
template <class T>
T* MakeObject(D3DRecorder& recorder, const std::string& kind, std::string description)
{
    std::shared_ptr<T> object = std::make_shared<T>();
    recorder.Own(object);
    object->record = &recorder.AddObject(static_cast<const void*>(object.get()), kind, std::move(description));
    return object.get();
}
} // namespace D3DRecording
