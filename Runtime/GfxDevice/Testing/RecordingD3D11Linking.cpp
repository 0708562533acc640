// The compiler library's stand-in: modules, their instances, function-linking graphs and the
// linker. A graph records its operations as text lines; its module instance carries that text as
// its bytes, and a linked "shader" is the target, the libraries used and the entry's text, so a
// test reads exactly what was linked.

#include <string>
#include <vector>

#include "Runtime/GfxDevice/Testing/RecordingD3D11Objects.h"

namespace D3D11Recording
{
namespace
{
// Callers enter through FindCompilerEntry, which hands out the three factory functions as untyped
// pointers. Payload travels in record->bytes: LoadModule fills a Module, CreateInstance copies
// that into a ModuleInstance, a LinkingGraph does the same with its text, and Linker::Link writes
// the entry's content into a Blob. The current D3D11Recorder is shared by all of them: it takes
// the log lines and decides through ShouldFail which calls fail. Order matters because
// CreateModuleInstance and Link take a snapshot, so graph operations and UseLibrary calls count
// only if made beforehand.
class Blob : public RecordedBase<ID3DBlob>
{
public:
    void* GetBufferPointer() override { return record->bytes.data(); }
    std::size_t GetBufferSize() override { return record->bytes.size(); }
};

// The stored size is text.size(), which leaves out the terminating zero, so a reader has to pair
// GetBufferPointer with GetBufferSize.
ID3DBlob* MakeBlob(const std::string& kind, const std::string& text)
{
    Blob* blob = MakeObject<Blob>(kind, "");
    StoreBytes(blob, text.data(), text.size());
    return blob;
}

// The id of a recorded object without the "#", "null" when not recorded.
std::string IdNumber(const void* object)
{
    const RecordedD3DObject* record = D3D11Recorder::Current()->Find(object);
    return record != nullptr ? std::to_string(record->id) : std::string("null");
}

class ModuleInstance : public RecordedBase<ID3D11ModuleInstance>
{
public:
    // The call is logged before the failure check, so a bind that is told to fail still appears in
    // the log. For instance id 7, name Globals, slot 2 and offset 0 the line is
    // "BindConstantBufferByName 7 Globals 2 0".
    HRESULT BindConstantBufferByName(const char* name, std::uint32_t slot, std::uint32_t offset) override
    {
        D3D11Recorder::Current()->Record("BindConstantBufferByName " + std::to_string(record->id) + " " +
                                         (name != nullptr ? name : "null") + " " + std::to_string(slot) + " " +
                                         std::to_string(offset));
        return D3D11Recorder::Current()->ShouldFail("BindConstantBufferByName") ? E_FAIL : S_OK;
    }
    HRESULT BindResource(std::uint32_t source, std::uint32_t destination, std::uint32_t count) override
    {
        return Bind("BindResource", source, destination, count);
    }
    HRESULT BindSampler(std::uint32_t source, std::uint32_t destination, std::uint32_t count) override
    {
        return Bind("BindSampler", source, destination, count);
    }

private:
    // The call name serves both as the first word of the log line and as the key for ShouldFail,
    // so the two cannot drift apart. Source 0, destination 3, count 1 on instance 5 gives
    // "BindResource 5 0 3 1".
    HRESULT Bind(const char* call, std::uint32_t source, std::uint32_t destination, std::uint32_t count)
    {
        D3D11Recorder::Current()->Record(std::string(call) + " " + std::to_string(record->id) + " " +
                                         std::to_string(source) + " " + std::to_string(destination) + " " +
                                         std::to_string(count));
        return D3D11Recorder::Current()->ShouldFail(call) ? E_FAIL : S_OK;
    }
};

class Module : public RecordedBase<ID3D11Module>
{
public:
    HRESULT CreateInstance(const char* nameSpace, ID3D11ModuleInstance** instance) override
    {
        // The same line is logged and then given to the new instance as its description. The
        // quotes keep an empty namespace visible, and a null one reads the same way, as "".
        std::string line = "CreateInstance " + std::to_string(record->id) + " \"" +
                           (nameSpace != nullptr ? nameSpace : "") + "\"";
        D3D11Recorder::Current()->Record(line);
        *instance = nullptr;
        if (D3D11Recorder::Current()->ShouldFail("CreateInstance"))
            return E_FAIL;
        ModuleInstance* made = MakeObject<ModuleInstance>("ModuleInstance", line);
        // The instance carries the module's bytes itself, so it can later serve as the entry of a
        // Link without going back to the module.
        made->record->bytes = record->bytes;
        *instance = made;
        return S_OK;
    }
};

class LinkingNode : public RecordedBase<ID3D11LinkingNode>
{
public:
    // Position in the owning graph's m_Nodes, and the number in the node's "n0", "n1" name. It
    // means nothing in another graph, whose numbering also starts at 0.
    int index = 0;
};

// Each parameter adds " name:semantic:RxC", for example " pos:POSITION:1x4" for one row and four
// columns. The leading space lets callers append the result straight to "input" or "output". A
// null array gives an empty string whatever the count.
std::string Signature(const D3D11_PARAMETER_DESC* parameters, std::uint32_t count)
{
    std::string text;
    for (std::uint32_t i = 0; parameters != nullptr && i < count; ++i)
    {
        const D3D11_PARAMETER_DESC& p = parameters[i];
        text += std::string(" ") + (p.Name != nullptr ? p.Name : "null") + ":" +
                (p.SemanticName != nullptr ? p.SemanticName : "null") + ":" + std::to_string(p.Rows) + "x" +
                std::to_string(p.Columns);
    }
    return text;
}

class LinkingGraph : public RecordedBase<ID3D11FunctionLinkingGraph>
{
public:
    HRESULT SetInputSignature(const D3D11_PARAMETER_DESC* parameters, std::uint32_t count,
                              ID3D11LinkingNode** node) override
    {
        return AddNode("input" + Signature(parameters, count), node);
    }
    HRESULT SetOutputSignature(const D3D11_PARAMETER_DESC* parameters, std::uint32_t count,
                               ID3D11LinkingNode** node) override
    {
        return AddNode("output" + Signature(parameters, count), node);
    }
    HRESULT CallFunction(const char* nameSpace, ID3D11Module* module, const char* functionName,
                         ID3D11LinkingNode** node) override
    {
        // Rejected before AddNode, so a bad call uses up no node number and leaves the graph's
        // text unchanged.
        if (module == nullptr || functionName == nullptr)
        {
            *node = nullptr;
            return E_INVALIDARG;
        }
        // The namespace part is dropped when null or empty. With module id 4 and namespace Fx the
        // second node reads "n1 = call Main module 4 ns Fx".
        return AddNode(std::string("call ") + functionName + " module " + IdNumber(module) +
                           (nameSpace != nullptr && nameSpace[0] != '\0' ? std::string(" ns ") + nameSpace : ""),
                       node);
    }
    HRESULT PassValue(ID3D11LinkingNode* source, int sourceParameter, ID3D11LinkingNode* destination,
                      int destinationParameter) override
    {
        // Both ends must belong to this graph. The check has to come before Name, which casts the
        // pointer to LinkingNode without testing it.
        if (!Known(source) || !Known(destination))
            return E_INVALIDARG;
        // Parameter numbers are written as given, so parameter 1 of the first node into parameter
        // 0 of the second reads "pass n0.1 -> n1.0".
        Append("pass " + Name(source) + "." + std::to_string(sourceParameter) + " -> " + Name(destination) + "." +
               std::to_string(destinationParameter));
        return S_OK;
    }
    HRESULT PassValueWithSwizzle(ID3D11LinkingNode* source, int sourceParameter, const char* sourceSwizzle,
                                 ID3D11LinkingNode* destination, int destinationParameter,
                                 const char* destinationSwizzle) override
    {
        // The swizzles are appended to a std::string below, which is undefined for a null pointer,
        // so null is refused here.
        if (!Known(source) || !Known(destination) || sourceSwizzle == nullptr || destinationSwizzle == nullptr)
            return E_INVALIDARG;
        Append("pass " + Name(source) + "." + std::to_string(sourceParameter) + "." + sourceSwizzle + " -> " +
               Name(destination) + "." + std::to_string(destinationParameter) + "." + destinationSwizzle);
        return S_OK;
    }
    HRESULT CreateModuleInstance(ID3D11ModuleInstance** instance, ID3DBlob** errors) override
    {
        D3D11Recorder::Current()->Record("CreateModuleInstance " + std::to_string(record->id));
        *instance = nullptr;
        if (errors != nullptr)
            *errors = nullptr;
        if (D3D11Recorder::Current()->ShouldFail("CreateModuleInstance"))
        {
            // The errors blob is optional for the caller and is made only on failure; on success
            // the pointer stays null.
            if (errors != nullptr)
                *errors = MakeBlob("Errors", "graph cannot be instanced");
            return E_FAIL;
        }
        ModuleInstance* made = MakeObject<ModuleInstance>("GraphInstance", "graph " + std::to_string(record->id));
        // A copy of the text so far: operations added to the graph afterwards do not reach this
        // instance.
        made->record->bytes = record->bytes;
        *instance = made;
        return S_OK;
    }

private:
    std::vector<LinkingNode*> m_Nodes;

    void Append(const std::string& line)
    {
        // One operation per line, in call order. Link passes this text on, so a change in format
        // changes the linked result too.
        record->bytes.insert(record->bytes.end(), line.begin(), line.end());
        record->bytes.push_back('\n');
    }
    HRESULT AddNode(const std::string& text, ID3D11LinkingNode** node)
    {
        LinkingNode* made = MakeObject<LinkingNode>("LinkingNode", text);
        // Taken before the push, so the first node gets 0 and the index matches its place in
        // m_Nodes.
        made->index = int(m_Nodes.size());
        m_Nodes.push_back(made);
        Append("n" + std::to_string(made->index) + " = " + text);
        *node = made;
        return S_OK;
    }
    bool Known(ID3D11LinkingNode* node) const
    {
        // Compares addresses only and never reads through the pointer, so null or a node of
        // another graph simply yields false.
        for (LinkingNode* own : m_Nodes)
            if (own == node)
                return true;
        return false;
    }
    static std::string Name(ID3D11LinkingNode* node) { return "n" + std::to_string(static_cast<LinkingNode*>(node)->index); }
};

class Linker : public RecordedBase<ID3D11Linker>
{
public:
    HRESULT UseLibrary(ID3D11ModuleInstance* library) override
    {
        D3D11Recorder::Current()->Record("UseLibrary " + std::to_string(record->id) + " " + IdNumber(library));
        if (library == nullptr)
            return E_INVALIDARG;
        // Keeps the id as text, not the pointer. Libraries 5 and 8 give " 5 8", in call order, and
        // one added twice is listed twice.
        m_Libraries += " " + IdNumber(library);
        return S_OK;
    }
    HRESULT Link(ID3D11ModuleInstance* entry, const char* entryName, const char* target, std::uint32_t flags,
                 ID3DBlob** shader, ID3DBlob** errors) override
    {
        std::string safeTarget = target != nullptr ? target : "null";
        D3D11Recorder::Current()->Record("Link " + std::to_string(record->id) + " " + IdNumber(entry) + " " +
                                         (entryName != nullptr ? entryName : "null") + " " + safeTarget + " " +
                                         std::to_string(flags));
        *shader = nullptr;
        if (errors != nullptr)
            *errors = nullptr;
        // A null entry and a requested failure give the same code and the same error text; only
        // the log line, which shows "null" for the entry, tells them apart.
        if (entry == nullptr || D3D11Recorder::Current()->ShouldFail("Link"))
        {
            if (errors != nullptr)
                *errors = MakeBlob("Errors", "link failed");
            return E_FAIL;
        }
        const RecordedD3DObject* entryRecord = D3D11Recorder::Current()->Find(entry);
        // Target ps_4_0 with libraries 5 and 8 gives "ps_4_0", then "libraries 5 8", then the
        // entry's text, each starting a new line. The entry name and flags appear only in the log.
        // m_Libraries is not cleared, so a second Link on this linker lists the same libraries
        // again.
        std::string text = safeTarget + "\nlibraries" + m_Libraries + "\n" +
                           (entryRecord != nullptr ? RecordedText(*entryRecord) : std::string());
        *shader = MakeBlob("LinkedShader", text);
        return S_OK;
    }

private:
    std::string m_Libraries;
};

HRESULT CreateLinker(ID3D11Linker** linker)
{
    D3D11Recorder::Current()->Record("D3DCreateLinker");
    *linker = nullptr;
    if (D3D11Recorder::Current()->ShouldFail("D3DCreateLinker"))
        return E_FAIL;
    *linker = MakeObject<Linker>("Linker", "");
    return S_OK;
}

HRESULT LoadModule(const void* data, std::size_t size, ID3D11Module** module)
{
    D3D11Recorder::Current()->Record("D3DLoadModule " + std::to_string(size));
    *module = nullptr;
    // Tested before ShouldFail, so missing or empty data reports E_INVALIDARG even when a failure
    // was requested.
    if (data == nullptr || size == 0)
        return E_INVALIDARG;
    if (D3D11Recorder::Current()->ShouldFail("D3DLoadModule"))
        return E_FAIL;
    Module* made = MakeObject<Module>("Module", std::to_string(size));
    StoreBytes(made, data, size);
    *module = made;
    return S_OK;
}

HRESULT CreateFunctionLinkingGraph(std::uint32_t flags, ID3D11FunctionLinkingGraph** graph)
{
    // The flags are kept only in this log line; the graph itself does not store them.
    D3D11Recorder::Current()->Record("D3DCreateFunctionLinkingGraph " + std::to_string(flags));
    *graph = nullptr;
    if (D3D11Recorder::Current()->ShouldFail("D3DCreateFunctionLinkingGraph"))
        return E_FAIL;
    *graph = MakeObject<LinkingGraph>("LinkingGraph", "");
    return S_OK;
}
} // namespace

// Null stands for every way an entry can be missing: no current recorder, a null name, a name the
// recorder hides, or one not listed here.
void* FindCompilerEntry(const char* entryName)
{
    D3D11Recorder* recorder = D3D11Recorder::Current();
    if (recorder == nullptr || entryName == nullptr || recorder->EntryHidden(entryName))
        return nullptr;
    const std::string name = entryName;
    // The static_cast makes the compiler check CreateLinker against the expected function type.
    // The reinterpret_cast alone would accept any signature, and a mismatch would show up only
    // when the pointer is called.
    if (name == "D3DCreateLinker")
        return reinterpret_cast<void*>(static_cast<D3DCreateLinkerFunction>(&CreateLinker));
    if (name == "D3DLoadModule")
        return reinterpret_cast<void*>(static_cast<D3DLoadModuleFunction>(&LoadModule));
    if (name == "D3DCreateFunctionLinkingGraph")
        return reinterpret_cast<void*>(static_cast<D3DCreateFunctionLinkingGraphFunction>(&CreateFunctionLinkingGraph));
    return nullptr;
}
} // namespace D3D11Recording
