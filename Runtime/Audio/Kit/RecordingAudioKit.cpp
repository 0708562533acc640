/*
 * Answers the audio kit's interface without making sound: calls are written down as text, and
 * answers come from values a test sets, earlier setter calls or built-in defaults. Objects and
 * channels go by names such as Sound#1, and most of their state lives in the kit's maps under
 * name.key. A call normally passes through Begin, which records it and picks the result; setters
 * then Store on kAudioOK, while getters Load and fill their outputs. Releasing an object, stopping
 * a channel or calling EndChannel marks the name invalid, after which calls on it are still
 * recorded but fail.
 */
#include "Runtime/Audio/Kit/RecordingAudioKit.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

namespace
{
// ---- argument texts ----
std::string Describe(double value)
{
    // Six significant digits with trailing zeros dropped: 48000 gives 48000, 0.5 gives 0.5 and
    // 1234567 gives 1.23457e+06. Tests that compare call texts depend on this form.
    char text[32];
    std::snprintf(text, sizeof(text), "%g", value);
    return text;
}
// The rounding also hides the float's own error, so 0.1f is recorded as 0.1.
std::string Describe(float value) { return Describe(double(value)); }
std::string Describe(int value) { return std::to_string(value); }
std::string Describe(unsigned int value) { return std::to_string(value); }
// Takes 64-bit clocks, such as SetDelay's, where std::uint64_t is unsigned long.
std::string Describe(unsigned long value) { return std::to_string(value); }
std::string Describe(bool value) { return value ? "true" : "false"; }
// The quotes keep a text argument apart from the bare word null, so a sound named null and a null
// name read differently in the record.
std::string Describe(const char* text) { return text != nullptr ? "\"" + std::string(text) + "\"" : "null"; }
std::string Describe(const AudioVector* v)
{
    if (v == nullptr)
        return "null";
    return "(" + Describe(v->x) + ", " + Describe(v->y) + ", " + Describe(v->z) + ")";
}
// Text that is already an argument text (an object's name, "set", "null").
std::string Describe(const std::string& text) { return text; }
// The address is left out because it changes from run to run, and call texts have to compare equal
// between runs.
std::string DescribePointer(const void* pointer) { return pointer != nullptr ? "set" : "null"; }
// Returned as std::string and not as a char pointer, so that Join picks the overload that adds no
// quotes. The value 42 becomes 0x2A.
std::string Hex(std::uint32_t value)
{
    char text[16];
    std::snprintf(text, sizeof(text), "0x%X", value);
    return text;
}

// Describes the first argument and recurses on the rest, so Join(0, 64, true) gives 0, 64, true.
// It needs at least one argument; calls without arguments hand Begin an empty text instead. A new
// Describe overload for a built-in type has to stand above this template, since later ones are not
// found from inside it.
template <typename T, typename... Rest>
std::string Join(const T& first, const Rest&... rest)
{
    std::string text = Describe(first);
    if constexpr (sizeof...(rest) > 0)
        text += ", " + Join(rest...);
    return text;
}

// Sound#2 becomes Sound. A name without a number, such as System, is its own kind, so its object
// key and kind key are the same.
std::string KindOf(const std::string& object)
{
    std::size_t hash = object.find('#');
    return hash == std::string::npos ? object : object.substr(0, hash);
}

// Gives a copy of the previous list with three slots replaced. A null vector leaves the old
// numbers standing, which is how a caller can set a velocity without touching the position. The
// list has to reach slot at + 2; callers see to that with the count they pass to Load.
std::vector<double> VectorValues(const AudioVector* v, const std::vector<double>& previous, std::size_t at)
{
    std::vector<double> values = previous;
    if (v != nullptr)
    {
        values[at] = v->x;
        values[at + 1] = v->y;
        values[at + 2] = v->z;
    }
    return values;
}
void PutVector(const std::vector<double>& values, std::size_t at, AudioVector* v)
{
    if (v != nullptr)
        *v = {float(values[at]), float(values[at + 1]), float(values[at + 2])};
}
// Converts a stored double back to the caller's type; for bool, a value other than zero is true. A
// null output is skipped, so callers may ask for just some of the values.
template <typename T>
void Put(const std::vector<double>& values, std::size_t at, T* out)
{
    if (out != nullptr)
        *out = static_cast<T>(values[at]);
}
// Cuts the text to fit and ends it with a zero: Music into a buffer of 4 gives Mus. With a length
// below 1 there is no room even for the zero, so nothing is written.
void CopyName(const std::string& text, char* name, int length)
{
    if (name == nullptr || length < 1)
        return;
    std::size_t n = std::min(text.size(), std::size_t(length - 1));
    std::memcpy(name, text.data(), n);
    name[n] = 0;
}

// ---- objects ----
class RecordingSound final : public AudioKitSound, public RecordingAudioKit::Owned
{
public:
    // The label is the creation name that GetName answers. The name used in the record, such as
    // Sound#1, does not exist yet at this point: Adopt hands it out after construction.
    RecordingSound(RecordingAudioKit* kit, std::string label) : m_Kit(kit), m_Label(std::move(label)) {}
    // Looked up afresh for each use, since the kit assigns the name from outside. Called from the
    // constructor it would answer null.
    std::string Name() const { return m_Kit->NameOf(this); }

    AudioResult Release() override
    {
        AudioResult result = m_Kit->Begin(Name(), "Release", "");
        // The object is not deleted here. Its pointer and name stay usable, so a call after the
        // release is recorded under the right name and answers kAudioErrInvalidHandle.
        if (result == kAudioOK)
            m_Kit->Invalidate(Name());
        return result;
    }
    // Hands out the whole range as one region, with the second one null and empty, so the wrapped
    // case of a ring buffer does not arise. The next successful Lock refills m_Locked and may move
    // it, which makes earlier region pointers stale. On failure the outputs are left as they were.
    AudioResult Lock(unsigned int offset, unsigned int length, void** region1, void** region2, unsigned int* length1,
                     unsigned int* length2) override
    {
        AudioResult result = m_Kit->Begin(Name(), "Lock", Join(offset, length));
        if (result != kAudioOK)
            return result;
        // One region of zeros that the caller may fill; its bytes are kept for the test.
        m_Locked.assign(length, 0);
        if (region1 != nullptr)
            *region1 = m_Locked.data();
        if (length1 != nullptr)
            *length1 = length;
        if (region2 != nullptr)
            *region2 = nullptr;
        if (length2 != nullptr)
            *length2 = 0;
        return kAudioOK;
    }
    AudioResult Unlock(void* region1, void* region2, unsigned int length1, unsigned int length2) override
    {
        return m_Kit->Begin(Name(), "Unlock",
                            Join(DescribePointer(region1), DescribePointer(region2), length1, length2));
    }
    // Fills the outputs whatever Begin answered, as the other value getters here do. A test that
    // scripts a failure can therefore also see whether the caller wrongly uses the numbers.
    AudioResult GetDefaults(float* frequency, int* priority) override
    {
        AudioResult result = m_Kit->Begin(Name(), "GetDefaults", "");
        std::vector<double> values = m_Kit->Load(Name(), "Defaults", 2);
        Put(values, 0, frequency);
        Put(values, 1, priority);
        return result;
    }
    AudioResult SetDefaults(float frequency, int priority) override
    {
        AudioResult result = m_Kit->Begin(Name(), "SetDefaults", Join(frequency, priority));
        // The cast is needed because int to double inside braces is a narrowing conversion, which
        // does not compile; float to double is not.
        if (result == kAudioOK)
            m_Kit->Store(Name(), "Defaults", {frequency, double(priority)});
        return result;
    }
    // Works the answer out from stored lists instead of keeping one length per unit: 22050 frames
    // at 44100 Hz are 500 ms, and with 2 channels of 16 bits they are 88200 bytes. The rate comes
    // from Defaults, so SetDefaults changes the length in milliseconds. Units not named here
    // answer the frame count.
    AudioResult GetLength(unsigned int* length, AudioTimeUnit unit) override
    {
        AudioResult result = m_Kit->Begin(Name(), "GetLength", Join(unsigned(unit)));
        double frames = m_Kit->Load(Name(), "LengthPCM", 1)[0];
        double rate = m_Kit->Load(Name(), "Defaults", 2)[0];
        std::vector<double> format = m_Kit->Load(Name(), "Format", 4);
        double value = frames;
        // A rate of zero, as when Defaults was given none, answers 0 ms instead of being divided
        // by.
        if (unit == kAudioTimeUnitMS)
            value = rate > 0 ? frames * 1000.0 / rate : 0.0;
        else if (unit == kAudioTimeUnitPCMBytes || unit == kAudioTimeUnitRawBytes)
            value = frames * format[2] * format[3] / 8.0;
        if (length != nullptr)
            *length = unsigned(value);
        return result;
    }
    // The list is ordered type, format, channels, bits, the order MakeSound stores and GetLength
    // indexes. A test that sets Sound.Format has to keep to it.
    AudioResult GetFormat(int* type, int* format, int* channels, int* bits) override
    {
        AudioResult result = m_Kit->Begin(Name(), "GetFormat", "");
        std::vector<double> values = m_Kit->Load(Name(), "Format", 4);
        Put(values, 0, type);
        Put(values, 1, format);
        Put(values, 2, channels);
        Put(values, 3, bits);
        return result;
    }
    AudioResult SetMode(std::uint32_t mode) override
    {
        AudioResult result = m_Kit->Begin(Name(), "SetMode", Hex(mode));
        // A double holds whole numbers exactly up to 2^53, so a 32-bit mode comes back with no bit
        // lost.
        if (result == kAudioOK)
            m_Kit->Store(Name(), "Mode", {double(mode)});
        return result;
    }
    AudioResult GetMode(std::uint32_t* mode) override
    {
        AudioResult result = m_Kit->Begin(Name(), "GetMode", "");
        Put(m_Kit->Load(Name(), "Mode", 1), 0, mode);
        return result;
    }
    AudioResult SetUserData(void* userData) override
    {
        AudioResult result = m_Kit->Begin(Name(), "SetUserData", DescribePointer(userData));
        if (result == kAudioOK)
            m_Kit->StorePointer(Name(), "UserData", userData);
        return result;
    }
    AudioResult GetUserData(void** userData) override
    {
        AudioResult result = m_Kit->Begin(Name(), "GetUserData", "");
        if (userData != nullptr)
            *userData = m_Kit->LoadPointer(Name(), "UserData");
        return result;
    }
    AudioResult GetName(char* name, int length) override
    {
        // The length is recorded, so the text tells how large a buffer the caller offered.
        AudioResult result = m_Kit->Begin(Name(), "GetName", Join(length));
        CopyName(m_Label, name, length);
        return result;
    }

    // What the last Lock handed out, with whatever the caller wrote into it.
    std::vector<std::uint8_t> m_Locked;

private:
    // Not owned. The sound reaches its whole state through this pointer, so it must not be used
    // once the kit is gone.
    RecordingAudioKit* m_Kit;
    std::string m_Label;
};

// An effect that processes nothing. Parameters and switches are numbers in the kit's maps, so
// tests can preset them or read them back without holding the object.
class RecordingDSP final : public AudioKitDSP, public RecordingAudioKit::Owned
{
public:
    explicit RecordingDSP(RecordingAudioKit* kit) : m_Kit(kit) {}
    std::string Name() const { return m_Kit->NameOf(this); }

    AudioResult Release() override
    {
        AudioResult result = m_Kit->Begin(Name(), "Release", "");
        if (result == kAudioOK)
            m_Kit->Invalidate(Name());
        return result;
    }
    AudioResult Disconnect() override { return m_Kit->Begin(Name(), "Disconnect", ""); }
    AudioResult SetActive(bool active) override { return Set("SetActive", "Active", active); }
    AudioResult GetActive(bool* active) override { return Get("GetActive", "Active", active); }
    AudioResult SetBypass(bool bypass) override { return Set("SetBypass", "Bypass", bypass); }
    AudioResult GetBypass(bool* bypass) override { return Get("GetBypass", "Bypass", bypass); }
    // Each index has an entry of its own, such as DSP#1.Parameter3, which GetParameter builds the
    // same way. The index is not checked against NumParameters; one that was not set reads as 0.
    AudioResult SetParameter(int index, float value) override
    {
        AudioResult result = m_Kit->Begin(Name(), "SetParameter", Join(index, value));
        std::string key = "Parameter" + std::to_string(index);
        if (result == kAudioOK)
            m_Kit->Store(Name(), key.c_str(), {value});
        return result;
    }
    AudioResult GetParameter(int index, float* value) override
    {
        AudioResult result = m_Kit->Begin(Name(), "GetParameter", Join(index));
        std::string key = "Parameter" + std::to_string(index);
        Put(m_Kit->Load(Name(), key.c_str(), 1), 0, value);
        return result;
    }
    // SetParameter does not raise this count. It stays 0 until a test sets NumParameters for the
    // object or for DSP as a kind.
    AudioResult GetNumParameters(int* count) override { return Get("GetNumParameters", "NumParameters", count); }
    AudioResult GetType(int* type) override { return Get("GetType", "Type", type); }
    AudioResult SetUserData(void* userData) override
    {
        AudioResult result = m_Kit->Begin(Name(), "SetUserData", DescribePointer(userData));
        if (result == kAudioOK)
            m_Kit->StorePointer(Name(), "UserData", userData);
        return result;
    }
    AudioResult GetUserData(void** userData) override
    {
        AudioResult result = m_Kit->Begin(Name(), "GetUserData", "");
        if (userData != nullptr)
            *userData = m_Kit->LoadPointer(Name(), "UserData");
        return result;
    }

private:
    // Shared path of the plain setters: the value is stored after Begin agrees, so a scripted
    // failure leaves the old one in place. The operation is the word put in the record and the key
    // is the word used in the maps; the matching Get has to name the same key.
    template <typename T>
    AudioResult Set(const char* operation, const char* key, T value)
    {
        AudioResult result = m_Kit->Begin(Name(), operation, Join(value));
        if (result == kAudioOK)
            m_Kit->Store(Name(), key, {double(value)});
        return result;
    }
    // Loads one value, which is 0 or false when nothing was stored, and writes it even if the
    // result is an error.
    template <typename T>
    AudioResult Get(const char* operation, const char* key, T* value)
    {
        AudioResult result = m_Kit->Begin(Name(), operation, "");
        Put(m_Kit->Load(Name(), key, 1), 0, value);
        return result;
    }
    RecordingAudioKit* m_Kit;
};

// A channel group that mixes nothing. The kit makes one itself as Group#0, the master, and further
// ones in CreateChannelGroup.
class RecordingGroup final : public AudioKitChannelGroup, public RecordingAudioKit::Owned
{
public:
    RecordingGroup(RecordingAudioKit* kit, std::string label) : m_Kit(kit), m_Label(std::move(label)) {}
    std::string Name() const { return m_Kit->NameOf(this); }

    AudioResult Release() override
    {
        AudioResult result = m_Kit->Begin(Name(), "Release", "");
        if (result == kAudioOK)
            m_Kit->Invalidate(Name());
        return result;
    }
    AudioResult SetVolume(float volume) override { return Set("SetVolume", "Volume", volume); }
    AudioResult GetVolume(float* volume) override { return Get("GetVolume", "Volume", volume); }
    AudioResult SetMute(bool mute) override { return Set("SetMute", "Mute", mute); }
    AudioResult GetMute(bool* mute) override { return Get("GetMute", "Mute", mute); }
    AudioResult SetPaused(bool paused) override { return Set("SetPaused", "Paused", paused); }
    AudioResult GetPaused(bool* paused) override { return Get("GetPaused", "Paused", paused); }
    AudioResult AddGroup(AudioKitChannelGroup* child) override
    {
        AudioResult result = m_Kit->Begin(Name(), "AddGroup", m_Kit->NameOf(child));
        // The link is stored under the child's name, because GetParentGroup asks from the child's
        // side. Adding it to a second group simply replaces the first parent. A null child is
        // recorded as null and stores nothing.
        if (result == kAudioOK && child != nullptr)
            m_Kit->StorePointer(m_Kit->NameOf(child), "ParentGroup", this);
        return result;
    }
    AudioResult GetParentGroup(AudioKitChannelGroup** parent) override
    {
        AudioResult result = m_Kit->Begin(Name(), "GetParentGroup", "");
        // The master group has no entry unless it is added to another group, so by default its
        // parent is null.
        if (parent != nullptr)
            *parent = static_cast<AudioKitChannelGroup*>(m_Kit->LoadPointer(Name(), "ParentGroup"));
        return result;
    }
    // No effect chain is kept; the call text, such as Group#1.AddDSP(DSP#1), is the one trace of
    // the order in which effects were added.
    AudioResult AddDSP(AudioKitDSP* dsp) override { return m_Kit->Begin(Name(), "AddDSP", m_Kit->NameOf(dsp)); }
    AudioResult GetName(char* name, int length) override
    {
        AudioResult result = m_Kit->Begin(Name(), "GetName", Join(length));
        CopyName(m_Label, name, length);
        return result;
    }
    // Voices are not counted when they start or change group, so this is 0 until a test sets
    // NumChannels.
    AudioResult GetNumChannels(int* count) override { return Get("GetNumChannels", "NumChannels", count); }
    // Answers the samples a test set as WaveData, filled up with zeros: {0.5} asked for 4 values
    // gives 0.5, 0, 0, 0. The channel offset is recorded but does not choose other data. A
    // negative count is treated as 0, which keeps it from becoming a huge size.
    AudioResult GetWaveData(float* values, int count, int channelOffset) override
    {
        AudioResult result = m_Kit->Begin(Name(), "GetWaveData", Join(count, channelOffset));
        std::vector<double> answer = m_Kit->Load(Name(), "WaveData", std::size_t(std::max(count, 0)));
        for (int i = 0; values != nullptr && i < count; ++i)
            values[i] = float(answer[std::size_t(i)]);
        return result;
    }
    AudioResult GetSpectrum(float* values, int count, int channelOffset, int window) override
    {
        AudioResult result = m_Kit->Begin(Name(), "GetSpectrum", Join(count, channelOffset, window));
        // Load widens the list to at least count values, so the loop below stays inside it however
        // few a test has set.
        std::vector<double> answer = m_Kit->Load(Name(), "Spectrum", std::size_t(std::max(count, 0)));
        for (int i = 0; values != nullptr && i < count; ++i)
            values[i] = float(answer[std::size_t(i)]);
        return result;
    }

private:
    template <typename T>
    AudioResult Set(const char* operation, const char* key, T value)
    {
        AudioResult result = m_Kit->Begin(Name(), operation, Join(value));
        if (result == kAudioOK)
            m_Kit->Store(Name(), key, {double(value)});
        return result;
    }
    template <typename T>
    AudioResult Get(const char* operation, const char* key, T* value)
    {
        AudioResult result = m_Kit->Begin(Name(), operation, "");
        Put(m_Kit->Load(Name(), key, 1), 0, value);
        return result;
    }
    RecordingAudioKit* m_Kit;
    std::string m_Label;
};

// A reverb zone whose numbers sit in the kit's maps like those of other objects, except the
// property record, which is kept whole in the object and so cannot be preset through SetValues.
class RecordingReverb final : public AudioKitReverb, public RecordingAudioKit::Owned
{
public:
    explicit RecordingReverb(RecordingAudioKit* kit) : m_Kit(kit) {}
    std::string Name() const { return m_Kit->NameOf(this); }

    AudioResult Release() override
    {
        AudioResult result = m_Kit->Begin(Name(), "Release", "");
        if (result == kAudioOK)
            m_Kit->Invalidate(Name());
        return result;
    }
    AudioResult Set3DAttributes(const AudioVector* position, float minDistance, float maxDistance) override
    {
        AudioResult result = m_Kit->Begin(Name(), "Set3DAttributes", Join(position, minDistance, maxDistance));
        if (result == kAudioOK)
        {
            // Five slots: position in 0 to 2, then the minimum and the maximum distance. The old
            // list is loaded first so that a null position keeps its former place.
            std::vector<double> values = VectorValues(position, m_Kit->Load(Name(), "3DAttributes", 5), 0);
            values[3] = minDistance;
            values[4] = maxDistance;
            m_Kit->Store(Name(), "3DAttributes", values);
        }
        return result;
    }
    AudioResult Get3DAttributes(AudioVector* position, float* minDistance, float* maxDistance) override
    {
        AudioResult result = m_Kit->Begin(Name(), "Get3DAttributes", "");
        std::vector<double> values = m_Kit->Load(Name(), "3DAttributes", 5);
        PutVector(values, 0, position);
        Put(values, 3, minDistance);
        Put(values, 4, maxDistance);
        return result;
    }
    AudioResult SetProperties(const AudioReverbProperties* properties) override
    {
        // Three fields go into the text as a sample of the record; a change in another field does
        // not show there, but GetProperties returns the whole copy.
        AudioResult result = m_Kit->Begin(
            Name(), "SetProperties",
            properties != nullptr ? Join(properties->Environment, properties->Room, properties->DecayTime) : "null");
        if (result == kAudioOK && properties != nullptr)
        {
            m_Properties = *properties;
            m_HasProperties = true;
        }
        return result;
    }
    AudioResult GetProperties(AudioReverbProperties* properties) override
    {
        AudioResult result = m_Kit->Begin(Name(), "GetProperties", "");
        // Before the first successful SetProperties the answer is a record of default values, so
        // the caller does not read leftover memory.
        if (properties != nullptr)
            *properties = m_HasProperties ? m_Properties : AudioReverbProperties{};
        return result;
    }
    AudioResult SetActive(bool active) override
    {
        AudioResult result = m_Kit->Begin(Name(), "SetActive", Join(active));
        if (result == kAudioOK)
            m_Kit->Store(Name(), "Active", {double(active)});
        return result;
    }
    AudioResult GetActive(bool* active) override
    {
        AudioResult result = m_Kit->Begin(Name(), "GetActive", "");
        Put(m_Kit->Load(Name(), "Active", 1), 0, active);
        return result;
    }

private:
    RecordingAudioKit* m_Kit;
    AudioReverbProperties m_Properties{};
    bool m_HasProperties = false;
};
} // namespace

// ---- bookkeeping ----

RecordingAudioKit* RecordingAudioKit::Create()
{
    // Has to come from the heap, because Release ends with delete this.
    return new RecordingAudioKit();
}

// Makes the master group and the numbers a fresh system reports. They go in as defaults and not as
// stored values, so that a test's own values take precedence over them.
RecordingAudioKit::RecordingAudioKit()
{
    m_Master = Adopt(new RecordingGroup(this, "ChannelGroup"), "Group");
    // Adopt has just used up number 1 for the master. Setting the counter back and renaming the
    // master to Group#0 lets the first group a caller creates be Group#1.
    m_Counters["Group"] = 0;
    m_Names[m_Master] = "Group#0";
    // What a fresh mixer reports, until set.
    StoreDefault("System", "SoftwareFormat",
                 {48000.0, double(kAudioFormatPCM16), 2.0, 8.0, double(kAudioResamplerLinear), 16.0});
    StoreDefault("System", "SpeakerMode", {double(kAudioSpeakerModeStereo)});
    StoreDefault("System", "DSPBufferSize", {1024.0, 4.0});
    StoreDefault("System", "3DSettings", {1.0, 1.0, 1.0});
    // Twelve slots: position, velocity, forward and up. Slot 8 makes forward (0, 0, 1) and slot 10
    // makes up (0, 1, 0). Other listeners have no default and read as zeros until set.
    StoreDefault("System", "3DListenerAttributes0", {0, 0, 0, 0, 0, 0, 0, 0, 1, 0, 1, 0});
    StoreDefault("Group#0", "Volume", {1.0});
}

RecordingAudioKit::~RecordingAudioKit() = default;

// Keeps the object in m_Objects and names it by kind and number. Kinds count separately from 1, so
// Sound#1 and DSP#1 can exist side by side, and a release does not free a number for reuse.
template <typename T>
T* RecordingAudioKit::Adopt(T* object, const char* kind)
{
    m_Objects.emplace_back(object);
    // Keyed by the object's address, while NameOf later searches by the address of its interface
    // part. The two agree because the kit interface is the first base of each Recording class;
    // that order of bases has to stay.
    m_Names[static_cast<const void*>(object)] = std::string(kind) + "#" + std::to_string(++m_Counters[kind]);
    return object;
}

// The gate for nearly every call: it writes the text first and then decides the result, so refused
// calls show up in the record as well. Callers must store state after it and only on kAudioOK.
AudioResult RecordingAudioKit::Begin(const std::string& object, const char* operation, const std::string& arguments)
{
    calls.push_back(object + "." + operation + "(" + arguments + ")");
    // Checked ahead of the scripted results, so a scripted kAudioOK cannot bring a released object
    // or stopped channel back.
    if (m_Invalid.count(object) != 0)
        return kAudioErrInvalidHandle;
    // Goes from the narrowest key to the widest: Sound#2.Lock(0, 64), then Sound#2.Lock, then
    // Sound.Lock. A test can thus fail one exact call while the rest of the kind still succeeds.
    for (const std::string& key : {calls.back(), object + "." + operation, KindOf(object) + "." + operation})
    {
        auto found = m_Results.find(key);
        if (found != m_Results.end())
            return found->second;
    }
    return kAudioOK;
}

// Replaces the whole list under the key, so callers that change part of one load it first. Tests
// write to the same map through SetValues, and the later write wins.
void RecordingAudioKit::Store(const std::string& object, const char* key, const std::vector<double>& values)
{
    m_Values[object + "." + key] = values;
}

// Finds the values for a getter and returns at least count of them, so callers may index that far
// without checking.
std::vector<double> RecordingAudioKit::Load(const std::string& object, const char* key, std::size_t count) const
{
    // The object's own values, then the test's values for the kind, then the kit's defaults for the object.
    std::vector<double> values;
    // The middle place lets a test set Sound.Defaults before a sound exists. A successful setter
    // on Sound#1 then overrides it for that sound alone, while the defaults given at creation do
    // not.
    const std::pair<const std::map<std::string, std::vector<double>>*, std::string> places[] = {
        {&m_Values, object + "." + key}, {&m_Values, KindOf(object) + "." + key}, {&m_Defaults, object + "." + key}};
    for (const auto& [map, name] : places)
    {
        auto found = map->find(name);
        if (found != map->end())
        {
            values = found->second;
            break;
        }
    }
    // Pads with zeros but does not shorten: one value asked for as two becomes {44100, 0}, while a
    // list longer than count stays whole.
    values.resize(std::max(values.size(), count), 0.0);
    return values;
}

void RecordingAudioKit::StoreDefault(const std::string& object, const char* key, const std::vector<double>& values)
{
    m_Defaults[object + "." + key] = values;
}

// Pointers have a map of their own because a double cannot carry them. They have no kind-wide or
// default layer, so a test cannot preset them for a whole kind.
void RecordingAudioKit::StorePointer(const std::string& object, const char* key, void* pointer)
{
    m_Pointers[object + "." + key] = pointer;
}

void* RecordingAudioKit::LoadPointer(const std::string& object, const char* key) const
{
    auto found = m_Pointers.find(object + "." + key);
    return found != m_Pointers.end() ? found->second : nullptr;
}

// Affects the name, not the object. The mark stays until Play hands the same channel name out
// again; sounds, effects, groups and reverbs get fresh names and so keep it.
void RecordingAudioKit::Invalidate(const std::string& object) { m_Invalid.insert(object); }

// Picks calls in the order they were made. The character after the prefix has to be a dot or an
// opening bracket, so Sound#1 does not match Sound#10.Release(), and System.Init matches
// System.Init(16, 0x0, null). A bare kind such as Sound finds nothing, since # follows it.
std::vector<std::string> RecordingAudioKit::CallsOf(const std::string& prefix) const
{
    std::vector<std::string> matching;
    for (const std::string& call : calls)
        if (call.compare(0, prefix.size(), prefix) == 0 &&
            (call.size() == prefix.size() || call[prefix.size()] == '.' || call[prefix.size()] == '('))
            matching.push_back(call);
    return matching;
}

// Compares the full text, arguments included, so spacing and number form have to match what Join
// and Hex produce.
bool RecordingAudioKit::HasCall(const std::string& call) const
{
    return std::find(calls.begin(), calls.end(), call) != calls.end();
}

// For tests: takes the full key, such as System.Driver, and gives the list as stored. Unlike Load
// it neither falls back to the kind nor pads, so an empty list means that nothing was set.
std::vector<double> RecordingAudioKit::Values(const std::string& key) const
{
    auto found = m_Values.find(key);
    if (found != m_Values.end())
        return found->second;
    found = m_Defaults.find(key);
    return found != m_Defaults.end() ? found->second : std::vector<double>();
}

// Takes any of the three key forms Begin tries. The result is not used up by a call; it holds
// until it is set again, so a test ends a failure by setting kAudioOK.
void RecordingAudioKit::SetResult(const std::string& operation, AudioResult result) { m_Results[operation] = result; }

// The key may name one object, as in Sound#1.Format, or a kind, as in Sound.Format. Values for a
// single channel have to be set after it starts, because Play clears them.
void RecordingAudioKit::SetValues(const std::string& key, const std::vector<double>& values) { m_Values[key] = values; }

// Lets a test end a voice as if it had run out by itself. No call is recorded, but IsPlaying turns
// false and the handle is refused from then on.
void RecordingAudioKit::EndChannel(const AudioKitChannel& channel) { Invalidate(NameOf(channel)); }

// Null and pointers the kit did not make both read as null. Names are kept after a release, so a
// released sound passed to PlaySound still appears under its own name.
std::string RecordingAudioKit::NameOf(const AudioKitSound* sound) const
{
    auto found = m_Names.find(sound);
    return found != m_Names.end() ? found->second : "null";
}
std::string RecordingAudioKit::NameOf(const AudioKitDSP* dsp) const
{
    auto found = m_Names.find(dsp);
    return found != m_Names.end() ? found->second : "null";
}
std::string RecordingAudioKit::NameOf(const AudioKitChannelGroup* group) const
{
    auto found = m_Names.find(group);
    return found != m_Names.end() ? found->second : "null";
}
std::string RecordingAudioKit::NameOf(const AudioKitReverb* reverb) const
{
    auto found = m_Names.find(reverb);
    return found != m_Names.end() ? found->second : "null";
}
// Built from the index alone, without a table: index 3 is Channel#3. Handles that share an index
// therefore share the name and the state stored under it.
std::string RecordingAudioKit::NameOf(const AudioKitChannel& channel)
{
    return channel.IsNull() ? "null" : "Channel#" + std::to_string(channel.index);
}

// ---- system ----

namespace
{
// Setter and getter of plain values under "<object>.<key>".
template <typename... T>
AudioResult SetterCall(RecordingAudioKit& kit, const std::string& object, const char* operation, T... values)
{
    AudioResult result = kit.Begin(object, operation, Join(values...));
    // Skips the three letters of Set, so SetVolume stores under Volume and Set3DSettings under
    // 3DSettings. Operations passed here must begin with Set, or with Get in GetterCall, for the
    // two to meet at the same key.
    if (result == kAudioOK)
        kit.Store(object, operation + 3, {double(values)...});
    return result;
}
// Reads back what SetterCall stored, one slot per output. The comma fold runs left to right, so
// the outputs must be listed in the setter's argument order. A null output is skipped yet still
// uses its slot, which keeps the following ones in line.
template <typename... T>
AudioResult GetterCall(RecordingAudioKit& kit, const std::string& object, const char* operation, T*... outputs)
{
    AudioResult result = kit.Begin(object, operation, "");
    std::vector<double> values = kit.Load(object, operation + 3, sizeof...(outputs));
    std::size_t at = 0;
    (Put(values, at++, outputs), ...);
    return result;
}
// The caller's copy of a vector list, for the records of listener and channel attributes.
std::string DescribeVectors(std::initializer_list<const AudioVector*> vectors)
{
    // A null vector still takes its place as null, so the text keeps the parameter order: (0, 0,
    // 0), null means a position without a velocity.
    std::string text;
    for (const AudioVector* v : vectors)
        text += (text.empty() ? "" : ", ") + Describe(v);
    return text;
}
} // namespace

// Skips Begin, so a scripted result does not apply. The object is gone after delete this, and with
// it the record and maps, so the result has to be a constant and tests have to read the calls
// beforehand.
AudioResult RecordingAudioKit::Release()
{
    calls.push_back("System.Release()");
    delete this;
    return kAudioOK;
}

AudioResult RecordingAudioKit::SetOutput(AudioOutputType output)
{
    return SetterCall(*this, "System", "SetOutput", int(output));
}
AudioResult RecordingAudioKit::GetOutput(AudioOutputType* output)
{
    // Read as int, the type SetOutput stored, and then turned back into the enum. Before SetOutput
    // it is 0.
    int value = 0;
    AudioResult result = GetterCall(*this, "System", "GetOutput", &value);
    if (output != nullptr)
        *output = AudioOutputType(value);
    return result;
}
AudioResult RecordingAudioKit::GetNumDrivers(int* count)
{
    AudioResult result = Begin("System", "GetNumDrivers", "");
    // The count follows the list of names a test filled in, so it always agrees with the ids
    // GetDriverInfo accepts.
    if (count != nullptr)
        *count = int(outputDriverNames.size());
    return result;
}
AudioResult RecordingAudioKit::GetDriverInfo(int id, char* name, int nameLength)
{
    AudioResult result = Begin("System", "GetDriverInfo", Join(id, nameLength));
    // Only a result that is still kAudioOK is replaced, so a scripted error keeps its own code.
    // With two drivers, ids 0 and 1 pass and 2 answers kAudioErrInvalidParam.
    if (result == kAudioOK && (id < 0 || id >= int(outputDriverNames.size())))
        result = kAudioErrInvalidParam;
    // The list is indexed after the id has passed the check. On an error the caller's buffer gets
    // an empty string instead of keeping its old text.
    CopyName(result == kAudioOK ? outputDriverNames[std::size_t(id)] : std::string(), name, nameLength);
    return result;
}
AudioResult RecordingAudioKit::GetDriverCaps(int id, std::uint32_t* caps, int* minFrequency, int* maxFrequency,
                                             int* controlPanelSpeakerMode)
{
    AudioResult result = Begin("System", "GetDriverCaps", Join(id));
    // One list serves all drivers: the id is recorded but does not select. The four numbers are 0
    // until a test sets System.DriverCaps.
    std::vector<double> values = Load("System", "DriverCaps", 4);
    Put(values, 0, caps);
    Put(values, 1, minFrequency);
    Put(values, 2, maxFrequency);
    Put(values, 3, controlPanelSpeakerMode);
    return result;
}
// The id is not checked against the driver list; a test that wants a refusal scripts it with
// SetResult.
AudioResult RecordingAudioKit::SetDriver(int driver) { return SetterCall(*this, "System", "SetDriver", driver); }
AudioResult RecordingAudioKit::GetDriver(int* driver) { return GetterCall(*this, "System", "GetDriver", driver); }
AudioResult RecordingAudioKit::SetSpeakerMode(int speakerMode)
{
    return SetterCall(*this, "System", "SetSpeakerMode", speakerMode);
}
AudioResult RecordingAudioKit::GetSpeakerMode(int* speakerMode)
{
    return GetterCall(*this, "System", "GetSpeakerMode", speakerMode);
}
// Written out instead of using SetterCall because it stores one number more than it is given. The
// sixth is the bit count, the sample's bytes times 8, so a format of 2 bytes stores 16. The text
// keeps just the five arguments.
AudioResult RecordingAudioKit::SetSoftwareFormat(int sampleRate, int format, int numOutputChannels,
                                                 int maxInputChannels, int resampler)
{
    AudioResult result = Begin("System", "SetSoftwareFormat",
                               Join(sampleRate, format, numOutputChannels, maxInputChannels, resampler));
    if (result == kAudioOK)
        Store("System", "SoftwareFormat",
              {double(sampleRate), double(format), double(numOutputChannels), double(maxInputChannels),
               double(resampler), double(AudioFormatBytes(format) * 8)});
    return result;
}
AudioResult RecordingAudioKit::GetSoftwareFormat(int* sampleRate, int* format, int* numOutputChannels,
                                                 int* maxInputChannels, int* resampler, int* bits)
{
    // Six outputs in the order of the stored list. Its third number, the output channels, is also
    // what MixOffline reads.
    return GetterCall(*this, "System", "GetSoftwareFormat", sampleRate, format, numOutputChannels, maxInputChannels,
                     resampler, bits);
}
AudioResult RecordingAudioKit::SetDSPBufferSize(unsigned int bufferLength, int numBuffers)
{
    return SetterCall(*this, "System", "SetDSPBufferSize", bufferLength, numBuffers);
}
AudioResult RecordingAudioKit::GetDSPBufferSize(unsigned int* bufferLength, int* numBuffers)
{
    return GetterCall(*this, "System", "GetDSPBufferSize", bufferLength, numBuffers);
}
AudioResult RecordingAudioKit::SetStreamBufferSize(unsigned int size, AudioTimeUnit unit)
{
    // Nothing in the kit reads this back; tests find it with Values under System.StreamBufferSize
    // as the size followed by the unit's number.
    return SetterCall(*this, "System", "SetStreamBufferSize", size, unsigned(unit));
}
// Changes no state. Sounds and channels can be made before it, so a test that cares about the
// order has to look at the recorded calls.
AudioResult RecordingAudioKit::Init(int maxChannels, std::uint32_t flags, void* extraDriverData)
{
    return Begin("System", "Init", Join(maxChannels, Hex(flags), DescribePointer(extraDriverData)));
}
AudioResult RecordingAudioKit::Close() { return Begin("System", "Close", ""); }
// No time passes here: voices do not end, positions do not move and clocks stand still unless a
// test changes them.
AudioResult RecordingAudioKit::Update() { return Begin("System", "Update", ""); }
AudioResult RecordingAudioKit::SetCallback(AudioSystemCallback callback)
{
    // The callback is neither kept nor called; the text says set or null. The cast is needed
    // because a function pointer does not turn into const void* by itself.
    return Begin("System", "SetCallback", DescribePointer(reinterpret_cast<const void*>(callback)));
}
AudioResult RecordingAudioKit::Set3DRolloffCallback(Audio3DRolloffCallback callback)
{
    return Begin("System", "Set3DRolloffCallback", DescribePointer(reinterpret_cast<const void*>(callback)));
}
AudioResult RecordingAudioKit::Set3DSettings(float dopplerScale, float distanceFactor, float rolloffScale)
{
    return SetterCall(*this, "System", "Set3DSettings", dopplerScale, distanceFactor, rolloffScale);
}
AudioResult RecordingAudioKit::Get3DSettings(float* dopplerScale, float* distanceFactor, float* rolloffScale)
{
    return GetterCall(*this, "System", "Get3DSettings", dopplerScale, distanceFactor, rolloffScale);
}
AudioResult RecordingAudioKit::Set3DListenerAttributes(int listener, const AudioVector* position,
                                                       const AudioVector* velocity, const AudioVector* forward,
                                                       const AudioVector* up)
{
    // The four vectors are described by their own helper and appended to the listener number,
    // since each may be null.
    AudioResult result = Begin("System", "Set3DListenerAttributes",
                               Join(listener) + ", " + DescribeVectors({position, velocity, forward, up}));
    // Each listener has its own list, such as 3DListenerAttributes1, so setting one leaves the
    // others alone.
    std::string key = "3DListenerAttributes" + std::to_string(listener);
    if (result == kAudioOK)
    {
        // Starts from the present twelve numbers and lets each vector replace its three, from
        // slots 0, 3, 6 and 9. A null one keeps what was there, for listener 0 at first the
        // defaults from the constructor.
        std::vector<double> values = Load("System", key.c_str(), 12);
        values = VectorValues(position, values, 0);
        values = VectorValues(velocity, values, 3);
        values = VectorValues(forward, values, 6);
        values = VectorValues(up, values, 9);
        Store("System", key.c_str(), values);
    }
    return result;
}
AudioResult RecordingAudioKit::Get3DListenerAttributes(int listener, AudioVector* position, AudioVector* velocity,
                                                       AudioVector* forward, AudioVector* up)
{
    AudioResult result = Begin("System", "Get3DListenerAttributes", Join(listener));
    std::string key = "3DListenerAttributes" + std::to_string(listener);
    std::vector<double> values = Load("System", key.c_str(), 12);
    PutVector(values, 0, position);
    PutVector(values, 3, velocity);
    PutVector(values, 6, forward);
    PutVector(values, 9, up);
    return result;
}
AudioResult RecordingAudioKit::GetDSPClock(std::uint64_t* clock)
{
    // Stays 0 until a test sets System.DSPClock. Neither Update nor MixOffline moves it, so a test
    // controls time by itself.
    return GetterCall(*this, "System", "GetDSPClock", clock);
}

// Common path of CreateSound and CreateStream; the operation is the name to record. It describes
// the arguments, asks Begin, then makes the sound and gives it starting values, so a refused call
// leaves no object behind.
AudioResult RecordingAudioKit::MakeSound(const char* operation, const void* nameOrData, std::uint32_t mode,
                                         const AudioCreateSoundExInfo* exinfo, AudioKitSound** sound)
{
    // The mode tells what nameOrData points to, so it is looked at before the pointer is read as
    // text. Memory input is described by its length and a wide name by a fixed phrase; neither is
    // read.
    std::string source;
    if ((mode & kAudioModeOpenMemory) != 0)
        source = std::to_string(exinfo != nullptr ? exinfo->length : 0u) + " bytes";
    else if ((mode & kAudioModeUnicode) != 0)
        source = "UTF-16 name";
    else
        source = Describe(static_cast<const char*>(nameOrData));
    std::string info = "null";
    if (exinfo != nullptr)
        info = "{length " + std::to_string(exinfo->length) + ", channels " + std::to_string(exinfo->numchannels) +
               ", frequency " + std::to_string(exinfo->defaultfrequency) + ", format " +
               std::to_string(exinfo->format) + ", pcmread " + DescribePointer(
                   reinterpret_cast<const void*>(exinfo->pcmreadcallback)) + "}";
    // Cleared ahead of Begin, so that after a failure the caller holds null and not an old
    // pointer.
    if (sound != nullptr)
        *sound = nullptr;
    AudioResult result = Begin("System", operation, source + ", " + Hex(mode) + ", " + info);
    // Without an output there is nobody to hand the sound to. The call is recorded and answers
    // Begin's result, but no object is made.
    if (result != kAudioOK || sound == nullptr)
        return result;
    // A label is taken only where the pointer really is narrow text; other sounds answer an empty
    // name.
    std::string label = (mode & (kAudioModeOpenMemory | kAudioModeUnicode)) == 0 && nameOrData != nullptr
                            ? static_cast<const char*>(nameOrData)
                            : "";
    // Numbered after Begin has agreed, so a failed creation uses up no number and the first sound
    // that succeeds is Sound#1.
    RecordingSound* created = Adopt(new RecordingSound(this, label), "Sound");
    std::string name = NameOf(created);
    // A user sound reports what its creation record says, others what the test set as defaults.
    bool user = exinfo != nullptr && (mode & kAudioModeOpenUser) != 0;
    // Copied so that the changes for a user sound below do not spill into the sounds created after
    // it.
    SoundDefaults d = soundDefaults;
    if (user)
    {
        d.type = kAudioSoundTypeUser;
        d.format = exinfo->format;
        d.channels = exinfo->numchannels;
        d.bits = AudioFormatBytes(exinfo->format) * 8;
        d.frequency = float(exinfo->defaultfrequency);
        // Turns bytes into frames: 88200 bytes with 2 channels of 2 bytes are 88200 / 4 = 22050.
        // The lower bound of 1 keeps a channel count of 0 or a format without a byte size from
        // dividing by zero.
        d.lengthFrames = exinfo->length / unsigned(std::max(1, d.channels * AudioFormatBytes(exinfo->format)));
    }
    // Put in as defaults, below the test's values: if Sound.Format was set earlier, this sound
    // answers with that.
    StoreDefault(name, "Format", {double(d.type), double(d.format), double(d.channels), double(d.bits)});
    StoreDefault(name, "Defaults", {d.frequency, double(d.priority)});
    StoreDefault(name, "LengthPCM", {double(d.lengthFrames)});
    StoreDefault(name, "Mode", {double(mode)});
    if (exinfo != nullptr)
        StorePointer(name, "UserData", exinfo->userdata);
    *sound = created;
    return kAudioOK;
}
AudioResult RecordingAudioKit::CreateSound(const void* nameOrData, std::uint32_t mode,
                                           const AudioCreateSoundExInfo* exinfo, AudioKitSound** sound)
{
    return MakeSound("CreateSound", nameOrData, mode, exinfo, sound);
}
AudioResult RecordingAudioKit::CreateStream(const void* nameOrData, std::uint32_t mode,
                                            const AudioCreateSoundExInfo* exinfo, AudioKitSound** sound)
{
    // The stream flag is added before recording, so the mode in the text and the one GetMode
    // answers both contain it even when the caller left it out.
    return MakeSound("CreateStream", nameOrData, mode | kAudioModeCreateStream, exinfo, sound);
}

// Common path of PlaySound and PlayDSP. The source is the object's recorded name and also decides,
// by its beginning, whether the voice belongs to a sound. The handle is filled in last, after the
// voice has its starting values.
AudioResult RecordingAudioKit::Play(int channelIndex, const std::string& source, void* sourceObject, bool paused,
                                    AudioKitChannel* channel, const char* operation)
{
    if (channel != nullptr)
        *channel = AudioKitChannel();
    // Records the index as asked for, so a call that leaves the choice to the kit reads
    // System.PlaySound(-1, Sound#1, false).
    AudioResult result = Begin("System", operation, Join(channelIndex) + ", " + source + ", " + Join(paused));
    // A caller that passes no handle gets no voice either, and the next channel number is not used
    // up.
    if (result != kAudioOK || channel == nullptr)
        return result;
    AudioKitChannel handle;
    handle.system = this;
    // A negative index takes the next number from the counter. A given index is used as it is and
    // does not move the counter.
    handle.index = channelIndex >= 0 ? channelIndex : m_NextChannel++;
    handle.generation = 1;
    std::string name = NameOf(handle);
    // A reused index is a new voice: what the old one was told is gone.
    m_Invalid.erase(name);
    // Clears stored values and defaults under this name. The dot belongs to the compared text, so
    // Channel#1 does not clear Channel#10, and erase hands back the next entry to keep the walk
    // valid. Values set for Channel as a kind survive.
    for (auto* values : {&m_Values, &m_Defaults})
        for (auto it = values->begin(); it != values->end();)
            it = it->first.compare(0, name.size() + 1, name + ".") == 0 ? values->erase(it) : std::next(it);
    // A voice starts at its sound's present default rate, so a SetDefaults made before playing
    // counts and one made later does not. An effect has no rate and starts at 0.
    double frequency = sourceObject != nullptr && source.compare(0, 5, "Sound") == 0 ? Load(source, "Defaults", 2)[0]
                                                                                     : 0.0;
    // Starting values of the voice, given as defaults so that a test's kind-wide values, such as
    // Channel.Volume, come first. The priority is a fixed 128 and is not taken from the sound.
    StoreDefault(name, "Paused", {double(paused)});
    StoreDefault(name, "Volume", {1.0});
    StoreDefault(name, "Frequency", {frequency});
    StoreDefault(name, "Priority", {128.0});
    StoreDefault(name, "3DMinMaxDistance", {1.0, 10000.0});
    StoreDefault(name, "3DPanLevel", {1.0});
    StoreDefault(name, "3DDopplerLevel", {1.0});
    // A null sound is named null and fails this test; the call can still answer kAudioOK, but no
    // sound or mode is noted for the voice.
    if (source.compare(0, 5, "Sound") == 0)
    {
        StorePointer(name, "CurrentSound", sourceObject);
        StoreDefault(name, "Mode", Load(source, "Mode", 1));
    }
    // A new voice belongs to the master group until SetChannelGroup moves it.
    StorePointer(name, "ChannelGroup", m_Master);
    *channel = handle;
    return kAudioOK;
}
AudioResult RecordingAudioKit::PlaySound(int channelIndex, AudioKitSound* sound, bool paused, AudioKitChannel* channel)
{
    // The pointer goes into void* as AudioKitSound*, the same type GetCurrentSound casts it back
    // to.
    return Play(channelIndex, NameOf(sound), sound, paused, channel, "PlaySound");
}
AudioResult RecordingAudioKit::PlayDSP(int channelIndex, AudioKitDSP* dsp, bool paused, AudioKitChannel* channel)
{
    return Play(channelIndex, NameOf(dsp), dsp, paused, channel, "PlayDSP");
}
AudioResult RecordingAudioKit::CreateDSP(const AudioDSPDescription* description, AudioKitDSP** dsp)
{
    if (dsp != nullptr)
        *dsp = nullptr;
    // The name is read up to the size of its field, so one that fills it without a closing zero
    // does not run on. The detour through c_str picks the Describe overload that adds quotes; a
    // std::string would pass without them.
    AudioResult result = Begin("System", "CreateDSP",
                               description != nullptr
                                   ? Describe(std::string(description->name, strnlen(description->name,
                                                                                      sizeof(description->name)))
                                                  .c_str()) +
                                         ", " + Join(description->channels)
                                   : "null");
    if (result != kAudioOK || dsp == nullptr)
        return result;
    RecordingDSP* created = Adopt(new RecordingDSP(this), "DSP");
    // An effect made from a description has no built-in type, so it reports unknown, while
    // CreateDSPByType stores the type asked for.
    StoreDefault(NameOf(created), "Type", {double(kAudioDSPTypeUnknown)});
    StoreDefault(NameOf(created), "Active", {1.0});
    if (description != nullptr)
        StorePointer(NameOf(created), "UserData", description->userdata);
    *dsp = created;
    return kAudioOK;
}
AudioResult RecordingAudioKit::CreateDSPByType(int type, AudioKitDSP** dsp)
{
    if (dsp != nullptr)
        *dsp = nullptr;
    AudioResult result = Begin("System", "CreateDSPByType", Join(type));
    if (result != kAudioOK || dsp == nullptr)
        return result;
    RecordingDSP* created = Adopt(new RecordingDSP(this), "DSP");
    StoreDefault(NameOf(created), "Type", {double(type)});
    // Effects start active here even though no SetActive was recorded, whichever of the two calls
    // made them.
    StoreDefault(NameOf(created), "Active", {1.0});
    *dsp = created;
    return kAudioOK;
}
AudioResult RecordingAudioKit::CreateChannelGroup(const char* name, AudioKitChannelGroup** group)
{
    if (group != nullptr)
        *group = nullptr;
    AudioResult result = Begin("System", "CreateChannelGroup", Describe(name));
    if (result != kAudioOK || group == nullptr)
        return result;
    RecordingGroup* created = Adopt(new RecordingGroup(this, name != nullptr ? name : ""), "Group");
    StoreDefault(NameOf(created), "Volume", {1.0});
    // A new group hangs under the master at once, without an AddGroup in the record. A later
    // AddGroup replaces this link.
    StorePointer(NameOf(created), "ParentGroup", m_Master);
    *group = created;
    return kAudioOK;
}
AudioResult RecordingAudioKit::GetMasterChannelGroup(AudioKitChannelGroup** group)
{
    AudioResult result = Begin("System", "GetMasterChannelGroup", "");
    // On an error the output becomes null, unlike the value getters, which fill theirs in either
    // case.
    if (group != nullptr)
        *group = result == kAudioOK ? m_Master : nullptr;
    return result;
}
AudioResult RecordingAudioKit::CreateReverb(AudioKitReverb** reverb)
{
    if (reverb != nullptr)
        *reverb = nullptr;
    AudioResult result = Begin("System", "CreateReverb", "");
    if (result != kAudioOK || reverb == nullptr)
        return result;
    RecordingReverb* created = Adopt(new RecordingReverb(this), "Reverb");
    // Active from the start; its position and distances read as zeros until Set3DAttributes.
    StoreDefault(NameOf(created), "Active", {1.0});
    *reverb = created;
    return kAudioOK;
}
AudioResult RecordingAudioKit::GetChannelsPlaying(int* count)
{
    // Not counted from the voices started: it is 0 until a test sets System.ChannelsPlaying.
    return GetterCall(*this, "System", "GetChannelsPlaying", count);
}
AudioResult RecordingAudioKit::GetRecordNumDrivers(int* count)
{
    AudioResult result = Begin("System", "GetRecordNumDrivers", "");
    // Recording devices have a list of names separate from the output devices, so a test can offer
    // one kind without the other.
    if (count != nullptr)
        *count = int(recordDriverNames.size());
    return result;
}
AudioResult RecordingAudioKit::GetRecordDriverInfo(int id, char* name, int nameLength)
{
    AudioResult result = Begin("System", "GetRecordDriverInfo", Join(id, nameLength));
    if (result == kAudioOK && (id < 0 || id >= int(recordDriverNames.size())))
        result = kAudioErrInvalidParam;
    CopyName(result == kAudioOK ? recordDriverNames[std::size_t(id)] : std::string(), name, nameLength);
    return result;
}
AudioResult RecordingAudioKit::GetRecordDriverCaps(int id, std::uint32_t* caps, int* minFrequency, int* maxFrequency)
{
    AudioResult result = Begin("System", "GetRecordDriverCaps", Join(id));
    // Three numbers shared by all recording devices, as no speaker mode belongs to them.
    std::vector<double> values = Load("System", "RecordDriverCaps", 3);
    Put(values, 0, caps);
    Put(values, 1, minFrequency);
    Put(values, 2, maxFrequency);
    return result;
}
// Marks the device as recording and does no more: the sound is named in the text but gets no
// samples, and the loop flag does not end anything by itself.
AudioResult RecordingAudioKit::RecordStart(int id, AudioKitSound* sound, bool loop)
{
    AudioResult result = Begin("System", "RecordStart", Join(id) + ", " + NameOf(sound) + ", " + Join(loop));
    if (result == kAudioOK)
        Store("System", ("Recording" + std::to_string(id)).c_str(), {1.0});
    return result;
}
AudioResult RecordingAudioKit::RecordStop(int id)
{
    AudioResult result = Begin("System", "RecordStop", Join(id));
    // Stores 0 instead of removing the entry, so that a test's kind-wide System values need no
    // thought. IsRecording reads it as false.
    if (result == kAudioOK)
        Store("System", ("Recording" + std::to_string(id)).c_str(), {0.0});
    return result;
}
AudioResult RecordingAudioKit::IsRecording(int id, bool* recording)
{
    AudioResult result = Begin("System", "IsRecording", Join(id));
    // A test can end a recording without a RecordStop by setting System.Recording0 to 0 for device
    // 0.
    Put(Load("System", ("Recording" + std::to_string(id)).c_str(), 1), 0, recording);
    return result;
}
AudioResult RecordingAudioKit::GetRecordPosition(int id, unsigned int* position)
{
    AudioResult result = Begin("System", "GetRecordPosition", Join(id));
    // RecordStart does not move or reset this. A test steps it by setting System.RecordPosition0,
    // and so decides how much seems to be captured.
    Put(Load("System", ("RecordPosition" + std::to_string(id)).c_str(), 1), 0, position);
    return result;
}
// Writes silence for frames times output channels: 1024 frames at 2 channels clear 2048 floats,
// and the buffer must hold that many. A stored channel count below 1 is taken as 1. On an error
// the buffer is left alone.
AudioResult RecordingAudioKit::MixOffline(float* output, unsigned int frames)
{
    AudioResult result = Begin("System", "MixOffline", Join(frames));
    int channels = int(Load("System", "SoftwareFormat", 3)[2]);
    if (output != nullptr && result == kAudioOK)
        std::fill(output, output + std::size_t(frames) * std::size_t(std::max(channels, 1)), 0.0f);
    return result;
}

// ---- channels ----

AudioResult RecordingAudioKit::Stop(const AudioKitChannel& channel)
{
    AudioResult result = Begin(NameOf(channel), "Stop", "");
    // From here on the name is refused, so a second Stop is recorded but answers
    // kAudioErrInvalidHandle.
    if (result == kAudioOK)
        Invalidate(NameOf(channel));
    return result;
}
AudioResult RecordingAudioKit::SetPaused(const AudioKitChannel& channel, bool paused)
{
    return SetterCall(*this, NameOf(channel), "SetPaused", paused);
}
AudioResult RecordingAudioKit::GetPaused(const AudioKitChannel& channel, bool* paused)
{
    return GetterCall(*this, NameOf(channel), "GetPaused", paused);
}
AudioResult RecordingAudioKit::IsPlaying(const AudioKitChannel& channel, bool* playing)
{
    AudioResult result = Begin(NameOf(channel), "IsPlaying", "");
    // Taken from the result and not from a stored value: a voice plays as long as its name is
    // valid, paused or not. A scripted error for IsPlaying also reads as false.
    if (playing != nullptr)
        *playing = result == kAudioOK;
    return result;
}
AudioResult RecordingAudioKit::SetVolume(const AudioKitChannel& channel, float volume)
{
    return SetterCall(*this, NameOf(channel), "SetVolume", volume);
}
AudioResult RecordingAudioKit::GetVolume(const AudioKitChannel& channel, float* volume)
{
    return GetterCall(*this, NameOf(channel), "GetVolume", volume);
}
AudioResult RecordingAudioKit::SetFrequency(const AudioKitChannel& channel, float frequency)
{
    return SetterCall(*this, NameOf(channel), "SetFrequency", frequency);
}
AudioResult RecordingAudioKit::GetFrequency(const AudioKitChannel& channel, float* frequency)
{
    // Begins as the sound's default rate that Play noted down.
    return GetterCall(*this, NameOf(channel), "GetFrequency", frequency);
}
AudioResult RecordingAudioKit::SetPan(const AudioKitChannel& channel, float pan)
{
    return SetterCall(*this, NameOf(channel), "SetPan", pan);
}
AudioResult RecordingAudioKit::GetPan(const AudioKitChannel& channel, float* pan)
{
    // Play gives no starting pan, so it reads 0 until set.
    return GetterCall(*this, NameOf(channel), "GetPan", pan);
}
AudioResult RecordingAudioKit::SetMute(const AudioKitChannel& channel, bool mute)
{
    return SetterCall(*this, NameOf(channel), "SetMute", mute);
}
AudioResult RecordingAudioKit::GetMute(const AudioKitChannel& channel, bool* mute)
{
    return GetterCall(*this, NameOf(channel), "GetMute", mute);
}
AudioResult RecordingAudioKit::SetPriority(const AudioKitChannel& channel, int priority)
{
    return SetterCall(*this, NameOf(channel), "SetPriority", priority);
}
AudioResult RecordingAudioKit::GetPriority(const AudioKitChannel& channel, int* priority)
{
    return GetterCall(*this, NameOf(channel), "GetPriority", priority);
}
// The unit's number is part of the key, so each unit has its own position. Nothing is converted:
// after setting one in PCM frames, the one in milliseconds is as before.
AudioResult RecordingAudioKit::SetPosition(const AudioKitChannel& channel, unsigned int position, AudioTimeUnit unit)
{
    AudioResult result = Begin(NameOf(channel), "SetPosition", Join(position, unsigned(unit)));
    if (result == kAudioOK)
        Store(NameOf(channel), ("Position" + std::to_string(unsigned(unit))).c_str(), {double(position)});
    return result;
}
AudioResult RecordingAudioKit::GetPosition(const AudioKitChannel& channel, unsigned int* position, AudioTimeUnit unit)
{
    AudioResult result = Begin(NameOf(channel), "GetPosition", Join(unsigned(unit)));
    // The position does not advance while the voice plays; it is the last one set, by the caller
    // or by a test.
    Put(Load(NameOf(channel), ("Position" + std::to_string(unsigned(unit))).c_str(), 1), 0, position);
    return result;
}
AudioResult RecordingAudioKit::SetDelay(const AudioKitChannel& channel, AudioDelayType type, std::uint64_t dspClock)
{
    AudioResult result = Begin(NameOf(channel), "SetDelay", Join(int(type), dspClock));
    // Each delay type has its own entry. The clock is stored as a double, which is exact up to
    // 2^53.
    if (result == kAudioOK)
        Store(NameOf(channel), ("Delay" + std::to_string(int(type))).c_str(), {double(dspClock)});
    return result;
}
AudioResult RecordingAudioKit::GetDelay(const AudioKitChannel& channel, AudioDelayType type, std::uint64_t* dspClock)
{
    AudioResult result = Begin(NameOf(channel), "GetDelay", Join(int(type)));
    Put(Load(NameOf(channel), ("Delay" + std::to_string(int(type))).c_str(), 1), 0, dspClock);
    return result;
}
AudioResult RecordingAudioKit::SetReverbProperties(const AudioKitChannel& channel,
                                                   const AudioReverbChannelProperties* properties)
{
    // The connection point appears under its recorded name, such as DSP#1, or as null.
    AudioResult result = Begin(NameOf(channel), "SetReverbProperties",
                               properties != nullptr ? Join(properties->Direct, properties->Room, properties->Flags) +
                                                           ", " + NameOf(properties->ConnectionPoint)
                                                     : "null");
    if (result == kAudioOK && properties != nullptr)
    {
        // The record is split in two: the numbers go to the value map and the connection point to
        // the pointer map. GetReverbProperties joins them again in the same order.
        Store(NameOf(channel), "ReverbProperties",
              {double(properties->Direct), double(properties->Room), double(properties->Flags)});
        StorePointer(NameOf(channel), "ReverbConnectionPoint", properties->ConnectionPoint);
    }
    return result;
}
AudioResult RecordingAudioKit::GetReverbProperties(const AudioKitChannel& channel,
                                                   AudioReverbChannelProperties* properties)
{
    AudioResult result = Begin(NameOf(channel), "GetReverbProperties", "");
    // Fills these four fields and leaves the rest of the caller's record as it was. Before the
    // first set they are zeros and null.
    if (properties != nullptr)
    {
        std::vector<double> values = Load(NameOf(channel), "ReverbProperties", 3);
        properties->Direct = int(values[0]);
        properties->Room = int(values[1]);
        properties->Flags = unsigned(values[2]);
        properties->ConnectionPoint =
            static_cast<AudioKitDSP*>(LoadPointer(NameOf(channel), "ReverbConnectionPoint"));
    }
    return result;
}
AudioResult RecordingAudioKit::SetChannelGroup(const AudioKitChannel& channel, AudioKitChannelGroup* group)
{
    AudioResult result = Begin(NameOf(channel), "SetChannelGroup", NameOf(group));
    // Null is stored like a group, so GetChannelGroup then answers null and not the master.
    if (result == kAudioOK)
        StorePointer(NameOf(channel), "ChannelGroup", group);
    return result;
}
AudioResult RecordingAudioKit::GetChannelGroup(const AudioKitChannel& channel, AudioKitChannelGroup** group)
{
    AudioResult result = Begin(NameOf(channel), "GetChannelGroup", "");
    if (group != nullptr)
        *group = static_cast<AudioKitChannelGroup*>(LoadPointer(NameOf(channel), "ChannelGroup"));
    return result;
}
AudioResult RecordingAudioKit::Set3DAttributes(const AudioKitChannel& channel, const AudioVector* position,
                                               const AudioVector* velocity)
{
    AudioResult result = Begin(NameOf(channel), "Set3DAttributes", DescribeVectors({position, velocity}));
    if (result == kAudioOK)
    {
        // Six slots, position then velocity. Loading them first lets a call with one null vector
        // change just the other.
        std::vector<double> values = Load(NameOf(channel), "3DAttributes", 6);
        values = VectorValues(position, values, 0);
        values = VectorValues(velocity, values, 3);
        Store(NameOf(channel), "3DAttributes", values);
    }
    return result;
}
AudioResult RecordingAudioKit::Get3DAttributes(const AudioKitChannel& channel, AudioVector* position,
                                               AudioVector* velocity)
{
    // Filled even for a stopped voice, whose last position stays in the map until its index is
    // played again.
    AudioResult result = Begin(NameOf(channel), "Get3DAttributes", "");
    std::vector<double> values = Load(NameOf(channel), "3DAttributes", 6);
    PutVector(values, 0, position);
    PutVector(values, 3, velocity);
    return result;
}
AudioResult RecordingAudioKit::Set3DMinMaxDistance(const AudioKitChannel& channel, float minDistance,
                                                   float maxDistance)
{
    return SetterCall(*this, NameOf(channel), "Set3DMinMaxDistance", minDistance, maxDistance);
}
AudioResult RecordingAudioKit::Get3DMinMaxDistance(const AudioKitChannel& channel, float* minDistance,
                                                   float* maxDistance)
{
    // Answers 1 and 10000, the distances Play gives a voice, until they are set.
    return GetterCall(*this, NameOf(channel), "Get3DMinMaxDistance", minDistance, maxDistance);
}
AudioResult RecordingAudioKit::Set3DConeSettings(const AudioKitChannel& channel, float insideAngle,
                                                 float outsideAngle, float outsideVolume)
{
    // The kit offers tests the three numbers through Values, under the channel's 3DConeSettings,
    // as inside angle, outside angle and outside volume.
    return SetterCall(*this, NameOf(channel), "Set3DConeSettings", insideAngle, outsideAngle, outsideVolume);
}
AudioResult RecordingAudioKit::Set3DConeOrientation(const AudioKitChannel& channel, const AudioVector* orientation)
{
    AudioResult result = Begin(NameOf(channel), "Set3DConeOrientation", Describe(orientation));
    if (result == kAudioOK)
        Store(NameOf(channel), "3DConeOrientation",
              VectorValues(orientation, Load(NameOf(channel), "3DConeOrientation", 3), 0));
    return result;
}
AudioResult RecordingAudioKit::Set3DSpread(const AudioKitChannel& channel, float degrees)
{
    return SetterCall(*this, NameOf(channel), "Set3DSpread", degrees);
}
AudioResult RecordingAudioKit::Get3DSpread(const AudioKitChannel& channel, float* degrees)
{
    return GetterCall(*this, NameOf(channel), "Get3DSpread", degrees);
}
AudioResult RecordingAudioKit::Set3DPanLevel(const AudioKitChannel& channel, float level)
{
    return SetterCall(*this, NameOf(channel), "Set3DPanLevel", level);
}
AudioResult RecordingAudioKit::Get3DPanLevel(const AudioKitChannel& channel, float* level)
{
    // Starts at 1, as the Doppler level does, whatever the mode of the sound.
    return GetterCall(*this, NameOf(channel), "Get3DPanLevel", level);
}
AudioResult RecordingAudioKit::Set3DDopplerLevel(const AudioKitChannel& channel, float level)
{
    return SetterCall(*this, NameOf(channel), "Set3DDopplerLevel", level);
}
AudioResult RecordingAudioKit::Get3DDopplerLevel(const AudioKitChannel& channel, float* level)
{
    return GetterCall(*this, NameOf(channel), "Get3DDopplerLevel", level);
}
AudioResult RecordingAudioKit::GetCurrentSound(const AudioKitChannel& channel, AudioKitSound** sound)
{
    AudioResult result = Begin(NameOf(channel), "GetCurrentSound", "");
    if (sound != nullptr)
        *sound = static_cast<AudioKitSound*>(LoadPointer(NameOf(channel), "CurrentSound"));
    return result;
}
AudioResult RecordingAudioKit::SetMode(const AudioKitChannel& channel, std::uint32_t mode)
{
    // Not passed to SetterCall, because that would write the mode as a decimal number; flags are
    // easier to tell apart in hex.
    AudioResult result = Begin(NameOf(channel), "SetMode", Hex(mode));
    if (result == kAudioOK)
        Store(NameOf(channel), "Mode", {double(mode)});
    return result;
}
AudioResult RecordingAudioKit::GetMode(const AudioKitChannel& channel, std::uint32_t* mode)
{
    // Until the channel's own SetMode this is the mode its sound had when Play ran; a later
    // SetMode on the sound does not reach it.
    return GetterCall(*this, NameOf(channel), "GetMode", mode);
}
AudioResult RecordingAudioKit::SetUserData(const AudioKitChannel& channel, void* userData)
{
    AudioResult result = Begin(NameOf(channel), "SetUserData", DescribePointer(userData));
    if (result == kAudioOK)
        StorePointer(NameOf(channel), "UserData", userData);
    return result;
}
AudioResult RecordingAudioKit::GetUserData(const AudioKitChannel& channel, void** userData)
{
    AudioResult result = Begin(NameOf(channel), "GetUserData", "");
    if (userData != nullptr)
        *userData = LoadPointer(NameOf(channel), "UserData");
    return result;
}
AudioResult RecordingAudioKit::AddDSP(const AudioKitChannel& channel, AudioKitDSP* dsp)
{
    // Only recorded: the effect is not linked to the voice and stopping the voice does not release
    // it.
    return Begin(NameOf(channel), "AddDSP", NameOf(dsp));
}
AudioResult RecordingAudioKit::GetWaveData(const AudioKitChannel& channel, float* values, int count,
                                           int channelOffset)
{
    AudioResult result = Begin(NameOf(channel), "GetWaveData", Join(count, channelOffset));
    // Looks under the channel's name first and then under Channel, so a test can give one waveform
    // to all voices or a special one to a single voice.
    std::vector<double> answer = Load(NameOf(channel), "WaveData", std::size_t(std::max(count, 0)));
    for (int i = 0; values != nullptr && i < count; ++i)
        values[i] = float(answer[std::size_t(i)]);
    return result;
}
AudioResult RecordingAudioKit::GetSpectrum(const AudioKitChannel& channel, float* values, int count,
                                           int channelOffset, int window)
{
    // The window is recorded so a test can check it, but it does not shape the numbers; they come
    // back as set under Spectrum.
    AudioResult result = Begin(NameOf(channel), "GetSpectrum", Join(count, channelOffset, window));
    std::vector<double> answer = Load(NameOf(channel), "Spectrum", std::size_t(std::max(count, 0)));
    for (int i = 0; values != nullptr && i < count; ++i)
        values[i] = float(answer[std::size_t(i)]);
    return result;
}
