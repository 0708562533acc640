// MorvoEngine.TextGenerator: a handle object over a native text layout that scripts fill with a
// text, a font and a box, then read back as vertices, character and line records.
#include "Runtime/Bindings/BindingConventions.h"
#include "Runtime/Bindings/BindingRegistration.h"
#include "Runtime/Bindings/OwnedHandles.h"
#include "Runtime/Mono/ManagedExceptions.h"
#include "Runtime/Mono/OwnedNativeValues.h"
#include "Runtime/Text/Font.h"
#include "Runtime/Text/TextGenerator.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <mutex>
#include <new>
#include <vector>

namespace
{
// Laying text out may rebuild a dynamic font's texture, which tells scripts. A script may dispose
// any generator from there, also one that an enclosing Populate is still filling, and a script
// thread or the finalizer thread may dispose one at any moment, while the main thread reads it.
// So a disposed record leaves its wrapper at once (later calls raise), but is freed only on the
// main thread while no Populate runs; until then it waits in the released list.
int g_PopulateDepth = 0; // main thread only
std::mutex g_ReleasedMutex;
std::vector<TextGenerator*> g_Released;
std::atomic<bool> g_HasReleased{false};

// On the main thread: frees the waiting records unless a Populate is running.
void FreeReleasedGenerators()
{
    if (g_PopulateDepth != 0 || !g_HasReleased.load(std::memory_order_acquire))
        return;
    std::vector<TextGenerator*> released;
    {
        std::lock_guard<std::mutex> guard(g_ReleasedMutex);
        released.swap(g_Released);
        g_HasReleased.store(false, std::memory_order_release);
    }
    for (TextGenerator* generator : released)
        delete generator;
}

// A null generator raises the plain null-reference exception; a released one "GetRef".
TextGenerator& GeneratorSelf(MonoObject* self)
{
    if (self == nullptr)
        RaiseManagedNullReference();
    // A field-by-field copy of the wrapper shares the record but owns nothing (OwnedHandles.h).
    return *static_cast<TextGenerator*>(ResolveOwnedHandle(self));
}

// A failed allocation leaves the field null: later calls raise as for a released generator.
void TextGenerator_Init(MonoObject* self)
{
    if (self == nullptr)
        return;
    AdoptHandleNativePointer(self, new (std::nothrow) TextGenerator());
}

// The field is cleared under the lock, so of two disposals at once (a script thread's and the main
// thread's) one takes the record, a call after disposal raises instead of reading freed memory,
// and the finalizer's later call finds nothing to free.
void TextGenerator_Dispose(MonoObject* self)
{
    if (self == nullptr)
        return;
    TextGenerator* generator = nullptr;
    {
        std::lock_guard<std::mutex> guard(g_ReleasedMutex);
        generator = static_cast<TextGenerator*>(HandleNativePointer(self));
        SetHandleNativePointer(self, nullptr);
    }
    // A copy's disposal leaves its original's record alone.
    if (generator == nullptr || !DisownNativeValue(self, generator))
        return;
    if (CurrentThreadIsMainThread() && g_PopulateDepth == 0)
    {
        delete generator;
        FreeReleasedGenerators();
        return;
    }
    std::lock_guard<std::mutex> guard(g_ReleasedMutex);
    g_Released.push_back(generator);
    g_HasReleased.store(true, std::memory_order_release);
}

std::uint8_t FloatToByte(float channel)
{
    const float clamped = channel > 0.0f ? std::min(channel, 1.0f) : 0.0f;
    return static_cast<std::uint8_t>(clamped * 255.0f + 0.5f);
}

// The handle is resolved before the text is copied: raising skips destructors.
ManagedBool TextGenerator_INTERNAL_CALL_Populate_Internal(MonoObject* self, MonoString* text, MonoObject* font,
                                                          const ColorRGBA* color, int fontSize, int fontStyle,
                                                          ManagedBool richText, int fitMode, int anchor,
                                                          const Vector2f* extents, const Vector2f* pivot)
{
    FreeReleasedGenerators();
    TextGenerator& generator = GeneratorSelf(self);
    const ColorRGBA8 color32(FloatToByte(color->r), FloatToByte(color->g), FloatToByte(color->b), FloatToByte(color->a));
    Font* resolved = dynamic_cast<Font*>(ManagedToObjectOfClass(font, ClassID::Font));
    const EngineString utf8 = EngineStringFromManaged(text);
    ++g_PopulateDepth;
    const bool populated =
        generator.Populate(std::string_view(utf8.c_str(), std::strlen(utf8.c_str())), resolved, color32, fontSize,
                           fontStyle, FromManagedBool(richText), fitMode, anchor, *extents, *pivot, false);
    --g_PopulateDepth;
    // A script told of a rebuild may have disposed the generator meanwhile: it waits in the
    // released list, and the text laid out is gone with it.
    bool disposed = false;
    {
        std::lock_guard<std::mutex> guard(g_ReleasedMutex);
        disposed = HandleNativePointer(self) != &generator;
    }
    FreeReleasedGenerators();
    return ToManagedBool(populated && !disposed);
}

Rectf TextGenerator_get_rectExtents(MonoObject* self)
{
    return GeneratorSelf(self).GetRectExtents();
}

// Copies min(count, array length) records to the array's start; a null array takes none.
template <typename Record>
int CopyRecords(const dynamic_array<Record>& records, int count, MonoArray* array)
{
    const int length = array != nullptr ? static_cast<int>(ManagedArrayLength(array)) : 0;
    const int copied = std::min({count, length, static_cast<int>(records.size())});
    if (copied > 0)
        std::memcpy(ManagedArrayElementAddress(array, 0, sizeof(Record)), records.data(), sizeof(Record) * copied);
    return std::max(copied, 0);
}

int TextGenerator_get_vertexCount(MonoObject* self)
{
    return GeneratorSelf(self).GetVertexCount();
}

int TextGenerator_GetVerts(MonoObject* self, MonoArray* vertices)
{
    const TextGenerator& generator = GeneratorSelf(self);
    return CopyRecords(generator.GetVertices(), generator.GetVertexCount(), vertices);
}

int TextGenerator_get_characterCount(MonoObject* self)
{
    return GeneratorSelf(self).GetCharacterCount();
}

int TextGenerator_GetCharacters(MonoObject* self, MonoArray* characters)
{
    const TextGenerator& generator = GeneratorSelf(self);
    return CopyRecords(generator.GetCharacters(), generator.GetCharacterCount(), characters);
}

int TextGenerator_get_lineCount(MonoObject* self)
{
    return GeneratorSelf(self).GetLineCount();
}

int TextGenerator_GetLines(MonoObject* self, MonoArray* lines)
{
    const TextGenerator& generator = GeneratorSelf(self);
    return CopyRecords(generator.GetLines(), generator.GetLineCount(), lines);
}
} // namespace

// Init and Dispose are the constructor's and the finalizer's calls (the finalizer thread runs the
// latter); Init touches only the object's own record, Dispose also the released list.
#define TEXT_GENERATOR_CALLS(CALL)                                                                            \
    CALL("MorvoEngine.TextGenerator::Init", TextGenerator_Init, AnyThread)                                   \
    CALL("MorvoEngine.TextGenerator::Dispose", TextGenerator_Dispose, AnyThread)                             \
    CALL("MorvoEngine.TextGenerator::INTERNAL_CALL_Populate_Internal", TextGenerator_INTERNAL_CALL_Populate_Internal) \
    CALL("MorvoEngine.TextGenerator::get_rectExtents", TextGenerator_get_rectExtents)                        \
    CALL("MorvoEngine.TextGenerator::get_vertexCount", TextGenerator_get_vertexCount)                        \
    CALL("MorvoEngine.TextGenerator::GetVerts", TextGenerator_GetVerts)                                      \
    CALL("MorvoEngine.TextGenerator::get_characterCount", TextGenerator_get_characterCount)                  \
    CALL("MorvoEngine.TextGenerator::GetCharacters", TextGenerator_GetCharacters)                            \
    CALL("MorvoEngine.TextGenerator::get_lineCount", TextGenerator_get_lineCount)                            \
    CALL("MorvoEngine.TextGenerator::GetLines", TextGenerator_GetLines)

MORVO_DEFINE_BINDING_TABLE(g_TextGeneratorBindings, TEXT_GENERATOR_CALLS)
