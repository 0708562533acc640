/*
 * Tests the crash reporting tools: the stack walker, the symbol search path, the fixed-buffer text
 * builder and the UTF-8 to UTF-16 conversion. No real crash happens here; a crash context is made
 * up from a chosen instruction address and a hand-built chain of frame pointers. A recording
 * subclass collects the frame lines and module names that the walk reports, and the tests compare
 * them with known functions or with addresses outside any image. The chain must outlive the walk,
 * because the context holds only its address.
 */
#include "Platform/Linux/SystemCrashSignals.h"
#include "Platform/Windows/CrashText.h"
#include "Platform/Windows/StackTracer.h"
#include "Platform/Windows/UnicodeIniFile.h"

#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <string>
#include <vector>

#include <sys/mman.h>
#include <unistd.h>

namespace
{
// Collects every line the walker prints.
class RecordingTracer : public StackTracer
{
public:
    RecordingTracer() : StackTracer(0, nullptr) {}
    std::vector<std::string> frames;
    std::vector<std::string> modules;

protected:
    // Notes the name, then passes the arguments on unchanged so that the base class still does its
    // own reporting.
    void ReportModuleLoad(const char* imagePath, const char* moduleName, std::uint64_t base, std::uint64_t size,
                          int result, const char* type, const char* loaded, std::uint64_t version) override
    {
        modules.push_back(moduleName);
        StackTracer::ReportModuleLoad(imagePath, moduleName, base, size, result, type, loaded, version);
    }
    void ReportFrame(EntryKind kind, const StackFrameInfo& frame) override
    {
        StackTracer::ReportFrame(kind, frame);
    }
    // Keeps only lines that start with "(0x", the form of a frame line, so the size of frames
    // counts stack frames and no other output.
    void Output(const char* text) override
    {
        if (std::strncmp(text, "(0x", 3) == 0)
            frames.push_back(text);
    }
};

// C linkage leaves the name undecorated, and noinline keeps a body with an address to point at.
// The tests also use that address plus 4, which must still lie inside the function for the offset
// 0x4 to be printed.
extern "C" __attribute__((noinline)) int TracerKnownFunction(int value)
{
    return value * 3 + 1;
}

namespace TracerSpace
{
struct Shape
{
    __attribute__((noinline)) int Corners(int sides) const;
};
int Shape::Corners(int sides) const
{
    return sides * 2 + 1;
}
} // namespace TracerSpace

// Memory that no image maps, standing in for code that the managed runtime compiled.
struct AnonymousPage
{
    // The destructor unmaps 4096 bytes at this address, so a test that replaces the mapping must
    // store the new address here. A copy of the object would unmap the same page twice.
    void* memory = ::mmap(nullptr, 4096, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    ~AnonymousPage() { ::munmap(memory, 4096); }
    std::uint64_t Address(int offset) const { return reinterpret_cast<std::uint64_t>(memory) + offset; }
};

// Plays the part of the managed runtime and claims any address it is given. Pages are aligned to
// 4096 bytes, so the low 8 bits of an address at offset 0x10 are 0x10 wherever the page lies.
bool NameManagedFrame(std::uintptr_t address, char* text, std::size_t capacity)
{
    CrashText name(text, capacity);
    name.Text("GameCode.Player:Update () + 0x").Hex(address & 0xFF, 1);
    return true;
}

// A chain of saved frame pointers {next, return address} in heap memory, ending in next.
std::vector<std::uint64_t> FrameChain(int frames, std::uint64_t returnAddress, std::uint64_t last)
{
    // Each frame takes two words, the link and then the return address, as x86-64 code lays them
    // out from rbp upwards. For three frames starting at address A, the links are A + 16, A + 32
    // and last.
    std::vector<std::uint64_t> chain(static_cast<std::size_t>(frames) * 2);
    for (int index = 0; index < frames; ++index)
    {
        chain[index * 2] = index + 1 < frames ? reinterpret_cast<std::uint64_t>(&chain[(index + 1) * 2]) : last;
        chain[index * 2 + 1] = returnAddress;
    }
    // The links are absolute addresses into this vector's own buffer. Returning it elides or
    // moves, which keeps the buffer; in a copy they would still point into the old one.
    return chain;
}

// rip supplies the first frame and rbp the head of the chain. Everything else is zeroed, so no
// stray register value can enter the walk.
SystemCrashContext ContextAt(std::uint64_t instruction, std::uint64_t framePointer)
{
    SystemCrashContext context;
    std::memset(&context, 0, sizeof(context));
    context.signalNumber = SIGSEGV;
    context.registers.rip = instruction;
    context.registers.rbp = framePointer;
    return context;
}
} // namespace

TEST(StackTracer, FramePointerChainsStopAtTheLimitOrAnUnreadableFrame)
{
    AnonymousPage unmapped;
    const std::uint64_t unreadable = unmapped.Address(0);
    ::munmap(unmapped.memory, 4096);
    // PROT_NONE keeps the address range occupied but makes reads fail, so no later allocation can
    // land there and turn the bad frame pointer into a readable one.
    unmapped.memory = ::mmap(nullptr, 4096, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    const std::uint64_t known = reinterpret_cast<std::uint64_t>(&TracerKnownFunction);
    struct Case
    {
        const char* name;
        int chainLength;
        std::uint64_t last;
        std::size_t expectedLines;
    };
    // The lines are the frame at rip plus one for each return address: 5 links give 6 lines and 3
    // give 4. 150 links would give 151, but the walk stops at 100.
    const Case cases[] = {
        {"longer than the limit", 150, 0, 100},
        {"ends in an unreadable frame pointer", 5, reinterpret_cast<std::uint64_t>(unmapped.memory), 6},
        {"ends in a null frame pointer", 3, 0, 4},
    };
    (void)unreadable;
    for (const Case& c : cases)
    {
        std::vector<std::uint64_t> chain = FrameChain(c.chainLength, known + 4, c.last);
        RecordingTracer tracer;
        // The walk counts as successful even when it ends at an unreadable frame pointer.
        EXPECT_TRUE(tracer.WalkStack(ContextAt(known, reinterpret_cast<std::uint64_t>(chain.data()))));
        ASSERT_EQ(tracer.frames.size(), c.expectedLines) << c.name;
        // The first frame is the function's start, hence offset 0x0; the next comes from the
        // return address known + 4, hence 0x4.
        EXPECT_NE(tracer.frames[0].find("(PlatformTests): (filename not available): TracerKnownFunction + 0x0\n"),
                  std::string::npos)
            << tracer.frames[0];
        EXPECT_NE(tracer.frames[1].find(": TracerKnownFunction + 0x4\n"), std::string::npos) << tracer.frames[1];
    }
}

// C++ frames are printed undecorated, as a reader knows the function; C names stay as they are.
TEST(StackTracer, CxxNamesAreUndecorated)
{
    const TracerSpace::Shape shape;
    int (TracerSpace::Shape::*member)(int) const = &TracerSpace::Shape::Corners;
    EXPECT_EQ((shape.*member)(2), 5);
    // A pointer to a non-virtual member holds the code's address in its first word.
    std::uint64_t address = 0;
    std::memcpy(&address, &member, sizeof(address));
    std::vector<std::uint64_t> chain = FrameChain(1, reinterpret_cast<std::uint64_t>(&TracerKnownFunction) + 4, 0);
    RecordingTracer tracer;
    EXPECT_TRUE(tracer.WalkStack(ContextAt(address, reinterpret_cast<std::uint64_t>(chain.data()))));
    ASSERT_EQ(tracer.frames.size(), 2u);
    EXPECT_NE(tracer.frames[0].find("(filename not available): (anonymous namespace)::TracerSpace::Shape::Corners(int) const + 0x0\n"),
              std::string::npos)
        << tracer.frames[0];
    EXPECT_NE(tracer.frames[1].find(": TracerKnownFunction + 0x4\n"), std::string::npos) << tracer.frames[1];
}

TEST(StackTracer, AddressesNoImageKnowsGoToTheManagedRuntime)
{
    AnonymousPage jitCode;
    std::vector<std::uint64_t> chain = FrameChain(1, jitCode.Address(0x42), 0);
    for (const bool withNamer : {true, false})
    {
        SetManagedFrameNamer(withNamer ? &NameManagedFrame : nullptr);
        RecordingTracer tracer;
        tracer.WalkStack(ContextAt(jitCode.Address(0x10), reinterpret_cast<std::uint64_t>(chain.data())));
        // The namer is shared by the whole process, so it is cleared before an ASSERT can leave
        // the test.
        SetManagedFrameNamer(nullptr);
        ASSERT_EQ(tracer.frames.size(), 2u);
        char address[32];
        // Writes 16 uppercase digits with leading zeros, four bits at a time from the top: shift
        // 64 takes bits 60 to 63, shift 4 the lowest four.
        CrashText hex(address, sizeof(address));
        for (std::uint64_t shift = 64; shift > 0; shift -= 4)
            hex.Char("0123456789ABCDEF"[(jitCode.Address(0x10) >> (shift - 4)) & 0xF]);
        // With a namer the line ends in two offsets: 0x10 belongs to the text the namer wrote, and
        // 0x0 is added after it by the walker.
        const std::string expected =
            withNamer ? std::string("(0x") + address + ") (Mono JIT code): (filename not available): "
                                                       "GameCode.Player:Update () + 0x10 + 0x0\n"
                      : std::string("(0x") + address + ") ((module-name not available)): (filename not available): "
                                                       "(function-name not available) + 0x0\n";
        EXPECT_EQ(tracer.frames[0], expected);
    }
}

TEST(StackTracer, ModulesAreReportedOnce)
{
    RecordingTracer tracer;
    EXPECT_TRUE(tracer.LoadModules());
    // A second load must succeed too, but must not report the same modules again.
    EXPECT_TRUE(tracer.LoadModules());
    std::map<std::string, int> seen;
    for (const std::string& module : tracer.modules)
        ++seen[module];
    // The test program itself must be named PlatformTests for this, and for the frame lines
    // checked above.
    EXPECT_EQ(seen["PlatformTests"], 1);
    EXPECT_GE(seen.size(), 3u);
}

TEST(StackTracer, SymbolSearchPathPieces)
{
    // Static storage lets the lambda reach the map without capturing it. The pointers it returns
    // hold only until the next case replaces the map.
    static std::map<std::string, std::string> environment;
    const EnvironmentLookup lookup = [](const char* name) -> const char* {
        auto found = environment.find(name);
        return found != environment.end() ? found->second.c_str() : nullptr;
    };
    struct Case
    {
        const char* name;
        unsigned options;
        const char* extra;
        std::map<std::string, std::string> variables;
        const char* expected;
    };
    // Each piece ends in a semicolon, and unset variables leave no gap. The program path gives
    // only its folder, /opt/game, while SYSTEMROOT gives two pieces, itself and its system32
    // folder.
    const Case cases[] = {
        {"not asked for", 0, nullptr, {}, ""},
        {"plain", StackTracer::kTraceBuildSymbolPath, nullptr, {}, ".;/work dir;/opt/game;"},
        {"everything", StackTracer::kTraceAll, "/symbols", {{"_NT_SYMBOL_PATH", "/a"}, {"_NT_ALTERNATE_SYMBOL_PATH", "/b"}, {"SYSTEMROOT", "C:\\Windows"}},
         "/symbols;.;/work dir;/opt/game;/a;/b;C:\\Windows;C:\\Windows\\system32;"},
    };
    for (const Case& c : cases)
    {
        environment = c.variables;
        char path[4096];
        BuildSymbolSearchPathText(path, sizeof(path), c.options, c.extra, "/work dir", "/opt/game/player", lookup);
        EXPECT_STREQ(path, c.expected) << c.name;
    }
}

TEST(CrashText, FormatsWithoutAllocating)
{
    // The second argument is the minimum width, filled with spaces on the left, or on the right
    // when the third is true. Hex and ZeroPadded fill with zeros.
    CrashTextBuffer<64> text;
    text.Text("[").Signed(-42, 6).Text("|").Signed(7, 4, true).Text("|").Unsigned(9, 3, true).Text("|").Hex(0xBEEF, 8);
    text.Text("|").ZeroPadded(5, 2).Text("]");
    EXPECT_STREQ(text.CStr(), "[   -42|7   |9  |0000beef|05]");
    // The capacity includes the closing zero, so 6 bytes hold five characters and the rest is cut
    // off.
    CrashTextBuffer<6> small;
    small.Text("overflowing");
    EXPECT_STREQ(small.CStr(), "overf");
}

TEST(UnicodeIniFile, Utf8BecomesLittleEndianUtf16)
{
    struct Case
    {
        const char* name;
        const char* utf8;
        std::vector<unsigned char> expected;
    };
    // U+1F600 less 0x10000 is 0xF600; its upper ten bits, 0x3D, and lower ten, 0x200, give the
    // pair D83D DE00, each unit stored low byte first. In the malformed case the lone lead byte
    // becomes U+FFFD and the bracket after it survives.
    const Case cases[] = {
        {"ascii", "Ab", {'A', 0, 'b', 0}},
        {"two-byte", "\xC3\xA9", {0xE9, 0}},
        {"outside the basic plane", "\xF0\x9F\x98\x80", {0x3D, 0xD8, 0x00, 0xDE}},
        {"malformed", "\xC3(", {0xFD, 0xFF, '(', 0}},
    };
    for (const Case& c : cases)
    {
        unsigned char encoded[16];
        // The length counts bytes, not 16-bit units, and includes no terminator: "Ab" gives 4.
        const std::size_t length = ConvertUtf8ToUtf16LE(c.utf8, encoded, sizeof(encoded));
        EXPECT_EQ(std::vector<unsigned char>(encoded, encoded + length), c.expected) << c.name;
    }
}
