#pragma once

#include <cstdint>

// What every Direct3D back end shares with the platform's runtime: result codes and reference
// counted objects, as shapes of our own. Results follow the platform's convention: negative is
// failure, 0 success, 1 "not yet".

typedef std::int32_t HRESULT;
constexpr HRESULT S_OK = 0;
constexpr HRESULT S_FALSE = 1;
constexpr HRESULT E_FAIL = HRESULT(0x80004005u);
constexpr HRESULT E_INVALIDARG = HRESULT(0x80070057u);
constexpr HRESULT E_NOINTERFACE = HRESULT(0x80004002u);
constexpr HRESULT E_OUTOFMEMORY = HRESULT(0x8007000Eu);
inline bool FAILED(HRESULT result)
{
    return result < 0;
}
inline bool SUCCEEDED(HRESULT result)
{
    return result >= 0;
}

// The other interfaces an object may be asked for (the platform names them by GUID); each back
// end lists the ones it asks for.
enum D3DInterfaceId : int;

// Reference counted like every platform object: Release at zero destroys it.
class ID3DUnknown
{
public:
    virtual std::uint32_t AddRef() = 0;
    virtual std::uint32_t Release() = 0;
    // On success the answer holds a new reference.
    virtual HRESULT QueryInterface(D3DInterfaceId id, void** object)
    {
        (void)id;
        *object = nullptr;
        return E_NOINTERFACE;
    }

protected:
    virtual ~ID3DUnknown() = default;
};
