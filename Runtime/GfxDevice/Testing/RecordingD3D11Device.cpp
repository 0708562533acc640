// The Direct3D 11 runtime's and DXGI's stand-in: the device, its immediate context, the factory,
// adapters, outputs and swap chains. Every call is one text line; objects are described by their
// creation arguments, and resources keep the bytes uploaded into them.

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "Runtime/GfxDevice/Testing/RecordingD3D11Objects.h"

namespace D3D11Recording
{
namespace
{
std::string Num(double value)
{
    char text[32];
    std::snprintf(text, sizeof(text), "%g", value);
    return text;
}

// Arguments of the generic context commands. An array argument takes its length from the count
// that precedes it in the call.
struct ArgumentText
{
    std::string text;
    // The last unsigned 32-bit argument seen. It starts at 1, so an array with no count before it
    // is written as one element.
    std::uint32_t lastCount = 1;

    void Add(const std::string& part) { text += " " + part; }
    // Any unsigned 32-bit argument is taken as a possible count, and the latest one wins. For the
    // arguments 0, 2, array the slot 0 is stored first and then replaced by 2, so the array is
    // read with two elements.
    void Put(std::uint32_t value)
    {
        lastCount = value;
        Add(std::to_string(value));
    }
    // Bytes and signed integers are written without touching lastCount, so they may stand between
    // a count and its array.
    void Put(std::uint8_t value) { Add(std::to_string(value)); }
    void Put(std::int32_t value) { Add(std::to_string(value)); }
    // Writes two values 16 and 32 as [16 32]; a null array or a count of 0 gives []. lastCount is
    // left as it is, so several arrays after one count, such as strides and then offsets, share
    // it.
    void Put(const std::uint32_t* values)
    {
        std::string list = "[";
        for (std::uint32_t i = 0; values != nullptr && i < lastCount; ++i)
            list += (i > 0 ? " " : "") + std::to_string(values[i]);
        Add(list + "]");
    }
    void Put(float value) { Add(Num(value)); }
    // A float array is taken as four components, like a colour, whatever lastCount says. The
    // caller's array has to hold four values.
    void Put(const float* values)
    {
        if (values == nullptr)
            return Add("null");
        Add("[" + Num(values[0]) + " " + Num(values[1]) + " " + Num(values[2]) + " " + Num(values[3]) + "]");
    }
    // Each viewport is a group of its own in parentheses. Unlike the bracketed lists, a null
    // pointer or a count of 0 adds nothing to the line.
    void Put(const D3D11_VIEWPORT* viewports)
    {
        for (std::uint32_t i = 0; viewports != nullptr && i < lastCount; ++i)
            Add("(" + Num(viewports[i].TopLeftX) + " " + Num(viewports[i].TopLeftY) + " " + Num(viewports[i].Width) + " " +
                Num(viewports[i].Height) + " " + Num(viewports[i].MinDepth) + " " + Num(viewports[i].MaxDepth) + ")");
    }
    // The near corner comes first and then the far one: left, top, front, right, bottom, back.
    void Put(const D3D11_BOX* box)
    {
        if (box == nullptr)
            return Add("null");
        Add("(" + std::to_string(box->left) + " " + std::to_string(box->top) + " " + std::to_string(box->front) + " " +
            std::to_string(box->right) + " " + std::to_string(box->bottom) + " " + std::to_string(box->back) + ")");
    }
    void Put(const D3D11_RECT* rects)
    {
        for (std::uint32_t i = 0; rects != nullptr && i < lastCount; ++i)
            Add("(" + std::to_string(rects[i].left) + " " + std::to_string(rects[i].top) + " " +
                std::to_string(rects[i].right) + " " + std::to_string(rects[i].bottom) + ")");
    }
    // Takes arrays of interface pointers and writes the ids of the objects. It is more specialised
    // than the overload for a single object below, so overload resolution picks it for a pointer
    // to pointers, and the plain overloads above win for numbers and structures.
    template <class T>
    void Put(T* const* objects)
    {
        std::string list = "[";
        for (std::uint32_t i = 0; objects != nullptr && i < lastCount; ++i)
            list += (i > 0 ? " " : "") + Id(objects[i]);
        Add(list + "]");
    }
    template <class T>
    void Put(T* object)
    {
        Add(Id(object));
    }
};

// The fold over the comma operator handles the arguments strictly from left to right, which the
// rule about lastCount depends on. Every part brings its own leading space, so a command named
// Draw with 3 and 0 is recorded as "Draw 3 0".
template <class... Arguments>
void RecordCommand(const char* name, Arguments... arguments)
{
    ArgumentText text;
    (text.Put(arguments), ...);
    R().Record(name + text.text);
}

// Returns the recorded bytes by reference, so a write here is what a test later sees. The object
// must be one the recorder knows, because the result of the lookup is dereferenced directly.
std::vector<std::uint8_t>& BytesOf(const void* object)
{
    return R().FindMutable(object)->bytes;
}

// Resources --------------------------------------------------------------------------------------------

class Buffer : public RecordedChild<ID3D11Buffer>
{
public:
    // Device::CreateBuffer copies the caller's description here after the object is made, and
    // GetDesc hands it back unchanged.
    D3D11_BUFFER_DESC desc{};
    void GetDesc(D3D11_BUFFER_DESC* out) override { *out = desc; }
    void GetType(D3D11_RESOURCE_DIMENSION* dimension) override { *dimension = D3D11_RESOURCE_DIMENSION_BUFFER; }
};

class Texture2D : public RecordedChild<ID3D11Texture2D>
{
public:
    // Set by Device::CreateTexture2D or, for a back buffer, by SwapChain::UpdateBuffer. Context
    // works out the size of a mip level from it in UpdateSubresource and Map.
    D3D11_TEXTURE2D_DESC desc{};
    void GetDesc(D3D11_TEXTURE2D_DESC* out) override { *out = desc; }
    void GetType(D3D11_RESOURCE_DIMENSION* dimension) override { *dimension = D3D11_RESOURCE_DIMENSION_TEXTURE2D; }
    HRESULT QueryInterface(D3DInterfaceId id, void** object) override
    {
        *object = nullptr;
        // Only the texture interface itself is answered. Any other id, base interfaces included,
        // gets a null pointer and E_NOINTERFACE.
        if (id != kIID_ID3D11Texture2D)
            return E_NOINTERFACE;
        AddRef();
        *object = static_cast<ID3D11Texture2D*>(this);
        return S_OK;
    }
};

class Texture3D : public RecordedChild<ID3D11Texture3D>
{
public:
    // Filled in by Device::CreateTexture3D; Context::UpdateSubresource reads the height and depth
    // straight from this field.
    D3D11_TEXTURE3D_DESC desc{};
    void GetType(D3D11_RESOURCE_DIMENSION* dimension) override { *dimension = D3D11_RESOURCE_DIMENSION_TEXTURE3D; }
};

// The resource pointer is stored without a reference, so the count of a resource does not show its
// views. GetResource does add one, in the COM manner, and its caller has to release it.
template <class Interface>
class View : public RecordedChild<Interface>
{
public:
    ID3D11Resource* resource = nullptr;
    void GetResource(ID3D11Resource** out) override
    {
        *out = resource;
        if (resource != nullptr)
            resource->AddRef();
    }
};

class Query : public RecordedChild<ID3D11Query>
{
public:
    // CreateQuery sets this from the hardware settings and GetData counts it down. Nothing here
    // raises it again, so a query that has once answered S_OK goes on doing so.
    int pollsLeft = 0;
};

// The text has to begin with "bytes " and the size, because Context::Map recognises a buffer by
// that prefix and parses the number after it. A buffer of 64 bytes starts with "bytes 64 usage".
std::string Describe(const D3D11_BUFFER_DESC& d)
{
    return "bytes " + std::to_string(d.ByteWidth) + " usage " + std::to_string(d.Usage) + " bind " + Hex(d.BindFlags) +
           " cpu " + Hex(d.CPUAccessFlags) + " misc " + Hex(d.MiscFlags) + " stride " +
           std::to_string(d.StructureByteStride);
}

// Starts with the size, such as "256x128 mips 1", so Context::Map cannot take it for the text of a
// buffer.
std::string Describe(const D3D11_TEXTURE2D_DESC& d)
{
    return std::to_string(d.Width) + "x" + std::to_string(d.Height) + " mips " + std::to_string(d.MipLevels) +
           " array " + std::to_string(d.ArraySize) + " format " + std::to_string(d.Format) + " samples " +
           std::to_string(d.SampleDesc.Count) + " usage " + std::to_string(d.Usage) + " bind " + Hex(d.BindFlags) +
           " cpu " + Hex(d.CPUAccessFlags) + " misc " + Hex(d.MiscFlags);
}

class Device;
class DXGIDevice;

// DXGI ------------------------------------------------------------------------------------------------

class Output : public RecordedBase<IDXGIOutput>
{
public:
    // Of the DXGI classes here only Adapter and DXGIDevice lead to a parent; an output refuses
    // every id.
    HRESULT GetParent(D3DInterfaceId, void** parent) override
    {
        *parent = nullptr;
        return E_NOINTERFACE;
    }
};

class Factory;

class Adapter : public RecordedBase<IDXGIAdapter>
{
public:
    Factory* factory = nullptr; // a reference held while the adapter lives
    int index = 0;
    HRESULT GetParent(D3DInterfaceId id, void** parent) override;
    std::uint32_t Release() override;
    HRESULT EnumOutputs(std::uint32_t outputIndex, IDXGIOutput** output) override
    {
        R().Record("EnumOutputs " + std::to_string(outputIndex));
        *output = nullptr;
        // The not-found code is the normal end of an enumeration. With the default outputCount of
        // 1, index 0 gives an output described as "0:0" on the first adapter, and index 1 ends the
        // loop of the caller.
        if (int(outputIndex) >= R().hardware.outputCount)
            return DXGI_ERROR_NOT_FOUND;
        *output = MakeObject<Output>("Output", std::to_string(index) + ":" + std::to_string(outputIndex));
        return S_OK;
    }
    HRESULT GetDesc(DXGI_ADAPTER_DESC* desc) override
    {
        std::memset(desc, 0, sizeof(*desc));
        const char name[] = "Recording Adapter";
        // Widens the name one character at a time and stops before its terminator; the memset
        // above has already put zeros behind it.
        for (std::size_t i = 0; i + 1 < sizeof(name); ++i)
            desc->Description[i] = char16_t(name[i]);
        desc->VendorId = R().hardware.vendorId;
        desc->DeviceId = R().hardware.deviceId;
        desc->DedicatedVideoMemory = R().hardware.dedicatedVideoMemory;
        return S_OK;
    }
};

class SwapChain : public RecordedBase<IDXGISwapChain1>
{
public:
    DXGI_SWAP_CHAIN_DESC1 desc{};
    // The only back buffer. The chain owns the reference it got from MakeBuffer and gives it back
    // in Release.
    Texture2D* buffer = nullptr;

    void MakeBuffer()
    {
        buffer = MakeObject<Texture2D>("SwapChainBuffer", "");
        UpdateBuffer();
    }
    void UpdateBuffer()
    {
        // One mip level, and two array slices for a stereo chain, one for each eye. The closing
        // zeros are the CPU access and misc flags.
        buffer->desc = D3D11_TEXTURE2D_DESC{desc.Width,         desc.Height,          1, desc.Stereo ? 2u : 1u,
                                            desc.Format,        desc.SampleDesc,      D3D11_USAGE_DEFAULT,
                                            D3D11_BIND_RENDER_TARGET | D3D11_BIND_SHADER_RESOURCE, 0, 0};
        // The object was made with an empty text, so its description is written here. After
        // ResizeBuffers the same texture object, with the same id, then shows its new size.
        buffer->record->description = Describe(buffer->desc);
    }
    std::uint32_t Release() override
    {
        std::uint32_t left = RecordedBase<IDXGISwapChain1>::Release();
        // When the last reference to the chain goes, it drops its own reference to the buffer. The
        // test of the buffer's count skips one that has already reached zero.
        if (left == 0 && buffer != nullptr && buffer->record->references > 0)
            buffer->Release();
        return left;
    }
    HRESULT QueryInterface(D3DInterfaceId id, void** object) override
    {
        *object = nullptr;
        // This lets a chain made by CreateSwapChainForHwnd be asked for the older interface. No
        // other id is answered.
        if (id != kIID_IDXGISwapChain)
            return E_NOINTERFACE;
        AddRef();
        *object = static_cast<IDXGISwapChain*>(this);
        return S_OK;
    }
    HRESULT GetParent(D3DInterfaceId, void** parent) override
    {
        *parent = nullptr;
        return E_NOINTERFACE;
    }
    HRESULT Present(std::uint32_t syncInterval, std::uint32_t flags) override
    {
        R().Record("Present " + std::to_string(syncInterval) + " " + std::to_string(flags));
        return S_OK;
    }
    HRESULT GetBuffer(std::uint32_t index, D3DInterfaceId id, void** surface) override
    {
        R().Record("GetBuffer " + std::to_string(index));
        *surface = nullptr;
        // Only index 0 can be fetched, whatever BufferCount the chain was created with.
        if (index != 0 || id != kIID_ID3D11Texture2D)
            return E_INVALIDARG;
        // The caller owns this reference and has to release it before ResizeBuffers, which refuses
        // while the count is above 1.
        buffer->AddRef();
        *surface = static_cast<ID3D11Texture2D*>(buffer);
        return S_OK;
    }
    HRESULT SetFullscreenState(std::int32_t fullscreen, IDXGIOutput* output) override
    {
        R().Record("SetFullscreenState " + std::to_string(fullscreen) + " " + Id(output));
        return R().ShouldFail("SetFullscreenState") ? E_FAIL : S_OK;
    }
    HRESULT ResizeBuffers(std::uint32_t count, std::uint32_t width, std::uint32_t height, DXGI_FORMAT format,
                          std::uint32_t flags) override
    {
        R().Record("ResizeBuffers " + std::to_string(count) + " " + std::to_string(width) + "x" + std::to_string(height) +
                   " " + std::to_string(format) + " " + std::to_string(flags));
        // The platform refuses while anyone but the swap chain holds its buffer.
        if (buffer->record->references > 1)
        {
            // The refusal also goes into errors, apart from the list of calls, so it can be
            // noticed when the caller ignores the result.
            R().errors.push_back("ResizeBuffers while the back buffer is held");
            return E_INVALIDARG;
        }
        // Only the size and the format are taken over. The buffer count and the flags appear in
        // the recorded line, while desc keeps the values from creation.
        desc.Width = width;
        desc.Height = height;
        desc.Format = format;
        UpdateBuffer();
        return S_OK;
    }
    // Recorded only: desc and the back buffer keep their size until ResizeBuffers is called.
    HRESULT ResizeTarget(const DXGI_MODE_DESC* mode) override
    {
        R().Record("ResizeTarget " + std::to_string(mode->Width) + "x" + std::to_string(mode->Height) + " " +
                   std::to_string(mode->RefreshRate.Numerator) + "/" + std::to_string(mode->RefreshRate.Denominator) +
                   " " + std::to_string(mode->Format));
        return S_OK;
    }
    HRESULT GetDesc1(DXGI_SWAP_CHAIN_DESC1* out) override
    {
        *out = desc;
        return S_OK;
    }
};

class Factory : public RecordedBase<IDXGIFactory2>
{
public:
    HRESULT QueryInterface(D3DInterfaceId id, void** object) override
    {
        *object = nullptr;
        // Clearing hasFactory2 hides the newer interface, which leaves the caller with
        // CreateSwapChain of the base one.
        if (id == kIID_IDXGIFactory2 && !R().hardware.hasFactory2)
            return E_NOINTERFACE;
        if (id != kIID_IDXGIFactory && id != kIID_IDXGIFactory2)
            return E_NOINTERFACE;
        // The reference belongs to the caller. Each branch below casts to the requested interface
        // before the step to void*, since the caller reads the pointer back as exactly that type.
        AddRef();
        *object = id == kIID_IDXGIFactory2 ? static_cast<void*>(static_cast<IDXGIFactory2*>(this))
                                            : static_cast<void*>(static_cast<IDXGIFactory*>(this));
        return S_OK;
    }
    HRESULT GetParent(D3DInterfaceId, void** parent) override
    {
        *parent = nullptr;
        return E_NOINTERFACE;
    }
    HRESULT EnumAdapters(std::uint32_t index, IDXGIAdapter** adapter) override
    {
        R().Record("EnumAdapters " + std::to_string(index));
        *adapter = nullptr;
        if (int(index) >= R().hardware.adapterCount)
            return DXGI_ERROR_NOT_FOUND;
        Adapter* made = MakeObject<Adapter>("Adapter", std::to_string(index));
        // This reference belongs to the adapter, which gives it back in Adapter::Release. It keeps
        // the factory counted as in use when the caller releases the factory before the adapter.
        AddRef();
        made->factory = this;
        made->index = int(index);
        *adapter = made;
        return S_OK;
    }
    HRESULT CreateSwapChain(ID3DUnknown* device, DXGI_SWAP_CHAIN_DESC* desc, IDXGISwapChain** swapChain) override
    {
        // The same text serves as the recorded call and as the description of the chain, so a test
        // finds the creation arguments in either place.
        std::string line = "CreateSwapChain " + Id(device) + " " + std::to_string(desc->BufferDesc.Width) + "x" +
                           std::to_string(desc->BufferDesc.Height) + " " +
                           std::to_string(desc->BufferDesc.RefreshRate.Numerator) + "/" +
                           std::to_string(desc->BufferDesc.RefreshRate.Denominator) + " format " +
                           std::to_string(desc->BufferDesc.Format) + " samples " +
                           std::to_string(desc->SampleDesc.Count) + " usage " + Hex(desc->BufferUsage) + " buffers " +
                           std::to_string(desc->BufferCount) + " windowed " + std::to_string(desc->Windowed) +
                           " effect " + std::to_string(desc->SwapEffect) + " flags " + std::to_string(desc->Flags);
        R().Record(line);
        *swapChain = nullptr;
        if (R().ShouldFail("CreateSwapChain"))
            return E_FAIL;
        SwapChain* made = MakeObject<SwapChain>("SwapChain", line);
        // Turns the older description into the newer form, so both creation calls share one
        // SwapChain class. Stereo and the alpha mode become 0 and the scaling is fixed to stretch;
        // the refresh rate and the windowed flag survive only in the text.
        made->desc = DXGI_SWAP_CHAIN_DESC1{desc->BufferDesc.Width, desc->BufferDesc.Height, desc->BufferDesc.Format, 0,
                                           desc->SampleDesc,        desc->BufferUsage,       desc->BufferCount,
                                           DXGI_SCALING_STRETCH,    desc->SwapEffect,        0,
                                           desc->Flags};
        // desc has to be filled in first, because MakeBuffer derives the texture from it.
        made->MakeBuffer();
        *swapChain = made;
        return S_OK;
    }
    HRESULT MakeWindowAssociation(void* window, std::uint32_t flags) override
    {
        // Only whether a window was given is written. The value of a handle may change from run to
        // run and would spoil a comparison of lines.
        R().Record(std::string("MakeWindowAssociation ") + (window != nullptr ? "window" : "null") + " " +
                   std::to_string(flags));
        return S_OK;
    }
    std::int32_t IsWindowedStereoEnabled() override { return R().hardware.windowedStereo ? 1 : 0; }
    HRESULT CreateSwapChainForHwnd(ID3DUnknown* device, void* window, const DXGI_SWAP_CHAIN_DESC1* desc,
                                   const DXGI_SWAP_CHAIN_FULLSCREEN_DESC* full, IDXGIOutput* restrictTo,
                                   IDXGISwapChain1** swapChain) override
    {
        std::string line = "CreateSwapChainForHwnd " + Id(device) + (window != nullptr ? " window " : " null ") +
                           std::to_string(desc->Width) + "x" + std::to_string(desc->Height) + " format " +
                           std::to_string(desc->Format) + " stereo " + std::to_string(desc->Stereo) + " samples " +
                           std::to_string(desc->SampleDesc.Count) + " usage " + Hex(desc->BufferUsage) + " buffers " +
                           std::to_string(desc->BufferCount) + " scaling " + std::to_string(desc->Scaling) +
                           " effect " + std::to_string(desc->SwapEffect) + " alpha " + std::to_string(desc->AlphaMode) +
                           " flags " + std::to_string(desc->Flags);
        // The fullscreen part appears only when a description was given, while the output is
        // written in both cases and stays last on the line.
        if (full != nullptr)
            line += " full " + std::to_string(full->RefreshRate.Numerator) + "/" +
                    std::to_string(full->RefreshRate.Denominator) + " windowed " + std::to_string(full->Windowed);
        line += " output " + Id(restrictTo);
        R().Record(line);
        *swapChain = nullptr;
        if (R().ShouldFail("CreateSwapChainForHwnd"))
            return E_FAIL;
        SwapChain* made = MakeObject<SwapChain>("SwapChain", line);
        // MakeBuffer reads this copy, so the assignment has to stay ahead of it.
        made->desc = *desc;
        made->MakeBuffer();
        *swapChain = made;
        return S_OK;
    }
};

// When the last reference goes, the adapter gives back the factory reference it holds; clearing
// the pointer keeps a further call from releasing it twice. The body stands here because it needs
// the complete Factory class.
std::uint32_t Adapter::Release()
{
    const std::uint32_t left = RecordedBase<IDXGIAdapter>::Release();
    if (left == 0 && factory != nullptr)
    {
        factory->Release();
        factory = nullptr;
    }
    return left;
}

HRESULT Adapter::GetParent(D3DInterfaceId id, void** parent)
{
    *parent = nullptr;
    // Only the base factory interface is answered. A caller who wants IDXGIFactory2 asks the
    // returned factory for it, and Factory::QueryInterface then applies hasFactory2.
    if (id != kIID_IDXGIFactory || factory == nullptr)
        return E_NOINTERFACE;
    factory->AddRef();
    *parent = static_cast<IDXGIFactory*>(factory);
    return S_OK;
}

// The factory of the last CreateDXGIFactory, which a device made without one reaches through its
// adapter.
Factory*& TheFactory()
{
    // Returns a reference so that callers can replace the recorder's pointer as well as read it.
    // The recorder's public field is a void*.
    return reinterpret_cast<Factory*&>(R().factory);
}

class DXGIDevice : public RecordedBase<IDXGIDevice>
{
public:
    HRESULT GetParent(D3DInterfaceId id, void** parent) override
    {
        *parent = nullptr;
        if (id != kIID_IDXGIAdapter)
            return E_NOINTERFACE;
        // Either way exactly one factory reference goes to the adapter made below: the first one
        // of a new factory, or an added one on the existing factory. Adapter::Release gives it
        // back. A caller gets from a device to its factory by way of IDXGIDevice, this adapter and
        // Adapter::GetParent.
        if (TheFactory() == nullptr)
            TheFactory() = MakeObject<Factory>("Factory", "from device");
        else
            TheFactory()->AddRef();
        Adapter* adapter = MakeObject<Adapter>("Adapter", "of device");
        adapter->factory = TheFactory();
        *parent = static_cast<IDXGIAdapter*>(adapter);
        return S_OK;
    }
};

// Device and context -------------------------------------------------------------------------------

class Device1 : public RecordedBase<ID3D11Device1>
{
public:
    HRESULT CreateBlendState1(const D3D11_BLEND_DESC1* d, ID3D11BlendState1** state) override
    {
        // Only target 0 is described. The logic operation fields are what this text has beyond
        // that of the plain CreateBlendState, whose blend factors it leaves out.
        const D3D11_RENDER_TARGET_BLEND_DESC1& t = d->RenderTarget[0];
        const std::string description = "a2c " + std::to_string(d->AlphaToCoverageEnable) + " enable " +
                                        std::to_string(t.BlendEnable) + " logic " + std::to_string(t.LogicOpEnable) +
                                        " op " + std::to_string(t.LogicOp) + " mask " +
                                        std::to_string(t.RenderTargetWriteMask);
        R().Record("CreateBlendState1 " + description);
        *state = nullptr;
        if (R().ShouldFail("CreateBlendState1"))
            return E_FAIL;
        *state = MakeObject<RecordedChild<ID3D11BlendState1>>("BlendState", description);
        return S_OK;
    }
};

class Context : public RecordedChild<ID3D11DeviceContext>
{
public:
    // Each command's line: its name and its arguments in order.
#define D3D11_COMMA_ARGUMENTS(...) __VA_OPT__(, ) __VA_ARGS__
// Arguments arrives as a list in parentheses, which makes it the call of the comma macro. (a, b)
// becomes ", a, b" after the name, and an empty () adds nothing, not even the comma, so a command
// without arguments still compiles.
#define D3D11_RECORD_CONTEXT_COMMAND(Name, Parameters, Arguments)                                                      \
    void Name Parameters override { RecordCommand(#Name D3D11_COMMA_ARGUMENTS Arguments); }
    // Each entry of the three lists becomes an override that only records its line. Commands that
    // keep state, return something or touch bytes are written out below instead.
    D3D11_CONTEXT_COMMANDS(D3D11_RECORD_CONTEXT_COMMAND)
    D3D11_DRAW_COMMANDS(D3D11_RECORD_CONTEXT_COMMAND)
    D3D11_TEXTURE_COMMANDS(D3D11_RECORD_CONTEXT_COMMAND)
#undef D3D11_RECORD_CONTEXT_COMMAND
#undef D3D11_COMMA_ARGUMENTS

    ID3D11RenderTargetView* boundViews[8] = {};
    // Like boundViews, kept without a reference of its own; OMGetRenderTargets adds one for each
    // pointer it hands out.
    ID3D11DepthStencilView* boundDepth = nullptr;

    HRESULT QueryInterface(D3DInterfaceId id, void** object) override
    {
        *object = nullptr;
        // Tied to the same hasDevice2 setting that Device::QueryInterface uses for ID3D11Device2,
        // so device and context agree on what they offer.
        if (id != kIID_ID3D11DeviceContext2 || !R().hardware.hasDevice2)
            return E_NOINTERFACE;
        *object = MakeRecordedContext2();
        return S_OK;
    }

    void OMSetRenderTargets(std::uint32_t count, ID3D11RenderTargetView* const* views,
                            ID3D11DepthStencilView* depth) override
    {
        RecordCommand("OMSetRenderTargets", count, views, depth);
        // Binding replaces the whole set, so slots from count upward are cleared. After binding
        // three views and then one, slots 1 and 2 are null again. A null array clears all eight.
        for (std::uint32_t i = 0; i < 8; ++i)
            boundViews[i] = views != nullptr && i < count ? views[i] : nullptr;
        boundDepth = depth;
    }
    void OMSetRenderTargetsAndUnorderedAccessViews(std::uint32_t count, ID3D11RenderTargetView* const* views,
                                                   ID3D11DepthStencilView* depth, std::uint32_t firstRandomWriteSlot,
                                                   std::uint32_t randomWriteCount,
                                                   ID3D11UnorderedAccessView* const* randomWriteViews,
                                                   const std::uint32_t* initialCounts) override
    {
        // Each list takes its length from the nearest unsigned number before it. With count 2,
        // first slot 2 and one random write view, views is written with two entries, and
        // randomWriteViews and initialCounts with one each.
        RecordCommand("OMSetRenderTargetsAndUnorderedAccessViews", count, views, depth, firstRandomWriteSlot,
                      randomWriteCount, randomWriteViews, initialCounts);
        for (std::uint32_t i = 0; i < 8; ++i)
            boundViews[i] = views != nullptr && i < count ? views[i] : nullptr;
        boundDepth = depth;
    }
    void OMGetRenderTargets(std::uint32_t count, ID3D11RenderTargetView** views,
                            ID3D11DepthStencilView** depth) override
    {
        R().Record("OMGetRenderTargets " + std::to_string(count));
        // Limited both by the caller's count and by the eight slots kept; entries beyond the
        // eighth are not written. Every view that is not null gains a reference, which the caller
        // has to release.
        for (std::uint32_t i = 0; views != nullptr && i < count && i < 8; ++i)
        {
            views[i] = boundViews[i];
            if (views[i] != nullptr)
                views[i]->AddRef();
        }
        if (depth != nullptr)
        {
            *depth = boundDepth;
            if (boundDepth != nullptr)
                boundDepth->AddRef();
        }
    }
    void UpdateSubresource(ID3D11Resource* resource, std::uint32_t subresource, const D3D11_BOX* box, const void* data,
                           std::uint32_t rowPitch, std::uint32_t depthPitch) override
    {
        // Written as ranges, left-right, top-bottom and front-back, and not in the form
        // ArgumentText uses. A box from (0, 0, 0) to (16, 8, 1) reads "box 0-16 0-8 0-1".
        std::string boxText = " all";
        if (box != nullptr)
            boxText = " box " + std::to_string(box->left) + "-" + std::to_string(box->right) + " " +
                      std::to_string(box->top) + "-" + std::to_string(box->bottom) + " " + std::to_string(box->front) +
                      "-" + std::to_string(box->back);
        R().Record("UpdateSubresource " + Id(resource) + " " + std::to_string(subresource) + boxText + " " +
                   std::to_string(rowPitch) + " " + std::to_string(depthPitch));
        // The line above is recorded in any case; without a source or a row pitch there is nothing
        // to copy, and the stored bytes stay as they are.
        if (resource == nullptr || data == nullptr || rowPitch == 0)
            return;
        D3D11_RESOURCE_DIMENSION dimension = D3D11_RESOURCE_DIMENSION_UNKNOWN;
        resource->GetType(&dimension);
        std::vector<std::uint8_t>& bytes = BytesOf(resource);
        const std::uint8_t* from = static_cast<const std::uint8_t*>(data);
        // For a buffer rowPitch serves as the number of bytes to copy, so the caller has to pass
        // the full size there. An update with a box is only recorded.
        if (dimension == D3D11_RESOURCE_DIMENSION_BUFFER)
        {
            // A whole-buffer update: the resource's bytes become the row.
            if (box == nullptr)
                bytes.assign(from, from + rowPitch);
            return;
        }
        // A texture: the bytes become every row the platform reads (rowPitch apart, the slices
        // depthPitch apart), so that a short source shows up under the address checker.
        std::uint32_t rows = 1, slices = 1;
        if (dimension == D3D11_RESOURCE_DIMENSION_TEXTURE2D)
        {
            const D3D11_TEXTURE2D_DESC& d = static_cast<Texture2D*>(static_cast<ID3D11Texture2D*>(resource))->desc;
            // Subresources run through the mips of one array slice and then go on to the next.
            // With 4 mips subresource 6 is mip 2 of slice 1, and a height of 64 gives 64 >> 2 = 16
            // rows. A MipLevels of 0 is read as mip 0, which also avoids dividing by zero.
            const std::uint32_t mip = d.MipLevels != 0 ? subresource % d.MipLevels : 0;
            rows = box != nullptr ? box->bottom - box->top : std::max<std::uint32_t>(d.Height >> mip, 1);
        }
        else if (dimension == D3D11_RESOURCE_DIMENSION_TEXTURE3D)
        {
            const D3D11_TEXTURE3D_DESC& d = static_cast<Texture3D*>(static_cast<ID3D11Texture3D*>(resource))->desc;
            // A volume has no array slices, so the subresource is the mip level itself. A depth of
            // 8 at level 2 gives 2 slices, and neither size drops below 1.
            rows = box != nullptr ? box->bottom - box->top : std::max<std::uint32_t>(d.Height >> subresource, 1);
            slices = box != nullptr ? box->back - box->front : std::max<std::uint32_t>(d.Depth >> subresource, 1);
        }
        // The new bytes replace what was stored, so only the latest update can be inspected.
        bytes.clear();
        for (std::uint32_t slice = 0; slice < slices; ++slice)
        {
            // Slices start depthPitch apart in the source but are stored one behind the other,
            // each with its full row pitch, padding included. Two slices of 4 rows at a pitch of
            // 256 give 2048 bytes.
            const std::uint8_t* sliceStart = from + std::size_t(slice) * depthPitch;
            bytes.insert(bytes.end(), sliceStart, sliceStart + std::size_t(rows) * rowPitch);
        }
    }
    HRESULT GetData(ID3D11Asynchronous* query, void*, std::uint32_t, std::uint32_t flags) override
    {
        R().Record("GetData " + Id(query) + " " + std::to_string(flags));
        Query* known = static_cast<Query*>(static_cast<ID3D11Query*>(query));
        // With queryPollsBeforeDone set to 2, the first two calls answer S_FALSE and the third
        // S_OK.
        if (known->pollsLeft > 0)
        {
            --known->pollsLeft;
            return S_FALSE;
        }
        return S_OK;
    }
    HRESULT Map(ID3D11Resource* resource, std::uint32_t subresource, D3D11_MAP type, std::uint32_t flags,
                D3D11_MAPPED_SUBRESOURCE* mapped) override
    {
        R().Record("Map " + Id(resource) + " " + std::to_string(subresource) + " " + std::to_string(type) + " " +
                   std::to_string(flags));
        // Cleared before the failure test, so a failed Map leaves a null data pointer and no stale
        // one.
        std::memset(mapped, 0, sizeof(*mapped));
        if (R().ShouldFail("Map"))
            return E_FAIL;
        std::vector<std::uint8_t>& bytes = BytesOf(resource);
        const RecordedD3DObject* record = R().Find(resource);
        std::size_t size = 0;
        std::uint32_t pitch = 0;
        // A buffer is known by the prefix that Describe writes. The number starts after those 6
        // characters and strtoul stops at the next space, so "bytes 256 usage 2" gives a size and
        // pitch of 256.
        if (record != nullptr && record->description.compare(0, 6, "bytes ") == 0)
            size = pitch = std::uint32_t(std::strtoul(record->description.c_str() + 6, nullptr, 10));
        else if (record != nullptr && record->kind == "Texture2D")
        {
            // One level of a texture: 16 bytes a pixel covers every format's rows; the bytes
            // hold the last level mapped.
            D3D11_TEXTURE2D_DESC desc;
            static_cast<ID3D11Texture2D*>(resource)->GetDesc(&desc);
            // The mip is found in the same way as in UpdateSubresource.
            const std::uint32_t mip = desc.MipLevels != 0 ? subresource % desc.MipLevels : 0;
            const std::uint32_t width = std::max<std::uint32_t>(desc.Width >> mip, 1);
            // At least 4 rows are provided even for a smaller level. A level of 64 by 2 gets a
            // pitch of 1024 and 4096 bytes, set to zero on every Map.
            const std::uint32_t height = std::max<std::uint32_t>(desc.Height >> mip, 4);
            pitch = width * 16;
            size = std::size_t(pitch) * height;
            bytes.assign(size, 0);
        }
        // A buffer keeps what earlier uploads or maps left in it. It grows only when it holds too
        // little, for instance on the first Map after creation without data, and the added bytes
        // are zero.
        if (bytes.size() < size)
            bytes.resize(size);
        // The pointer leads straight into the recorded bytes, so what the caller writes is stored
        // without a copy in Unmap. It stays valid only until something replaces or resizes those
        // bytes.
        mapped->pData = bytes.data();
        mapped->RowPitch = pitch;
        return S_OK;
    }
    void Unmap(ID3D11Resource* resource, std::uint32_t subresource) override
    {
        R().Record("Unmap " + Id(resource) + " " + std::to_string(subresource));
    }

};

// Shader creation comes from the RecordingShaderCreation base, which ShaderOnlyDevice uses on its
// own; this class adds the resources, views, states and queries.
class Device : public RecordingShaderCreation<RecordedBase<ID3D11Device>>
{
public:
    D3D_FEATURE_LEVEL level = D3D_FEATURE_LEVEL_11_0;

    HRESULT QueryInterface(D3DInterfaceId id, void** object) override
    {
        *object = nullptr;
        // A separate object is made for each request, so the interface obtained has its own id and
        // its own reference count instead of sharing those of the device.
        if (id == kIID_IDXGIDevice)
        {
            *object = static_cast<IDXGIDevice*>(MakeObject<DXGIDevice>("DXGIDevice", ""));
            return S_OK;
        }
        // An interface switched off in the hardware settings falls through to E_NOINTERFACE, so
        // the caller sees an older runtime.
        if ((id == kIID_ID3D11Device1 && R().hardware.hasDevice1) || (id == kIID_ID3D11Device2 && R().hardware.hasDevice2))
        {
            if (id == kIID_ID3D11Device1)
                *object = static_cast<ID3D11Device1*>(MakeObject<Device1>("Device1", ""));
            else
                *object = MakeRecordedDevice2();
            return S_OK;
        }
        return E_NOINTERFACE;
    }
    HRESULT CreateBuffer(const D3D11_BUFFER_DESC* desc, const D3D11_SUBRESOURCE_DATA* initial,
                         ID3D11Buffer** buffer) override
    {
        // The word data at the end marks a buffer that was created with initial contents.
        const std::string description = Describe(*desc) + (initial != nullptr ? " data" : "");
        R().Record("CreateBuffer " + description);
        *buffer = nullptr;
        if (R().ShouldFail("CreateBuffer"))
            return E_FAIL;
        // The platform's limit: a shader sees at most 4096 rows of a constant buffer.
        if ((desc->BindFlags & D3D11_BIND_CONSTANT_BUFFER) != 0 && desc->ByteWidth > 4096 * 16)
            return E_INVALIDARG;
        // A constant buffer gets here with at most 4096 * 16 = 65536 bytes; one of exactly that
        // size is still accepted.
        Buffer* made = MakeObject<Buffer>("Buffer", description);
        made->desc = *desc;
        // ByteWidth bytes are read from the source, so the caller's memory has to be at least that
        // long.
        if (initial != nullptr)
            StoreBytes(made, initial->pSysMem, desc->ByteWidth);
        *buffer = made;
        return S_OK;
    }
    HRESULT CreateTexture2D(const D3D11_TEXTURE2D_DESC* desc, const D3D11_SUBRESOURCE_DATA*,
                            ID3D11Texture2D** texture) override
    {
        const std::string description = Describe(*desc);
        R().Record("CreateTexture2D " + description);
        *texture = nullptr;
        if (R().ShouldFail("CreateTexture2D"))
            return E_FAIL;
        // Context::Map compares this kind text to recognise a texture, so the two have to stay the
        // same. The initial data parameter is not looked at; bytes arrive later through
        // UpdateSubresource or Map.
        Texture2D* made = MakeObject<Texture2D>("Texture2D", description);
        made->desc = *desc;
        *texture = made;
        return S_OK;
    }
    HRESULT CreateTexture3D(const D3D11_TEXTURE3D_DESC* desc, const D3D11_SUBRESOURCE_DATA*,
                            ID3D11Texture3D** texture) override
    {
        const std::string description = std::to_string(desc->Width) + "x" + std::to_string(desc->Height) + "x" +
                                        std::to_string(desc->Depth) + " format " + std::to_string(desc->Format) +
                                        " mips " + std::to_string(desc->MipLevels) + " usage " +
                                        std::to_string(desc->Usage) + " bind " + Hex(desc->BindFlags) + " misc " +
                                        Hex(desc->MiscFlags);
        // Simple leaves the out pointer null when it fails, and the test below relies on that to
        // fill in desc only for a texture that was made.
        const HRESULT result = Simple<Texture3D>("CreateTexture3D", "Texture3D", description, texture);
        if (*texture != nullptr)
            static_cast<Texture3D*>(*texture)->desc = *desc;
        return result;
    }
    HRESULT CreateShaderResourceView(ID3D11Resource* resource, const D3D11_SHADER_RESOURCE_VIEW_DESC* d,
                                     ID3D11ShaderResourceView** view) override
    {
        // Every view text starts with the id of its resource, so a test can follow a view back to
        // what it shows. Without a description the id is all that is written.
        std::string description = Id(resource);
        if (d != nullptr)
            description += " format " + std::to_string(d->Format) + " dim " + std::to_string(d->ViewDimension) +
                           " mips " + std::to_string(d->MostDetailedMip) + "+" + std::to_string(d->MipLevels) +
                           " slices " + std::to_string(d->FirstArraySlice) + "+" + std::to_string(d->ArraySize);
        // The element range belongs to buffer views, so texture views are recorded without it.
        if (d != nullptr && (d->ViewDimension == D3D11_SRV_DIMENSION_BUFFER || d->ViewDimension == D3D11_SRV_DIMENSION_BUFFEREX))
            description += " elements " + std::to_string(d->FirstElement) + "+" + std::to_string(d->NumElements) +
                           " flags " + std::to_string(d->BufferFlags);
        return MakeView("CreateShaderResourceView", "ShaderResourceView", description, resource, view);
    }
    HRESULT CreateRenderTargetView(ID3D11Resource* resource, const D3D11_RENDER_TARGET_VIEW_DESC* d,
                                   ID3D11RenderTargetView** view) override
    {
        std::string description = Id(resource);
        if (d != nullptr)
            description += " format " + std::to_string(d->Format) + " dim " + std::to_string(d->ViewDimension) +
                           " mip " + std::to_string(d->MipSlice) + " slices " + std::to_string(d->FirstArraySlice) +
                           "+" + std::to_string(d->ArraySize);
        return MakeView("CreateRenderTargetView", "RenderTargetView", description, resource, view);
    }
    HRESULT CreateDepthStencilView(ID3D11Resource* resource, const D3D11_DEPTH_STENCIL_VIEW_DESC* d,
                                   ID3D11DepthStencilView** view) override
    {
        std::string description = Id(resource);
        if (d != nullptr)
            description += " format " + std::to_string(d->Format) + " dim " + std::to_string(d->ViewDimension) +
                           " flags " + std::to_string(d->Flags) + " mip " + std::to_string(d->MipSlice);
        return MakeView("CreateDepthStencilView", "DepthStencilView", description, resource, view);
    }
    HRESULT CreateUnorderedAccessView(ID3D11Resource* resource, const D3D11_UNORDERED_ACCESS_VIEW_DESC* d,
                                      ID3D11UnorderedAccessView** view) override
    {
        std::string description = Id(resource);
        if (d != nullptr)
            description += " format " + std::to_string(d->Format) + " dim " + std::to_string(d->ViewDimension) +
                           " elements " + std::to_string(d->FirstElement) + "+" + std::to_string(d->NumElements) +
                           " flags " + std::to_string(d->Flags);
        return MakeView("CreateUnorderedAccessView", "UnorderedAccessView", description, resource, view);
    }
    HRESULT CreateBlendState(const D3D11_BLEND_DESC* d, ID3D11BlendState** state) override
    {
        // Only target 0 and the alpha to coverage switch go into the text; different settings for
        // the other targets leave no trace in it.
        const D3D11_RENDER_TARGET_BLEND_DESC& t = d->RenderTarget[0];
        const std::string description = "a2c " + std::to_string(d->AlphaToCoverageEnable) + " enable " +
                                        std::to_string(t.BlendEnable) + " rgb " + std::to_string(t.SrcBlend) + " " +
                                        std::to_string(t.DestBlend) + " " + std::to_string(t.BlendOp) + " alpha " +
                                        std::to_string(t.SrcBlendAlpha) + " " + std::to_string(t.DestBlendAlpha) + " " +
                                        std::to_string(t.BlendOpAlpha) + " mask " +
                                        std::to_string(t.RenderTargetWriteMask);
        return Simple<RecordedChild<ID3D11BlendState>>("CreateBlendState", "BlendState", description, state);
    }
    HRESULT CreateDepthStencilState(const D3D11_DEPTH_STENCIL_DESC* d, ID3D11DepthStencilState** state) override
    {
        // The order is stencil fail, depth fail, pass, comparison. A face of 1/1/3/8 keeps the
        // value on both failures, replaces it on a pass and always passes the stencil test.
        auto face = [](const D3D11_DEPTH_STENCILOP_DESC& f) {
            return std::to_string(f.StencilFailOp) + "/" + std::to_string(f.StencilDepthFailOp) + "/" +
                   std::to_string(f.StencilPassOp) + "/" + std::to_string(f.StencilFunc);
        };
        const std::string description = "depth " + std::to_string(d->DepthEnable) + " write " +
                                        std::to_string(d->DepthWriteMask) + " func " + std::to_string(d->DepthFunc) +
                                        " stencil " + std::to_string(d->StencilEnable) + " masks " +
                                        std::to_string(d->StencilReadMask) + "/" + std::to_string(d->StencilWriteMask) +
                                        " front " + face(d->FrontFace) + " back " + face(d->BackFace);
        return Simple<RecordedChild<ID3D11DepthStencilState>>("CreateDepthStencilState", "DepthStencilState",
                                                               description, state);
    }
    HRESULT CreateRasterizerState(const D3D11_RASTERIZER_DESC* d, ID3D11RasterizerState** state) override
    {
        const std::string description = "fill " + std::to_string(d->FillMode) + " cull " + std::to_string(d->CullMode) +
                                        " ccw " + std::to_string(d->FrontCounterClockwise) + " bias " +
                                        std::to_string(d->DepthBias) + " slope " + Num(d->SlopeScaledDepthBias) +
                                        " clip " + std::to_string(d->DepthClipEnable) + " scissor " +
                                        std::to_string(d->ScissorEnable);
        return Simple<RecordedChild<ID3D11RasterizerState>>("CreateRasterizerState", "RasterizerState", description,
                                                             state);
    }
    HRESULT CreateSamplerState(const D3D11_SAMPLER_DESC* d, ID3D11SamplerState** state) override
    {
        // The filter is written in hex because it is put together from bit fields. The border
        // colour and the range of mip levels are not part of the text.
        const std::string description = "filter " + Hex(d->Filter) + " address " + std::to_string(d->AddressU) + "/" +
                                        std::to_string(d->AddressV) + "/" + std::to_string(d->AddressW) + " bias " +
                                        Num(d->MipLODBias) + " aniso " + std::to_string(d->MaxAnisotropy) + " compare " +
                                        std::to_string(d->ComparisonFunc);
        return Simple<RecordedChild<ID3D11SamplerState>>("CreateSamplerState", "SamplerState", description, state);
    }
    HRESULT CreateInputLayout(const D3D11_INPUT_ELEMENT_DESC* elements, std::uint32_t count, const void* signature,
                              std::size_t signatureSize, ID3D11InputLayout** layout) override
    {
        // One group for each element: name with index, format, slot and offset. A three-float
        // position at the start of slot 0 reads "POSITION0:6:0:0". Of the shader signature only
        // the size is kept.
        std::string description;
        for (std::uint32_t i = 0; i < count; ++i)
            description += std::string(i > 0 ? " " : "") + elements[i].SemanticName +
                           std::to_string(elements[i].SemanticIndex) + ":" + std::to_string(elements[i].Format) + ":" +
                           std::to_string(elements[i].InputSlot) + ":" + std::to_string(elements[i].AlignedByteOffset);
        description += " signature " + std::to_string(signatureSize);
        (void)signature;
        return Simple<RecordedChild<ID3D11InputLayout>>("CreateInputLayout", "InputLayout", description, layout);
    }
    HRESULT CreateQuery(const D3D11_QUERY_DESC* d, ID3D11Query** query) override
    {
        HRESULT result = Simple<Query>("CreateQuery", "Query", std::to_string(d->Query), query);
        // The setting is copied when the query is created, so changing it later affects only new
        // queries.
        if (*query != nullptr)
            static_cast<Query*>(*query)->pollsLeft = R().hardware.queryPollsBeforeDone;
        return result;
    }
    // Answers from the bit mask in the hardware settings and records no line. With the default
    // mask 8 samples give one quality level and 3 give none. The test against 32 keeps the shift
    // within the width of the mask.
    HRESULT CheckMultisampleQualityLevels(DXGI_FORMAT, std::uint32_t samples, std::uint32_t* levels) override
    {
        *levels = samples < 32 && (R().hardware.sampleCountMask & (1u << samples)) != 0 ? 1 : 0;
        return S_OK;
    }
    HRESULT CheckFeatureSupport(D3D11_FEATURE feature, void* data, std::uint32_t size) override
    {
        R().Record("CheckFeatureSupport " + std::to_string(feature));
        // Cleared before anything can fail, so the caller never reads old values; data has to have
        // room for size bytes.
        std::memset(data, 0, size);
        if (R().ShouldFail("CheckFeatureSupport"))
            return E_FAIL;
        // A field is written only when the caller's structure is large enough to hold it. Other
        // features and structures that are too small get E_INVALIDARG, with the data left at zero.
        if (feature == D3D11_FEATURE_D3D11_OPTIONS && size >= sizeof(D3D11_FEATURE_DATA_D3D11_OPTIONS))
            static_cast<D3D11_FEATURE_DATA_D3D11_OPTIONS*>(data)->OutputMergerLogicOp = R().hardware.logicOps ? 1 : 0;
        else if (feature == D3D11_FEATURE_D3D11_OPTIONS1 && size >= sizeof(D3D11_FEATURE_DATA_D3D11_OPTIONS1))
            static_cast<D3D11_FEATURE_DATA_D3D11_OPTIONS1*>(data)->TiledResourcesTier = R().hardware.tiledResourcesTier;
        else
            return E_INVALIDARG;
        return S_OK;
    }
    D3D_FEATURE_LEVEL GetFeatureLevel() override { return level; }

private:
    // The common path of plain creation calls. The line is recorded before the failure test, so a
    // call that is made to fail still shows up. The call name is both the first word of that line
    // and the name a test passes to FailCall. T has to derive from Interface for the result to be
    // handed out.
    template <class T, class Interface>
    HRESULT Simple(const char* call, const char* kind, const std::string& description, Interface** out)
    {
        R().Record(std::string(call) + " " + description);
        *out = nullptr;
        if (R().ShouldFail(call))
            return E_FAIL;
        *out = MakeObject<T>(kind, description);
        return S_OK;
    }
    // Like Simple, but it also links the view to its resource. A null resource is refused before
    // the forced failure is asked for, though after the line is recorded.
    template <class Interface>
    HRESULT MakeView(const char* call, const char* kind, const std::string& description, ID3D11Resource* resource,
                     Interface** out)
    {
        R().Record(std::string(call) + " " + description);
        *out = nullptr;
        if (resource == nullptr)
            return E_INVALIDARG;
        if (R().ShouldFail(call))
            return E_FAIL;
        View<Interface>* made = MakeObject<View<Interface>>(kind, description);
        made->resource = resource; // a view holds its resource alive on the platform; the recorder keeps memory
        *out = made;
        return S_OK;
    }
};

// Entry points -----------------------------------------------------------------------------------------

std::string LevelText(D3D_FEATURE_LEVEL level)
{
    return Hex(level);
}

// The list is searched in the caller's order, so the preferred level has to come first. The out
// pointers must not be null. On failure device and context are set to null, while obtained is left
// unwritten.
HRESULT CreateDevice(IDXGIAdapter* adapter, std::uint32_t driverType, void* software, std::uint32_t flags,
                     const D3D_FEATURE_LEVEL* levels, std::uint32_t levelCount, std::uint32_t sdkVersion,
                     ID3D11Device** device, D3D_FEATURE_LEVEL* obtained, ID3D11DeviceContext** context)
{
    std::string line = "D3D11CreateDevice " + Id(adapter) + " " + std::to_string(driverType) + " " +
                       (software != nullptr ? "software" : "null") + " " + std::to_string(flags) + " [";
    for (std::uint32_t i = 0; i < levelCount; ++i)
        line += (i > 0 ? " " : "") + LevelText(levels[i]);
    line += "] " + std::to_string(sdkVersion);
    R().Record(line);
    *device = nullptr;
    *context = nullptr;
    if (R().ShouldFail("D3D11CreateDevice"))
        return E_FAIL;
    // The first listed level the hardware reaches.
    for (std::uint32_t i = 0; i < levelCount; ++i)
    {
        // With levels 0xB100 and 0xB000 and the default maximum of 0xB000, the first is skipped
        // and the second is chosen. If none fits, or the list is empty, the loop ends and the call
        // returns E_INVALIDARG.
        if (levels[i] > R().hardware.maxFeatureLevel)
            continue;
        // The whole call line becomes the description of the device, so the adapter, flags and
        // levels asked for can be read from the object.
        Device* made = MakeObject<Device>("Device", line);
        made->level = levels[i];
        Context* madeContext = MakeObject<Context>("Context", "");
        *device = made;
        *context = madeContext;
        *obtained = levels[i];
        // Plain pointers for the test to look at, without a reference of their own. A further
        // successful call replaces them.
        R().device = made;
        R().context = madeContext;
        return S_OK;
    }
    return E_INVALIDARG;
}

HRESULT CreateFactory(D3DInterfaceId id, void** factory)
{
    R().Record("CreateDXGIFactory");
    *factory = nullptr;
    // Only the base interface can be asked for here; IDXGIFactory2 is reached through
    // QueryInterface on the result. A refusal for either reason returns the same E_FAIL.
    if (id != kIID_IDXGIFactory || R().ShouldFail("CreateDXGIFactory"))
        return E_FAIL;
    // From now on this is the factory that DXGIDevice::GetParent passes to its adapters, in place
    // of an earlier one.
    TheFactory() = MakeObject<Factory>("Factory", "");
    *factory = static_cast<IDXGIFactory*>(TheFactory());
    return S_OK;
}
} // namespace

// The loader reaches this function through the provider that the D3D11Recorder constructor
// registers. The current recorder is tested first, so R() is used only while one lives. A hidden
// entry looks to the caller like a library that lacks the function.
void* FindDeviceEntry(const char* entryName)
{
    if (D3D11Recorder::Current() == nullptr || R().EntryHidden(entryName))
        return nullptr;
    // The static_cast makes the compiler check CreateDevice against the declared function type
    // before the reinterpret_cast discards that type.
    if (std::strcmp(entryName, "D3D11CreateDevice") == 0)
        return reinterpret_cast<void*>(static_cast<D3D11CreateDeviceFunction>(&CreateDevice));
    return nullptr;
}

void* FindDXGIEntry(const char* entryName)
{
    if (D3D11Recorder::Current() == nullptr || R().EntryHidden(entryName))
        return nullptr;
    // The comparison is exact, so CreateDXGIFactory1 and other names find nothing in this library.
    if (std::strcmp(entryName, "CreateDXGIFactory") == 0)
        return reinterpret_cast<void*>(static_cast<CreateDXGIFactoryFunction>(&CreateFactory));
    return nullptr;
}
} // namespace D3D11Recording
