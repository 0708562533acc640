#pragma once

#include "Runtime/GfxDevice/GfxDeviceTypes.h"

struct GPUSkinningInfo;

// What a skinning record is set to before its source data goes over or it skins: one value, so
// that a threaded client can send it to the thread that owns the record.
struct GPUSkinningSettings
{
    int vertexCount;
    UInt32 channelMask;
    int stride;
    int bonesPerVertex;

    void ApplyTo(GPUSkinningInfo& info) const;
};

// The per-mesh object of a device that skins on the GPU. The base keeps what every such device
// needs; back ends derive their own record with the buffers and programs they skin with.
struct GPUSkinningInfo
{
    virtual ~GPUSkinningInfo() = default;

    virtual int GetVertexCount() const { return m_VertexCount; }
    virtual UInt32 GetChannelMask() const { return m_ChannelMask; }
    virtual int GetStride() const { return m_Stride; }
    virtual VBO* GetDestVBO() const { return m_DestVBO; }
    virtual int GetBonesPerVertex() const { return m_BonesPerVertex; }
    virtual void SetVertexCount(int count) { m_VertexCount = count; }
    virtual void SetChannelMask(UInt32 mask) { m_ChannelMask = mask; }
    virtual void SetStride(int stride) { m_Stride = stride; }
    virtual void SetDestVBO(VBO* vbo) { m_DestVBO = vbo; }
    virtual void SetBonesPerVertex(int bones) { m_BonesPerVertex = bones; }
    // True once source vertices were handed over (UpdateSkinSourceData).
    virtual bool HasSourceData() const { return false; }

protected:
    int m_VertexCount = 0;
    UInt32 m_ChannelMask = 0;
    int m_Stride = 0;
    VBO* m_DestVBO = nullptr;
    int m_BonesPerVertex = 4;
};

inline void GPUSkinningSettings::ApplyTo(GPUSkinningInfo& info) const
{
    info.SetVertexCount(vertexCount);
    info.SetChannelMask(channelMask);
    info.SetStride(stride);
    info.SetBonesPerVertex(bonesPerVertex);
}
