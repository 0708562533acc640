// 10,000 draws of a buffer with unchanged state through the device, against replaying the GL calls
// those draws issue straight through the entry-point table, in the same run on Mesa (surfaceless).
// The triangles are degenerate, so the driver's rasteriser does no work in either.
#include "Runtime/Foundation/Memory/MemoryManager.h"
#include "Runtime/Foundation/Runtime/RuntimeStart.h"
#include "Runtime/GfxDevice/OpenGL/GLDispatch.h"
#include "Runtime/GfxDevice/OpenGL/GLGfxDevice.h"

#include <benchmark/benchmark.h>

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

// With nothing changed, each draw of the device issues exactly one glDrawElements.
void SameGLCallsThroughTheTable(benchmark::State& state)
{
    Scene& scene = GetScene();
    if (scene.device == nullptr)
    {
        state.SkipWithError("no GL device");
        return;
    }
    scene.vbo->DrawVBO(scene.binding, 0, 3, kPrimitiveTriangles, 0, 3); // binds once
    for (auto _ : state)
    {
        for (int i = 0; i < kDraws; ++i)
            gl::glDrawElements(GL_TRIANGLES, 3, GL_UNSIGNED_SHORT, nullptr);
        gl::glFinish();
    }
    state.SetItemsProcessed(state.iterations() * kDraws);
}
BENCHMARK(SameGLCallsThroughTheTable)->Unit(benchmark::kMillisecond);
} // namespace

BENCHMARK_MAIN();
