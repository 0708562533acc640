// 10,000 draws of a buffer with unchanged state through the device, against replaying the GL calls
// those draws issue straight through the entry-point table, in the same run on Mesa (surfaceless).
// The triangles are degenerate, so the driver's rasteriser does no work in either.
#include "Runtime/Foundation/Memory/MemoryManager.h"
#include "Runtime/Foundation/Runtime/RuntimeStart.h"
#include "Runtime/GfxDevice/OpenGL/GLCallCounting.h"
#include "Runtime/GfxDevice/OpenGL/GLDispatch.h"
#include "Runtime/GfxDevice/OpenGL/GLGfxDevice.h"

#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace
{
constexpr int kDraws = 10000;

struct Scene
{
    GLGfxDevice* device = nullptr;
    VBO* vbo = nullptr;
    ChannelBinding binding;
    const DeviceBlendState* blend = nullptr;
    const DeviceDepthState* depth = nullptr;
    const DeviceRasterState* raster = nullptr;
    bool callsPerDrawMatch = false;
};

Scene& GetScene()
{
    static Scene scene = [] {
        Scene s;
        setenv("LIBGL_ALWAYS_SOFTWARE", "1", 0);
        setenv("SDL_VIDEODRIVER", "dummy", 0);
        InitializeRuntime();
        s.device = static_cast<GLGfxDevice*>(CreateGLGfxDevice());
        if (s.device == nullptr)
            return s;
        s.vbo = s.device->CreateVBO();
        static std::vector<UInt8> vertices(12 * 3, 0);
        VertexBufferData data{};
        data.channels[kShaderChannelVertex] = {0, 0, 0, 3};
        data.streams[0] = {1u << kShaderChannelVertex, 0, 0, 12, 0};
        data.buffer = vertices.data();
        data.bufferSize = static_cast<UInt32>(vertices.size());
        data.vertexCount = 3;
        s.vbo->UpdateVertexData(data);
        static const UInt16 indices[3] = {0, 0, 0};
        s.vbo->UpdateIndexData(IndexBufferData{indices, 3, 0});
        s.binding.Bind(kShaderChannelVertex, 1);
        s.blend = s.device->CreateBlendState(BlendStateDesc());
        s.depth = s.device->CreateDepthState(DepthStateDesc());
        s.raster = s.device->CreateRasterState(RasterStateDesc());
        // What one draw with nothing changed sends to GL: the baseline replays exactly these calls.
        auto draw = [&s] {
            s.device->SetBlendState(s.blend, 0.0f);
            s.device->SetDepthState(s.depth);
            s.device->SetRasterState(s.raster);
            s.vbo->DrawVBO(s.binding, 0, 3, kPrimitiveTriangles, 0, 3);
        };
        draw();
        InstallGLCallCounting();
        ResetGLCallCounts();
        draw();
        s.callsPerDrawMatch = GetTotalGLCallCount() == 2 && GetGLCallCount(kGL_glVertexPointer) == 1 &&
                              GetGLCallCount(kGL_glDrawElements) == 1;
        for (int e = 0; e < kGLEntryPointCount && !s.callsPerDrawMatch; ++e)
            if (GetGLCallCount(static_cast<GLEntryPoint>(e)) != 0)
                std::fprintf(stderr, "a draw sends %s x%d\n", GetGLEntryPointName(static_cast<GLEntryPoint>(e)),
                             GetGLCallCount(static_cast<GLEntryPoint>(e)));
        RemoveGLCallCounting();
        return s;
    }();
    return scene;
}

void DrawsThroughTheDevice(benchmark::State& state)
{
    Scene& scene = GetScene();
    if (scene.device == nullptr)
    {
        state.SkipWithError("no GL device");
        return;
    }
    for (auto _ : state)
    {
        for (int i = 0; i < kDraws; ++i)
        {
            scene.device->SetBlendState(scene.blend, 0.0f);
            scene.device->SetDepthState(scene.depth);
            scene.device->SetRasterState(scene.raster);
            scene.vbo->DrawVBO(scene.binding, 0, 3, kPrimitiveTriangles, 0, 3);
        }
        gl::glFinish();
    }
    state.SetItemsProcessed(state.iterations() * kDraws);
}
BENCHMARK(DrawsThroughTheDevice)->Unit(benchmark::kMillisecond);

// With nothing changed, each draw of the device sends its position pointer and one glDrawElements
// (checked with the counting layer when the scene is made).
void SameGLCallsThroughTheTable(benchmark::State& state)
{
    Scene& scene = GetScene();
    if (scene.device == nullptr || !scene.callsPerDrawMatch)
    {
        state.SkipWithError(scene.device == nullptr ? "no GL device" : "a draw sends other calls than replayed");
        return;
    }
    scene.vbo->DrawVBO(scene.binding, 0, 3, kPrimitiveTriangles, 0, 3); // binds once
    for (auto _ : state)
    {
        for (int i = 0; i < kDraws; ++i)
        {
            gl::glVertexPointer(3, GL_FLOAT, 12, nullptr);
            gl::glDrawElements(GL_TRIANGLES, 3, GL_UNSIGNED_SHORT, nullptr);
        }
        gl::glFinish();
    }
    state.SetItemsProcessed(state.iterations() * kDraws);
}
BENCHMARK(SameGLCallsThroughTheTable)->Unit(benchmark::kMillisecond);
} // namespace

BENCHMARK_MAIN();
