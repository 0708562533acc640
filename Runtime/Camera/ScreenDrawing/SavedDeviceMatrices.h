#pragma once

#include "Runtime/Foundation/Math/Matrix4x4.h"

class GfxDevice;

// Copies a device's world, view and projection matrices when made and writes them back (view,
// world, projection) on Restore and when it goes out of scope. The viewport is not saved.
class SavedDeviceMatrices
{
public:
    explicit SavedDeviceMatrices(GfxDevice& device);
    ~SavedDeviceMatrices() { Restore(); }
    void Restore();
    SavedDeviceMatrices(const SavedDeviceMatrices&) = delete;
    SavedDeviceMatrices& operator=(const SavedDeviceMatrices&) = delete;

private:
    GfxDevice& m_Device;
    Matrix4x4f m_World;
    Matrix4x4f m_View;
    Matrix4x4f m_Projection;
};

// Copies the device's view and projection when made; Restore (or going out of scope) writes them
// back in that order.
class SavedViewProjection
{
public:
    explicit SavedViewProjection(GfxDevice& device);
    ~SavedViewProjection() { Restore(); }
    SavedViewProjection(const SavedViewProjection&) = delete;
    SavedViewProjection& operator=(const SavedViewProjection&) = delete;
    void Restore();

private:
    GfxDevice& m_Device;
    Matrix4x4f m_View;
    Matrix4x4f m_Projection;
};
