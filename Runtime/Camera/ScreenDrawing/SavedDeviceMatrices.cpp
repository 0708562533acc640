/*
 * Scoped guards that copy a device's matrices by value when constructed and write them back
 * through the same device, so that code in between can load its own.
 */
#include "Runtime/Camera/ScreenDrawing/SavedDeviceMatrices.h"

#include "Runtime/GfxDevice/GfxDevice.h"

namespace
{
void CopyMatrix(Matrix4x4f& out, const float* values)
{
    // A device that hands out no matrix is saved as the identity, so restoring then writes the
    // identity.
    if (values == nullptr)
    {
        out.SetIdentity();
        return;
    }
    for (int i = 0; i < 16; ++i)
        out[i] = values[i];
}
} // namespace

SavedDeviceMatrices::SavedDeviceMatrices(GfxDevice& device) : m_Device(device)
{
    CopyMatrix(m_World, device.GetWorldMatrix());
    CopyMatrix(m_View, device.GetViewMatrix());
    CopyMatrix(m_Projection, device.GetProjectionMatrix());
}

void SavedDeviceMatrices::Restore()
{
    // Restore may run twice, by hand and from the destructor; both runs write the same copies.
    m_Device.SetViewMatrix(m_View.GetPtr());
    m_Device.SetWorldMatrix(m_World.GetPtr());
    // Setting the projection last makes the device rebuild what it derives from all three.
    m_Device.SetProjectionMatrix(m_Projection);
}

SavedViewProjection::SavedViewProjection(GfxDevice& device) : m_Device(device)
{
    CopyMatrix(m_View, device.GetViewMatrix());
    CopyMatrix(m_Projection, device.GetProjectionMatrix());
}

void SavedViewProjection::Restore()
{
    m_Device.SetViewMatrix(m_View.GetPtr());
    m_Device.SetProjectionMatrix(m_Projection);
}
