/*
 * Runs against a live Mono runtime and checks how native code raises managed exceptions, converts
 * strings and arrays, and logs exceptions that escape scripts. Native probes are registered as
 * internal calls before each test body, so a raise travels from the test into managed code, down
 * into a probe, and back as one "type|message" text. String and array tests call the conversion
 * helpers directly and compare exact units, bytes and lengths. Tests of script threads and
 * finalizers gather log output in globals under one mutex, since entries may arrive on other
 * threads; they clear those globals before each use and detach their collector before reading.
 */
#include "Runtime/Foundation/Log/LogAssert.h"
#include "Runtime/Mono/ManagedExceptions.h"
#include "Runtime/Mono/ScriptingHelpers.h"
#include "Runtime/Mono/Tests/MonoTestRuntime.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdarg>
#include <cstdio>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace
{
// A value crosses into managed code as a plain int and comes back to the switch in
// NativeRaiseKind.
enum RaiseKind
{
    kRaiseNull,
    kRaiseNullWithMessage,
    kRaiseArgument,
    kRaiseIndex,
    kRaiseSecurity,
    kRaiseMorvo,
    kRaiseNamed,
    kRaiseIfNull,
};

// Raising leaves nothing with a destructor on this frame: the message is built by the raise.
void NativeRaiseKind(int kind, int messageLength)
{
    // The length is clamped to 7999 so that the terminator still fits. A request for 6000
    // characters passes unclamped, so a shorter message seen by a test was cut by the raise and
    // not here.
    char message[8000];
    const int length = messageLength < 7999 ? messageLength : 7999;
    // The text repeats the alphabet, so the expected message follows from the length: 3 gives
    // "abc" and 4 gives "abcd".
    for (int index = 0; index < length; ++index)
        message[index] = static_cast<char>('a' + index % 26);
    message[length] = '\0';
    // The cases need no break because each call leaves this function by raising, the last one
    // because its argument is null.
    switch (kind)
    {
    case kRaiseNull: RaiseManagedNullReference();
    case kRaiseNullWithMessage: RaiseManagedNullReferenceWithMessage("%s", message);
    case kRaiseArgument: RaiseManagedArgumentException("%s", message);
    // This kind puts the length itself into the message, so 9 gives "index 9".
    case kRaiseIndex: RaiseManagedIndexOutOfRange("index %d", messageLength);
    case kRaiseSecurity: RaiseManagedSecurityException("%s", message);
    case kRaiseMorvo: RaiseManagedMorvoException("%s", message);
    case kRaiseNamed: RaiseNamedManagedException("System", "InvalidOperationException", "named %s", message);
    case kRaiseIfNull: RaiseIfNullArgument(nullptr);
    }
}

// Sends the text through the engine's string type and back, so the caller sees what a binding
// would read from the argument.
MonoString* NativeArgumentText(MonoString* text)
{
    ManagedStringArgument argument{text};
    return ManagedStringFromEngineString(argument.ToEngineString());
}

// Reports the argument's own length, which also counts what follows an embedded NUL.
int NativeArgumentLength(MonoString* text)
{
    ManagedStringArgument argument{text};
    return argument.Length();
}

// Binds the probes to the managed methods of the same names. The strings must match namespace,
// class and method exactly, and the binding must exist before a script first calls one of them.
void RegisterProbeCalls()
{
    // SetUp calls this for every test, but the runtime outlives a single test, so one registration
    // per process is enough.
    static bool registered = false;
    if (registered)
        return;
    registered = true;
    MONO(mono_add_internal_call)("GameCode.NativeProbe::RaiseKind", reinterpret_cast<const void*>(&NativeRaiseKind));
    MONO(mono_add_internal_call)("GameCode.NativeProbe::ArgumentText", reinterpret_cast<const void*>(&NativeArgumentText));
    MONO(mono_add_internal_call)("GameCode.NativeProbe::ArgumentLength",
                                 reinterpret_cast<const void*>(&NativeArgumentLength));
}

// Asks managed code to call the raising probe and returns the text it made of what it caught.
// "escaped" means that the exception got past the managed catch, which no expected text equals.
std::string TryRaise(int kind, int messageLength)
{
    MonoMethod* method = TestMethod("GameCode", "NativeProbe", "TryRaise");
    // The runtime takes value-type arguments as pointers to the values; reference arguments, as in
    // DropAndFinalize, are passed as the object pointer itself.
    void* arguments[2] = {&kind, &messageLength};
    MonoObject* exception = nullptr;
    MonoObject* result = MONO(mono_runtime_invoke)(method, nullptr, arguments, &exception);
    return exception == nullptr ? EngineStringFromManaged(reinterpret_cast<MonoString*>(result)).c_str() : "escaped";
}

// The null instance is right for static methods only. Callers look at the exception first, since
// the result means nothing once one is set.
MonoObject* CallStatic(const char* className, const char* methodName, void** arguments, MonoObject** exception)
{
    return MONO(mono_runtime_invoke)(TestMethod("GameCode", className, methodName), nullptr, arguments, exception);
}
} // namespace

class ManagedExceptionsAndStrings : public testing::Test
{
protected:
    void SetUp() override
    {
        // A fatal failure here makes the framework skip the test body, so no test touches a
        // runtime that did not start.
        ASSERT_NE(LiveMonoRuntime().manager, nullptr);
        RegisterProbeCalls();
    }
};

TEST_F(ManagedExceptionsAndStrings, RaisesTheNamedExceptionTypes)
{
    // The whole text is compared, so the part after the bar matters too: the plain null reference
    // ignores its length of 5 and must leave that part empty, while the null argument must read
    // "(null)".
    struct Case
    {
        const char* name;
        int kind;
        int length;
        std::string expected;
    };
    const Case cases[] = {
        {"null reference", kRaiseNull, 5, "System.NullReferenceException|"},
        {"null reference with message", kRaiseNullWithMessage, 3, "System.NullReferenceException|abc"},
        {"argument", kRaiseArgument, 4, "System.ArgumentException|abcd"},
        {"index", kRaiseIndex, 9, "System.IndexOutOfRangeException|index 9"},
        {"security", kRaiseSecurity, 2, "System.Security.SecurityException|ab"},
        {"engine exception", kRaiseMorvo, 3, "MorvoEngine.MorvoException|abc"},
        {"named core class", kRaiseNamed, 1, "System.InvalidOperationException|named a"},
        {"null argument", kRaiseIfNull, 0, "System.NullReferenceException|(null)"},
    };
    for (const Case& test : cases)
        EXPECT_EQ(TryRaise(test.kind, test.length), test.expected) << test.name;
}

TEST_F(ManagedExceptionsAndStrings, LongMessagesAreCutTo5119Characters)
{
    const std::string text = TryRaise(kRaiseArgument, 6000);
    // The type name and the bar are taken off before counting, so 5119 is the length of the
    // message alone.
    const std::string prefix = "System.ArgumentException|";
    ASSERT_EQ(text.compare(0, prefix.size(), prefix), 0);
    EXPECT_EQ(text.size() - prefix.size(), 5119u);
}

TEST_F(ManagedExceptionsAndStrings, StringsFromInvalidOrMissingTextAreEmpty)
{
    // The byte C3 opens a two-byte sequence, but 28 cannot continue one. The whole text is then
    // dropped, including the readable " broken" after it, and the result is an empty string
    // object, not null.
    for (const char* text : {static_cast<const char*>(nullptr), "\xC3\x28 broken"})
    {
        MonoString* managed = ManagedStringFromCString(text);
        ASSERT_NE(managed, nullptr);
        EXPECT_EQ(ManagedStringLength(managed), 0);
    }
    // The count decides the length, not the terminator: 3 of the 6 characters are taken.
    EXPECT_EQ(ManagedStringLength(ManagedStringFromChars("abcdef", 3)), 3);
    EXPECT_EQ(EngineStringFromManaged(nullptr), "");
}

TEST_F(ManagedExceptionsAndStrings, FastAndRuntimeConversionsGiveTheSameText)
{
    struct Case
    {
        const char* name;
        std::string text;
    };
    // The lengths 256 and 257 are neighbours, so a conversion that is off by one at that size
    // shows up as missing or extra text.
    const Case cases[] = {
        {"256 ASCII characters", std::string(256, 'x')},
        {"257 ASCII characters", std::string(257, 'y')},
        {"accented", "caf\xC3\xA9"},
        {"empty", ""},
    };
    for (const Case& test : cases)
        EXPECT_EQ(EngineStringFromManaged(ManagedStringFromCString(test.text.c_str())), test.text.c_str()) << test.name;
}

namespace
{
// A managed string holding exactly these units, none of them read as UTF-8 on the way.
MonoString* ManagedStringOfUnits(const std::vector<std::uint16_t>& units)
{
    // The placeholder only fixes the length: each of its NUL bytes becomes one unit, which the
    // copy below overwrites.
    const std::string placeholder(units.size(), '\0');
    MonoString* managed = ManagedStringFromChars(placeholder.data(), static_cast<int>(units.size()));
    // Managed strings are meant to be immutable. Writing in place works here because the string
    // was just made and has not been handed to anyone else.
    std::copy(units.begin(), units.end(), const_cast<std::uint16_t*>(ManagedStringChars(managed)));
    return managed;
}
} // namespace

TEST_F(ManagedExceptionsAndStrings, LoneSurrogatesBecomeReplacementCharacters)
{
    struct Case
    {
        const char* name;
        std::vector<std::uint16_t> units;
        std::string utf8;
    };
    // 300 plain units and a lone low surrogate make 301, so the replacement is also checked in
    // long text.
    std::vector<std::uint16_t> longText(300, 'x');
    longText.push_back(0xDFFF);
    // EF BF BD is the replacement character U+FFFD in UTF-8. The pair D83D DE00 is 0x10000 + (0x3D
    // << 10) + 0x200 = U+1F600, hence the four bytes F0 9F 98 80. With two highs, neither is
    // followed by a low surrogate, so each is replaced by itself. One literal is split before its
    // "a" because the hex escape would otherwise take that letter as a further digit.
    const Case cases[] = {
        {"high surrogate last", {'a', 'b', 0xD83D}, "ab\xEF\xBF\xBD"},
        {"low surrogate first", {0xDC00, 'a'}, "\xEF\xBF\xBD" "a"},
        {"two highs", {0xD800, 0xD800, 'x'}, "\xEF\xBF\xBD\xEF\xBF\xBDx"},
        {"whole pair", {0xD83D, 0xDE00}, "\xF0\x9F\x98\x80"},
        {"past the short-text path", longText, std::string(300, 'x') + "\xEF\xBF\xBD"},
        {"NUL ends other text", {0xE9, 0, 'z'}, "\xC3\xA9"},
    };
    for (const Case& test : cases)
    {
        const EngineString text = EngineStringFromManaged(ManagedStringOfUnits(test.units));
        // Building the string with its size keeps any NUL or text after it in the comparison,
        // which the C string alone would hide.
        EXPECT_EQ(std::string(text.c_str(), text.size()), test.utf8) << test.name;
    }
}

TEST_F(ManagedExceptionsAndStrings, BindingStringArgumentsEndAtTheFirstNul)
{
    // The explicit 5 keeps the NUL and the "cd" after it in the managed string. The text then ends
    // at "ab", while the length probe still answers 5.
    MonoString* text = ManagedStringFromChars("ab\0cd", 5);
    void* arguments[1] = {text};
    MonoObject* exception = nullptr;
    MonoObject* echoed = CallStatic("NativeProbe", "ArgumentText", arguments, &exception);
    ASSERT_EQ(exception, nullptr);
    EXPECT_EQ(EngineStringFromManaged(reinterpret_cast<MonoString*>(echoed)), "ab");
    MonoObject* length = CallStatic("NativeProbe", "ArgumentLength", arguments, &exception);
    EXPECT_EQ(*static_cast<int*>(MONO(mono_object_unbox)(length)), 5);
}

TEST_F(ManagedExceptionsAndStrings, ArraysUseTheRuntimeLayoutAndBarrieredStores)
{
    EXPECT_EQ(ManagedArrayLength(nullptr), 0u);
    MonoArray* numbers = MONO(mono_array_new)(MONO(mono_domain_get)(), MONO(mono_get_int32_class)(), 7);
    EXPECT_EQ(ManagedArrayLength(numbers), 7u);
    *static_cast<std::int32_t*>(ManagedArrayElementAddress(numbers, 6, 4)) = 99;
    // The runtime's call takes the element size before the index, the reverse of the helper above.
    // Both must arrive at byte 24 of the data, index 6 times 4 bytes.
    EXPECT_EQ(*reinterpret_cast<std::int32_t*>(MONO(mono_array_addr_with_size)(numbers, 4, 6)), 99);

    MonoArray* strings = MONO(mono_array_new)(MONO(mono_domain_get)(), MONO(mono_get_string_class)(), 3);
    MonoString* text = ManagedStringFromCString("kept");
    ManagedArraySetReference(strings, 2, reinterpret_cast<MonoObject*>(text));
    // A full collection between store and read checks that the array's slot still refers to the
    // string afterwards.
    MONO(mono_gc_collect)(MONO(mono_gc_max_generation)());
    EXPECT_EQ(EngineStringFromManaged(reinterpret_cast<MonoString*>(ManagedArrayGetReference(strings, 2))), "kept");
    EXPECT_EQ(ManagedArrayGetReference(strings, 0), nullptr);

    MonoArray* grid = NewManagedArray2D(MONO(mono_get_single_class)(), 3, 4);
    ASSERT_NE(grid, nullptr);
    // The length of a two-dimensional array counts all its elements, 3 * 4 = 12; only the rank
    // tells it from a flat one.
    EXPECT_EQ(ManagedArrayLength(grid), 12u);
    EXPECT_EQ(MONO(mono_class_get_rank)(MONO(mono_object_get_class)(reinterpret_cast<MonoObject*>(grid))), 2);
}

TEST_F(ManagedExceptionsAndStrings, EscapedExceptionsAreExtractedAndLogged)
{
    MonoObject* exception = nullptr;
    CallStatic("Calls", "Throws", nullptr, &exception);
    ASSERT_NE(exception, nullptr);
    ManagedExceptionInfo info = ExtractManagedExceptionInfo(exception);
    EXPECT_EQ(info.message, "InvalidOperationException: boom from script");
    EXPECT_NE(std::string(info.rawStackTrace.c_str()).find("GameCode.Calls.Throws"), std::string::npos);
    // The engine's post-processing drops the "  at " prefixes.
    EXPECT_EQ(std::string(info.stackTrace.c_str()).find("  at "), std::string::npos);
    EXPECT_FALSE(info.stackTrace.empty());
    EXPECT_EQ(info.errorNumber, 0);

    // The capture starts after the extraction above, so the single entry it expects comes from the
    // logging call alone.
    LogEntryCapture capture;
    LogManagedException(exception, 0, "Prefix: ");
    ASSERT_EQ(capture.Messages().size(), 1u);
    EXPECT_EQ(capture.Messages()[0], "Prefix: InvalidOperationException: boom from script");
}

TEST_F(ManagedExceptionsAndStrings, FailingExtractionIsReportedOnceAndTheEntryHasNoText)
{
    // Not an exception: the engine's extraction throws an ArgumentException itself.
    MonoObject* notAnException = reinterpret_cast<MonoObject*>(ManagedStringFromCString("text"));
    LogEntryCapture capture;
    LogManagedException(notAnException, 0, "");
    // The failed extraction gives one entry and the requested log still gives its own, with empty
    // text, in that order.
    ASSERT_EQ(capture.Messages().size(), 2u);
    EXPECT_EQ(capture.Messages()[0], "Couldn't extract exception string from exception (another exception of class "
                                     "'ArgumentException' was thrown while processing the stack trace)");
    EXPECT_EQ(capture.Messages()[1], "");
}

// An assembly that ships its symbol file gives real files and lines in its traces.
TEST_F(ManagedExceptionsAndStrings, TracesOfAssembliesWithSymbolsNameTheFileAndLine)
{
    MonoObject* exception = nullptr;
    MONO(mono_runtime_invoke)(TestMethod("GameCode", "Symbols", "Throws"), nullptr, nullptr, &exception);
    ASSERT_NE(exception, nullptr);
    const ManagedExceptionInfo info = ExtractManagedExceptionInfo(exception);
    EXPECT_NE(std::string(info.stackTrace.c_str()).find("SymbolScripts.cs:11"), std::string::npos) << info.stackTrace.c_str();
    // Only the file name is compared, since the folder depends on where the scripts were built.
    // Without a slash, rfind gives npos, and npos + 1 wraps to 0, which keeps the whole text.
    EXPECT_EQ(std::string(info.file.c_str()).substr(std::string(info.file.c_str()).rfind('/') + 1), "SymbolScripts.cs")
        << info.file.c_str();
    EXPECT_EQ(info.line, 11);
}

namespace
{
// Also guards the finalizer entries and the sentinel flag further down.
std::mutex g_ThreadEntriesMutex;
std::vector<std::string> g_ThreadEntries;

// Formats into a local buffer before taking the lock, so the lock covers only the append. Text
// beyond 4095 characters is cut.
bool CollectFromAnyThread(LogSeverity, const char* format, va_list arguments)
{
    char text[4096];
    std::vsnprintf(text, sizeof(text), format, arguments);
    std::lock_guard<std::mutex> lock(g_ThreadEntriesMutex);
    g_ThreadEntries.push_back(text);
    return true;
}
} // namespace

// The legacy policy: an exception that escapes a thread a script started ends that thread only;
// the process goes on and the exception is logged once.
TEST_F(ManagedExceptionsAndStrings, ExceptionsEscapingScriptThreadsAreLoggedAndTheProcessGoesOn)
{
    g_ThreadEntries.clear();
    AddLogListener(&CollectFromAnyThread);
    MonoObject* exception = nullptr;
    MonoObject* result =
        MONO(mono_runtime_invoke)(TestMethod("GameCode", "Symbols", "ThrowsOnItsOwnThread"), nullptr, nullptr, &exception);
    // The listener is removed before the entries are read, as the loop below reads them without
    // the lock.
    RemoveLogListener(&CollectFromAnyThread);
    EXPECT_EQ(exception, nullptr);
    ASSERT_NE(result, nullptr);
    EXPECT_EQ(*static_cast<int*>(MONO(mono_object_unbox)(result)), 7);
    // Counts only matching entries, so unrelated log output during the call does not fail the
    // test.
    int logged = 0;
    for (const std::string& entry : g_ThreadEntries)
        logged += entry.find("ApplicationException: escaped a script thread") != std::string::npos ? 1 : 0;
    EXPECT_EQ(logged, 1);
}

namespace
{
// Holds copies of the texts, because the test reads them after the callback has returned.
struct ReportedEntry
{
    std::string message;
    std::string stackTrace;
};
std::vector<ReportedEntry> g_FinalizerEntries;
bool g_SentinelLogged = false;

// Sorts entries by their text: the sentinel only sets its flag, finalizer messages are kept with
// their trace, and everything else is ignored.
void CollectEntryFromAnyThread(const char* message, const char* stackTrace, LogSeverity)
{
    std::lock_guard<std::mutex> lock(g_ThreadEntriesMutex);
    if (std::string(message).find("sentinel") != std::string::npos)
        g_SentinelLogged = true;
    else if (std::string(message).find("finalizer: ") != std::string::npos)
        g_FinalizerEntries.push_back({message, stackTrace});
}

std::string DropAndFinalize(const char* kind)
{
    void* arguments[] = {ManagedStringFromCString(kind)};
    MonoObject* exception = nullptr;
    MonoObject* result = CallStatic("Finalizers", "DropAndFinalize", arguments, &exception);
    return exception == nullptr ? EngineStringFromManaged(reinterpret_cast<MonoString*>(result)).c_str() : "escaped";
}

// The finalizer thread runs one finalizer at a time: once the sentinel dropped after a finalizer
// has been logged, that finalizer's run is over, log included.
bool WaitForTheSentinel()
{
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    for (;;)
    {
        {
            // The inner block releases the lock before the sleep; held across it, the lock would
            // keep the callback from setting the flag for most of the wait.
            std::lock_guard<std::mutex> lock(g_ThreadEntriesMutex);
            if (g_SentinelLogged)
                return true;
        }
        if (std::chrono::steady_clock::now() > deadline)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
}
} // namespace

// The finalizer thread ends only the finalizer that threw; what escaped it is logged once, as an
// exception escaping any other script code is (message, then the script's frames with file and
// line), and an exception the finalizer caught itself is not.
TEST_F(ManagedExceptionsAndStrings, ExceptionsEscapingFinalizersAreLoggedOnceAsScriptExceptions)
{
    struct Case
    {
        const char* kind;
        const char* message; // nullptr: nothing logged
        const char* frame;
    };
    // "direct" and "base" expect the same message, so only the frame shows which class's finalizer
    // was running.
    const Case cases[] = {
        {"direct", "InvalidOperationException: finalizer: direct", "GameCode.FinalizerThrows.Finalize ()"},
        {"base", "InvalidOperationException: finalizer: direct", "GameCode.FinalizerOfBaseThrows.Finalize ()"},
        {"deep", "ArgumentException: finalizer: deep", "GameCode.FinalizerThrowsThroughCalls.Deeper (Int32)"},
        {"caught", nullptr, ""},
        {"both", "InvalidOperationException: finalizer: base replaces", "GameCode.FinalizerBaseReplaces.Finalize ()"},
    };
    for (const Case& test : cases)
    {
        {
            // Without this reset, the flag left by the previous case would end the wait at once,
            // before this case's finalizer had run.
            std::lock_guard<std::mutex> lock(g_ThreadEntriesMutex);
            g_FinalizerEntries.clear();
            g_SentinelLogged = false;
        }
        SetLogCallback(&CollectEntryFromAnyThread, true);
        EXPECT_EQ(DropAndFinalize(test.kind), "True") << test.kind;
        // The sentinel has to be dropped second, as its entry is what marks the first finalizer as
        // finished.
        EXPECT_EQ(DropAndFinalize("sentinel"), "True") << test.kind;
        const bool settled = WaitForTheSentinel();
        // The callback is taken off before the first fatal assertion, which would otherwise leave
        // the test with it still installed.
        SetLogCallback(nullptr, false);
        ASSERT_TRUE(settled) << test.kind;
        // Taken only after the wait, which locks the same non-recursive mutex itself.
        std::lock_guard<std::mutex> lock(g_ThreadEntriesMutex);
        if (test.message == nullptr)
        {
            // The streamed text is evaluated only if the expectation fails, which means the list
            // has an entry for front() to return.
            EXPECT_TRUE(g_FinalizerEntries.empty()) << test.kind << ": " << g_FinalizerEntries.front().message;
            continue;
        }
        ASSERT_EQ(g_FinalizerEntries.size(), 1u) << test.kind;
        EXPECT_EQ(g_FinalizerEntries[0].message, test.message) << test.kind;
        const std::string& trace = g_FinalizerEntries[0].stackTrace;
        // The " (at " right after the frame is where the file and line begin, so a frame without a
        // source position does not match.
        EXPECT_NE(trace.find(std::string(test.frame) + " (at "), std::string::npos) << test.kind << ":\n" << trace;
        EXPECT_NE(trace.find("SymbolScripts.cs:"), std::string::npos) << test.kind << ":\n" << trace;
    }
}
