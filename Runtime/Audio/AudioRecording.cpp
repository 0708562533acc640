// The audio manager's recording: device names made unique, and clips the kit records into.
#include "Runtime/Audio/AudioClip.h"
#include "Runtime/Audio/AudioManager.h"
#include "Runtime/Foundation/Log/LogAssert.h"
#include "Runtime/Foundation/Utilities/StringUtilities.h"
#include "Runtime/Objects/ClassRegistry.h"
#include "Runtime/Player/UserAuthorization.h"

#include <cstring>
#include <limits>

namespace
{
void LogRecordFailure(const char* text, AudioResult result)
{
    // Gives, for example, "Starting Microphone failed. result=" followed by the number and the
    // kit's text for it.
    ErrorString(FormatString("%s. result=%d (%s)", text, int(result), AudioKitErrorString(result)));
}

// A kit sample format with its size in bytes per sample. The two travel together so that the
// buffer size and the format given to the kit agree.
struct RecordFormat
{
    int format;
    int bytes;
};

// The first sample format the device offers, 16-bit first; 16-bit when it names none.
RecordFormat ChooseRecordFormat(std::uint32_t caps)
{
    if ((caps & kAudioCapsOutputFormatPCM16) != 0)
        return {kAudioFormatPCM16, 2};
    // The order of the tests decides, not the sample width: a device offering 8-bit and 24-bit but
    // not 16-bit records in 8-bit.
    if ((caps & kAudioCapsOutputFormatPCM8) != 0)
        return {kAudioFormatPCM8, 1};
    if ((caps & kAudioCapsOutputFormatPCM24) != 0)
        return {kAudioFormatPCM24, 3};
    if ((caps & kAudioCapsOutputFormatPCM32) != 0)
        return {kAudioFormatPCM32, 4};
    if ((caps & kAudioCapsOutputFormatPCMFloat) != 0)
        return {kAudioFormatPCMFloat, 4};
    return {kAudioFormatPCM16, 2};
}
} // namespace

// Rebuilds the map from unique name to driver index and returns the names in driver order. Without
// a kit system or microphone permission the map is left empty, so names from an earlier call no
// longer resolve.
std::vector<std::string> AudioManager::GetRecordDevices()
{
    m_RecordDevices.clear();
    std::vector<std::string> names;
    if (m_System == nullptr || !HasUserAuthorization(kUserAuthorizationMicrophone))
        return names;
    int count = 0;
    if (m_System->GetRecordNumDrivers(&count) != kAudioOK)
        return names;
    for (int i = 0; i < count; ++i)
    {
        // Zero filled, so the buffer is a valid string even where the kit writes nothing into it.
        char name[255] = {};
        m_System->GetRecordDriverInfo(i, name, int(sizeof(name)));
        std::string unique = name;
        // The map must be able to tell equal names apart: three devices called "Mic" become "Mic",
        // "Mic 1" and "Mic 2". The suffix is always added to the plain name, not to the previous
        // attempt.
        for (int suffix = 1; m_RecordDevices.count(unique) != 0; ++suffix)
            unique = std::string(name) + " " + std::to_string(suffix);
        m_RecordDevices[unique] = i;
        names.push_back(unique);
    }
    return names;
}

int AudioManager::GetRecordDeviceID(const std::string& name)
{
    // Called for its effect on the map; the returned names are not needed. A filled map is used as
    // it stands, so a device plugged in later is found only after GetRecordDevices runs again.
    if (m_RecordDevices.empty())
        GetRecordDevices();
    const auto found = m_RecordDevices.find(name);
    // An unknown name falls back to driver 0, so the caller cannot tell it from the first device.
    return found != m_RecordDevices.end() ? found->second : 0;
}

// Checks the request, creates a sound of the full length, starts the device on it and wraps it in
// a clip. Each failure returns null after undoing the steps already taken.
AudioClip* AudioManager::StartRecording(int deviceID, bool loop, int lengthSeconds, int frequency)
{
    if (m_System == nullptr || !HasUserAuthorization(kUserAuthorizationMicrophone))
        return nullptr;
    if (lengthSeconds <= 0)
    {
        ErrorString("Length of the recording must be greater than zero (0)");
        return nullptr;
    }
    if (frequency <= 0)
    {
        ErrorString("Frequency must be greater than zero (0)");
        return nullptr;
    }
    std::uint32_t caps = 0;
    AudioResult result = m_System->GetRecordDriverCaps(deviceID, &caps, nullptr, nullptr);
    if (result != kAudioOK)
    {
        LogRecordFailure("Failed to get record driver caps", result);
        return nullptr;
    }
    // The format fixes the bytes per sample: 16-bit for 10 seconds at 44100 Hz needs 2 * 10 *
    // 44100 = 882000 bytes. The largest possible product, 4 bytes times two maximal ints, still
    // fits in 64 bits.
    const RecordFormat format = ChooseRecordFormat(caps);
    // The size is worked out wide: a length and frequency whose product leaves the kit's 32-bit
    // length would otherwise wrap to a shorter clip than asked for. The kit refuses sizes it cannot
    // hold (and allocates without aborting).
    const std::uint64_t bytes = std::uint64_t(format.bytes) * std::uint64_t(lengthSeconds) * std::uint64_t(frequency);
    AudioKitSound* sound = nullptr;
    // For example, 4-byte samples at 48000 Hz for 30000 seconds need 5760000000 bytes, above the
    // limit of 4294967295.
    if (bytes > std::numeric_limits<std::uint32_t>::max())
        result = kAudioErrInvalidParam;
    else
    {
        AudioCreateSoundExInfo info;
        // Cleared first, so that the fields not set below reach the kit as zero.
        std::memset(&info, 0, sizeof(info));
        info.cbsize = int(sizeof(info));
        // One channel, which is why the byte count above has no channel factor.
        info.numchannels = 1;
        info.defaultfrequency = frequency;
        info.format = format.format;
        info.length = unsigned(bytes);
        result = m_System->CreateSound(nullptr, kAudioModeOpenUser | kAudioModeSoftware | kAudioMode2D, &info, &sound);
    }
    if (result != kAudioOK || sound == nullptr)
    {
        // The kit can report success and still give no sound; the log then shows an invalid
        // parameter instead of OK.
        LogRecordFailure("Failed to create sound clip for recording", result != kAudioOK ? result : kAudioErrInvalidParam);
        return nullptr;
    }
    result = m_System->RecordStart(deviceID, sound, loop);
    if (result != kAudioOK)
    {
        // No clip takes the sound: it goes with the failure.
        sound->Release();
        LogRecordFailure("Starting Microphone failed", result);
        return nullptr;
    }
    auto* clip = static_cast<AudioClip*>(ProduceObject(ClassID::AudioClip, 0, kMemBaseObject, kCreateObjectDefault));
    if (clip == nullptr)
    {
        // The device is already recording into the sound, so it has to stop before the sound is
        // released.
        m_System->RecordStop(deviceID);
        sound->Release();
        return nullptr;
    }
    // From here the sound belongs to the clip, so this function no longer releases it.
    clip->InitWithSound(sound);
    clip->SetName("Microphone");
    return clip;
}

void AudioManager::StopRecording(int deviceID)
{
    if (m_System != nullptr)
        m_System->RecordStop(deviceID);
}

bool AudioManager::IsRecording(int deviceID)
{
    bool recording = false;
    if (m_System != nullptr && m_System->IsRecording(deviceID, &recording) != kAudioOK)
        return false;
    return recording;
}

// Returns 0 without a system or on a kit error, which looks the same as a recording that has just
// started.
std::uint32_t AudioManager::GetRecordPosition(int deviceID)
{
    unsigned position = 0;
    if (m_System != nullptr && m_System->GetRecordPosition(deviceID, &position) != kAudioOK)
        return 0;
    return position;
}

void AudioManager::GetRecordDeviceCaps(int deviceID, int* minFrequency, int* maxFrequency)
{
    int minimum = 0, maximum = 0;
    if (m_System != nullptr)
    {
        std::uint32_t caps = 0;
        const AudioResult result = m_System->GetRecordDriverCaps(deviceID, &caps, &minimum, &maximum);
        if (result != kAudioOK)
        {
            LogRecordFailure("Failed to get record driver caps", result);
            // Both are cleared again because the failed call may have written one of them. A range
            // of 0 to 0 thus also stands for a failed query or a missing system.
            minimum = maximum = 0;
        }
    }
    if (minFrequency != nullptr)
        *minFrequency = minimum;
    if (maxFrequency != nullptr)
        *maxFrequency = maximum;
}
