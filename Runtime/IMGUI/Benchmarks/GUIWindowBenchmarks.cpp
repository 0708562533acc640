// One behaviour declaring many GUI windows: a layout and a repaint pass per frame (also raising each
// window), and a frame that stops declaring every window (all of them go).
#include "Runtime/IMGUI/GUIWindows.h"
#include "Runtime/IMGUI/IMGUIManager.h"

#include <benchmark/benchmark.h>

#include <vector>

namespace
{
// How many windows RunOnGUI declares in its next pass; the benchmarks change it between frames, as
// the client callback has no argument for it.
int g_WindowCount = 0;
// Only the address is used, as a non-null window function, so that DoWindow asks for a function
// handle.
int g_Function = 0;
bool g_RaiseEach = false;

void CollectClients(std::vector<IMGUIClient>& clients)
{
    clients.push_back(IMGUIClient{1, true});
}

bool RunOnGUI(std::int32_t, int, int)
{
    IMGUIState& state = GetIMGUIState();
    const GUIContent title;
    for (int id = 0; id < g_WindowCount; ++id)
    {
        // Rows of 100 windows, 10 apart and 8 wide, so none overlap: ID 250 lands at (500, 20).
        const Rectf rect(static_cast<float>(id % 100) * 10.0f, static_cast<float>(id / 100) * 10.0f, 8.0f, 8.0f);
        IMGUI::DoWindow(state, id, rect, &g_Function, title, nullptr, nullptr, false, false);
    }
    if (g_RaiseEach)
    {
        for (int id = 0; id < g_WindowCount; ++id)
            IMGUI::BringWindowToFront(state, id);
    }
    return true;
}

const IMGUIClientHooks kClients = {&CollectClients, &RunOnGUI, nullptr};
// Starts at 1 because handle 0 means that there is no object.
std::uint32_t g_NextHandle = 1;
const GUIWindowScriptHooks kScriptHooks = {[](void*) { return g_NextHandle++; }, [](std::uint32_t) {},
                                           [](const GUIWindow&) {}, [](std::uint32_t) -> const GUIStyle* {
                                               return nullptr;
                                           }};

Event Repaint()
{
    Event event;
    event.type = Event::kRepaint;
    // Outside all the windows, which start at (0, 0), so the search for the window under the mouse
    // walks the whole list.
    event.mousePosition = Vector2f(-1.0f, -1.0f);
    return event;
}

void DeclaredWindowsFrame(benchmark::State& state)
{
    CreateIMGUI();
    GetIMGUIManager().SetClientHooks(&kClients);
    SetGUIWindowScriptHooks(&kScriptHooks);
    g_WindowCount = static_cast<int>(state.range(0));
    // This untimed frame creates the windows; the loop then measures only frames that declare
    // existing ones.
    GetIMGUIManager().DispatchEvent(Repaint(), false);
    for (auto _ : state)
        GetIMGUIManager().DispatchEvent(Repaint(), false);
    state.SetItemsProcessed(state.iterations() * state.range(0));
    DestroyIMGUI();
    SetGUIWindowScriptHooks(nullptr);
}

// The behaviour also brings each of its windows to front in every pass.
void EachWindowRaisedPerPass(benchmark::State& state)
{
    // The flag is shared by the benchmarks, so it is cleared again afterwards.
    g_RaiseEach = true;
    DeclaredWindowsFrame(state);
    g_RaiseEach = false;
}

void WindowsUndeclaredAtOnce(benchmark::State& state)
{
    CreateIMGUI();
    GetIMGUIManager().SetClientHooks(&kClients);
    SetGUIWindowScriptHooks(&kScriptHooks);
    for (auto _ : state)
    {
        g_WindowCount = static_cast<int>(state.range(0));
        GetIMGUIManager().DispatchEvent(Repaint(), false);
        // Declaring none leaves the windows unmarked, and the layout pass destroys them; the next
        // iteration creates them again within the timed loop.
        g_WindowCount = 0;
        GetIMGUIManager().DispatchEvent(Repaint(), false);
    }
    state.SetItemsProcessed(state.iterations() * state.range(0));
    // The hooks go last, so that handles released while the GUI is torn down still reach them.
    DestroyIMGUI();
    SetGUIWindowScriptHooks(nullptr);
}
} // namespace

BENCHMARK(DeclaredWindowsFrame)->Arg(100)->Arg(1000)->Arg(4000)->Unit(benchmark::kMicrosecond);
BENCHMARK(EachWindowRaisedPerPass)->Arg(100)->Arg(1000)->Arg(4000)->Unit(benchmark::kMicrosecond);
BENCHMARK(WindowsUndeclaredAtOnce)->Arg(100)->Arg(1000)->Arg(4000)->Unit(benchmark::kMicrosecond);
