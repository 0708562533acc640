#pragma once

#include "Runtime/Foundation/Strings/EngineString.h"
#include "Runtime/Objects/Scene/NamedObject.h"

// An imported text or block of bytes (class 49), and the base of script and shader assets, which
// keep their source text in it.
class TextAsset : public NamedObject
{
public:
    TextAsset(MemoryLabel label, ObjectCreationMode mode);
    ~TextAsset() override;

    int GetClassIDVirtual() const override { return ClassID::TextAsset; }

    void SetText(const char* text) { SetTextChecked(EngineString(text), false); }
    // Stores the text; a non-binary text that is not valid UTF-8 keeps only its bytes below 0x7F.
    virtual bool SetTextChecked(const EngineString& text, bool binary);
    // The name of the class that the text defines; empty here.
    virtual const EngineString& GetDefinedClassName() const;
    // Stores the text without any test.
    void AssignScript(const EngineString& text) { m_Script = text; }

    const EngineString& GetScript() const { return m_Script; }
    const EngineString& GetPathName() const { return m_PathName; }
    void SetPathName(const EngineString& path) { m_PathName = path; }

    static constexpr int kClassID = ClassID::TextAsset;
    MORVO_DECLARE_OBJECT_SERIALIZE();

protected:
    EngineString m_Script;
    EngineString m_PathName;
};

Object* ProduceTextAsset(MemoryLabel label, ObjectCreationMode mode);
// Whether the text makes a managed string (valid UTF-8); the engine's strict converter answers when
// the managed runtime is not loaded.
bool IsTextAcceptedAsManagedString(const EngineString& text);
