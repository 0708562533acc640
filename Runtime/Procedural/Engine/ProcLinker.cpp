// The stand-in linker: packages pushed into a handle become graph instances (a UID already taken
// by an earlier push gets a fresh one, reported through callback 4), inputs may be fixed to
// constants, outputs shuffled into new outputs with a format, a mipmap count and a channel table,
// and the selected outputs linked into linked data for the engine.
#include "Runtime/Procedural/Engine/ProcEngine.h"
#include "Runtime/Procedural/Engine/ProcPackage.h"

#include <algorithm>
#include <set>
#include <vector>

struct ProcLinkerContext
{
    // Null means no rename is reported. Handles read it through their context pointer at the
    // moment of a rename, so changing it affects handles that already exist.
    ProcLinkerRenameCallback rename = nullptr;
};

namespace
{
// One output made by ProcLinkerShuffleOutput. It is kept beside the graphs and only turned into a
// linked output when the handle is linked.
struct LinkerShuffle
{
    std::uint32_t uid;
    std::uint32_t baseUID;
    // Index into the handle's graphs. It stays valid because graphs are only ever appended.
    std::uint32_t graph;
    std::uint32_t pixelFormat;
    std::uint32_t mipmapCount;
    ProcLinkerChannelTable table;
};
} // namespace

struct ProcLinkerHandle
{
    // Borrowed: releasing the handle does not delete it. The context has to outlive pushes and
    // shuffles, which read its callback.
    ProcLinkerContext* context = nullptr;
    std::vector<ProcLinkedGraph> graphs;
    // Inputs, source outputs and shuffled outputs of all graphs share this one set, so a UID names
    // a single thing in the handle.
    std::set<std::uint32_t> usedUIDs;
    std::vector<LinkerShuffle> shuffles;
    std::vector<std::uint32_t> selected;
    // Tells "nothing was ever selected", which links every source output, from "everything was
    // unselected", which links none.
    bool selectionMade = false;
    // Backs the pointer handed out by ProcLinkerHandleLink, so that pointer holds only until the
    // next link or the release of this handle.
    std::vector<std::uint8_t> linked;
};

namespace
{
std::uint32_t FreshUID(ProcLinkerHandle& handle)
{
    // One above the highest UID in use: with 3 and 7 taken the answer is 8. If the highest is
    // 0xFFFFFFFF the sum wraps to 0, which the loop skips before it looks for the first free UID
    // from 1 up.
    std::uint32_t uid = handle.usedUIDs.empty() ? 1 : *handle.usedUIDs.rbegin() + 1;
    while (uid == 0 || handle.usedUIDs.count(uid) != 0)
        ++uid;
    return uid;
}

// The UID for a pushed input or output: its own, or a fresh one when an earlier push took it.
std::uint32_t ClaimUID(ProcLinkerHandle& handle, std::uint32_t uid, std::uint32_t kind)
{
    if (handle.usedUIDs.insert(uid).second)
        return uid;
    // A fresh UID may be one that a later item of the same package carries, and that item is then
    // renamed too. With 5 taken, pushing 5 and 6 gives 5 to 6, then 6 to 7. Each report therefore
    // concerns the pushed UID and must not be chained with the next one.
    const std::uint32_t fresh = FreshUID(handle);
    handle.usedUIDs.insert(fresh);
    if (handle.context->rename != nullptr)
        handle.context->rename(kind, uid, fresh);
    return fresh;
}

// The graph holding a source output, or -1.
int FindSourceGraph(const ProcLinkerHandle& handle, std::uint32_t uid)
{
    for (std::size_t g = 0; g < handle.graphs.size(); ++g)
        for (const ProcPackageOutput& source : handle.graphs[g].sources)
            if (source.uid == uid)
                return static_cast<int>(g);
    return -1;
}

// Returns a pointer into the handle's vector, which the next shuffle may reallocate, so it must
// not be kept.
const LinkerShuffle* FindShuffle(const ProcLinkerHandle& handle, std::uint32_t uid)
{
    for (const LinkerShuffle& shuffle : handle.shuffles)
        if (shuffle.uid == uid)
            return &shuffle;
    return nullptr;
}

bool IsShuffleFormat(std::uint32_t format)
{
    return format == kProcPixelRGBA || format == kProcPixelRGB || format == kProcPixelDXT1 || format == kProcPixelDXT5;
}

// A fixed value arrives as an integer; float inputs keep it as a float.
std::uint32_t IntegerAsInputValue(std::uint32_t type, std::int32_t value)
{
    // The float types are the four lowest values of the enum, so one comparison finds them. A 1
    // becomes the bits of 1.0f for a float input, while -1 for an integer input is stored as
    // 0xFFFFFFFF.
    return type <= kProcInputFloat4 ? ProcFloatBits(static_cast<float>(value)) : static_cast<std::uint32_t>(value);
}
} // namespace

namespace ProcStandIn
{
int ProcLinkerCreateContext(ProcLinkerContext** context, std::uint32_t version, std::uint32_t options)
{
    if (context == nullptr)
        return kProcEngineInvalidArgument;
    *context = nullptr;
    if (version != kProcLinkerContextVersion)
        return kProcEngineUnsupported;
    *context = new ProcLinkerContext();
    return kProcEngineOk;
}

int ProcLinkerSetCallback(ProcLinkerContext* context, std::uint32_t kind, ProcLinkerRenameCallback function)
{
    if (context == nullptr || kind != kProcLinkerCallbackRename)
        return kProcEngineInvalidArgument;
    context->rename = function;
    return kProcEngineOk;
}

int ProcLinkerReleaseContext(ProcLinkerContext* context)
{
    if (context == nullptr)
        return kProcEngineInvalidArgument;
    delete context;
    return kProcEngineOk;
}

int ProcLinkerCreateHandle(ProcLinkerHandle** handle, ProcLinkerContext* context)
{
    if (handle == nullptr || context == nullptr)
        return kProcEngineInvalidArgument;
    *handle = new ProcLinkerHandle();
    (*handle)->context = context;
    return kProcEngineOk;
}

int ProcLinkerReleaseHandle(ProcLinkerHandle* handle)
{
    if (handle == nullptr)
        return kProcEngineInvalidArgument;
    delete handle;
    return kProcEngineOk;
}

// The package is parsed in full before the handle is touched, so invalid data leaves earlier
// pushes as they were. Renames are reported while the push is still running, inputs of a graph
// before its outputs.
int ProcLinkerHandlePushAssemblyMemory(ProcLinkerHandle* handle, const void* data, std::size_t size)
{
    if (handle == nullptr || data == nullptr)
        return kProcEngineInvalidArgument;
    ProcPackage package;
    if (!ReadProcPackage(data, size, package))
        return kProcEngineInvalidData;
    for (ProcPackageGraph& packageGraph : package.graphs)
    {
        ProcLinkedGraph graph;
        for (ProcPackageInput& packageInput : packageGraph.inputs)
        {
            ProcLinkedInput input;
            input.uid = ClaimUID(*handle, packageInput.uid, kProcRenameInput);
            input.type = packageInput.type;
            input.name = std::move(packageInput.name);
            std::copy(packageInput.defaultValue, packageInput.defaultValue + 4, input.value);
            graph.inputs.push_back(std::move(input));
        }
        // Taken by value, since the UID may be replaced before the source is stored in the graph.
        for (ProcPackageOutput source : packageGraph.outputs)
        {
            source.uid = ClaimUID(*handle, source.uid, kProcRenameOutput);
            graph.sources.push_back(source);
        }
        handle->graphs.push_back(std::move(graph));
    }
    return kProcEngineOk;
}

// The UID is the one in the handle, after any rename. Since UIDs are unique there, the first match
// is the only one. Fixing an input again overwrites its value.
int ProcLinkerFixInput(ProcLinkerHandle* handle, std::uint32_t uid, const std::int32_t* values)
{
    if (handle == nullptr || values == nullptr)
        return kProcEngineInvalidArgument;
    for (ProcLinkedGraph& graph : handle->graphs)
        for (ProcLinkedInput& input : graph.inputs)
        {
            if (input.uid != uid)
                continue;
            if (input.type == kProcInputImage)
                return kProcEngineUnsupported;
            // Four values are read whatever the component count of the type, so the caller must
            // pass an array of four.
            for (int i = 0; i < 4; ++i)
                input.value[i] = IntegerAsInputValue(input.type, values[i]);
            input.fixed = true;
            return kProcEngineOk;
        }
    return kProcEngineNotFound;
}

// On success the UID is replaced by that of the new output; on failure it is left alone. Only
// source outputs are looked up, so a shuffled output cannot be shuffled again.
int ProcLinkerShuffleOutput(ProcLinkerHandle* handle, std::uint32_t* uid, std::uint32_t pixelFormat,
                            std::uint32_t mipmapCount, std::uint32_t mode, const ProcLinkerChannelTable* table)
{
    if (handle == nullptr || uid == nullptr || table == nullptr || mode != 2)
        return kProcEngineInvalidArgument;
    // A side of 2^n has n + 1 levels (4, 2, 1 for n = 2), hence the limit of exponent plus one. A
    // count of 0 passes.
    if (!IsShuffleFormat(pixelFormat) || mipmapCount > kProcMaximumSizeExponent + 1)
        return kProcEngineUnsupported;
    const int graph = FindSourceGraph(*handle, *uid);
    if (graph < 0)
        return kProcEngineNotFound;
    // All four channels must read from the graph that holds the base output, because a linked
    // output refers to one graph only.
    for (const ProcLinkerChannel& channel : table->channels)
        if (FindProcSource(handle->graphs[graph], channel.sourceUID) == nullptr || channel.sourceChannel > 3)
            return kProcEngineInvalidArgument;
    LinkerShuffle shuffle{FreshUID(*handle), *uid, static_cast<std::uint32_t>(graph), pixelFormat, mipmapCount, *table};
    handle->usedUIDs.insert(shuffle.uid);
    handle->shuffles.push_back(shuffle);
    // Reported as a rename, yet the base output keeps its UID and can still be selected or
    // shuffled again.
    if (handle->context->rename != nullptr)
        handle->context->rename(kProcRenameOutput, *uid, shuffle.uid);
    *uid = shuffle.uid;
    return kProcEngineOk;
}

int ProcLinkerHandleSelectOutputs(ProcLinkerHandle* handle, std::uint32_t mode, std::uint32_t uid)
{
    if (handle == nullptr)
        return kProcEngineInvalidArgument;
    if (mode == ProcLinker_Select_UnselectAll)
    {
        handle->selected.clear();
        handle->selectionMade = true;
        return kProcEngineOk;
    }
    if (mode != ProcLinker_Select_Select)
        return kProcEngineInvalidArgument;
    if (FindSourceGraph(*handle, uid) < 0 && FindShuffle(*handle, uid) == nullptr)
        return kProcEngineNotFound;
    // A first selection already replaces the default of linking everything, with no need to
    // unselect first.
    handle->selectionMade = true;
    if (std::find(handle->selected.begin(), handle->selected.end(), uid) == handle->selected.end())
        handle->selected.push_back(uid);
    return kProcEngineOk;
}

int ProcLinkerHandleLink(ProcLinkerHandle* handle, const void** data, std::size_t* size)
{
    if (handle == nullptr || data == nullptr || size == nullptr)
        return kProcEngineInvalidArgument;
    if (handle->graphs.empty())
        return kProcEngineBadState;
    // A copy, so the default selection filled in below does not become part of the handle and a
    // later push is still included in the next link.
    std::vector<std::uint32_t> selection = handle->selected;
    if (!handle->selectionMade)
        for (const ProcLinkedGraph& graph : handle->graphs)
            for (const ProcPackageOutput& source : graph.sources)
                selection.push_back(source.uid);

    // The selected outputs in order: a shuffled output itself, or every output shuffled from a
    // selected source, or the source as it is when nothing was shuffled from it.
    std::vector<ProcLinkedOutput> outputs;
    // Skips a shuffle that is already listed, which happens when both it and its base output are
    // selected.
    auto addShuffle = [&outputs](const LinkerShuffle& shuffle) {
        for (const ProcLinkedOutput& existing : outputs)
            if (existing.uid == shuffle.uid)
                return;
        ProcLinkedOutput output;
        output.uid = shuffle.uid;
        output.graph = shuffle.graph;
        output.baseUID = shuffle.baseUID;
        output.pixelFormat = shuffle.pixelFormat;
        output.mipmapCount = shuffle.mipmapCount;
        output.hasTable = true;
        for (int c = 0; c < 4; ++c)
        {
            // The table is flattened to 17 words: four per channel, so channel 2 fills words 8 to
            // 11, then the levels flag in word 16.
            output.table[c * 4] = shuffle.table.channels[c].sourceUID;
            output.table[c * 4 + 1] = shuffle.table.channels[c].sourceChannel;
            output.table[c * 4 + 2] = ProcFloatBits(shuffle.table.channels[c].levelAt0);
            output.table[c * 4 + 3] = ProcFloatBits(shuffle.table.channels[c].levelAt1);
        }
        output.table[16] = shuffle.table.levelsUsed;
        outputs.push_back(output);
    };
    for (std::uint32_t uid : selection)
    {
        if (const LinkerShuffle* shuffle = FindShuffle(*handle, uid))
        {
            addShuffle(*shuffle);
            continue;
        }
        bool shuffled = false;
        for (const LinkerShuffle& shuffle : handle->shuffles)
            if (shuffle.baseUID == uid)
            {
                addShuffle(shuffle);
                shuffled = true;
            }
        if (shuffled)
            continue;
        // Cannot be -1 here: the UID was checked when selected or taken from the graphs
        // themselves, and graphs are never removed.
        const int graph = FindSourceGraph(*handle, uid);
        ProcLinkedOutput output;
        output.uid = uid;
        output.graph = static_cast<std::uint32_t>(graph);
        output.baseUID = uid;
        outputs.push_back(output);
    }
    // Must run before the graph indices are rewritten below, while they still refer to the
    // handle's graphs.
    for (ProcLinkedOutput& output : outputs)
        for (const ProcPackageOutput& source : handle->graphs[output.graph].sources)
            if (source.uid == output.baseUID)
                output.usage = source.usage;

    // Only the graphs the outputs come from go into the linked data.
    ProcLinkedData linked;
    // Maps a handle graph to its place in the linked data, -1 while it has none. Outputs from
    // graphs 2, 0 and 2 get indices 0, 1 and 0, and graph 1 is left out.
    std::vector<int> graphIndex(handle->graphs.size(), -1);
    for (ProcLinkedOutput& output : outputs)
    {
        if (graphIndex[output.graph] < 0)
        {
            graphIndex[output.graph] = static_cast<int>(linked.graphs.size());
            linked.graphs.push_back(handle->graphs[output.graph]);
        }
        output.graph = static_cast<std::uint32_t>(graphIndex[output.graph]);
    }
    linked.outputs = std::move(outputs);
    handle->linked = WriteProcLinkedData(linked);
    *data = handle->linked.data();
    *size = handle->linked.size();
    return kProcEngineOk;
}
} // namespace ProcStandIn
