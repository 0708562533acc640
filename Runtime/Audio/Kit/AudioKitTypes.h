#pragma once

#include <cstddef>
#include <cstdint>

// Numbers shared by the audio kit and its callers. Result codes, mode bits,
// sound types, sample formats, speaker modes, time units and DSP types are
// fixed values that stored data and the engine side rely on.

typedef int AudioResult;

enum AudioResultCode : int
{
    kAudioOK = 0,
    kAudioErrAlreadyLocked = 1,
    kAudioErrBadCommand = 2,
    kAudioErrChannelAlloc = 4,
    kAudioErrChannelStolen = 5,
    kAudioErrDSPConnection = 9,
    kAudioErrDSPFormat = 10,
    kAudioErrDSPNotFound = 11,
    kAudioErrDSPRunning = 12,
    kAudioErrFileBad = 17,
    kAudioErrFileCouldNotSeek = 20,
    kAudioErrFileEOF = 22,
    kAudioErrFileNotFound = 23,
    kAudioErrFormat = 25,
    kAudioErrInitialization = 30,
    kAudioErrInitialized = 31,
    kAudioErrInternal = 32,
    kAudioErrInvalidFloat = 33,
    kAudioErrInvalidHandle = 36,
    kAudioErrInvalidParam = 37,
    kAudioErrInvalidPosition = 38,
    kAudioErrInvalidSpeaker = 39,
    kAudioErrMemory = 43,
    kAudioErrNeeds3D = 45,
    kAudioErrNeedsSoftware = 47,
    kAudioErrNotReady = 54,
    kAudioErrOutputAllocated = 55,
    kAudioErrOutputCreateBuffer = 56,
    kAudioErrOutputDriverCall = 57,
    kAudioErrOutputFormat = 59,
    kAudioErrOutputInit = 60,
    kAudioErrOutputNoDrivers = 63,
    kAudioErrRecord = 68,
    kAudioErrReverbInstance = 69,
    kAudioErrUninitialized = 75,
    kAudioErrUnsupported = 76,
    kAudioErrVersion = 78,
    kAudioErrLast = 95,
};

// The kit's text for a result; "Unknown error." for codes it does not know.
const char* AudioKitErrorString(AudioResult result);

// Mode bits of sounds and channels.
enum AudioModeBits : std::uint32_t
{
    kAudioModeDefault = 0x0,
    kAudioModeLoopOff = 0x1,
    kAudioModeLoopNormal = 0x2,
    kAudioModeLoopBidi = 0x4,
    kAudioMode2D = 0x8,
    kAudioMode3D = 0x10,
    kAudioModeHardware = 0x20,
    kAudioModeSoftware = 0x40,
    kAudioModeCreateStream = 0x80,
    kAudioModeCreateSample = 0x100,
    kAudioModeCreateCompressedSample = 0x200,
    kAudioModeOpenUser = 0x400,
    kAudioModeOpenMemory = 0x800,
    kAudioModeOpenRaw = 0x1000,
    kAudioModeOpenOnly = 0x2000,
    kAudioModeAccurateTime = 0x4000,
    kAudioModeMpegSearch = 0x8000,
    kAudioModeUnicode = 0x1000000,
    kAudioModeIgnoreTags = 0x2000000,
    kAudioMode3DCustomRolloff = 0x4000000,
    kAudioModeOpenMemoryPoint = 0x10000000,
};
constexpr std::uint32_t kAudioModeLoopMask = kAudioModeLoopOff | kAudioModeLoopNormal | kAudioModeLoopBidi;

enum AudioInitFlags : std::uint32_t
{
    kAudioInitNormal = 0x0,
    kAudioInitEnableProfile = 0x20,
};

enum AudioSoundType : int
{
    kAudioSoundTypeUnknown = 0,
    kAudioSoundTypeAIFF = 2,
    kAudioSoundTypeIT = 10,
    kAudioSoundTypeMOD = 12,
    kAudioSoundTypeMPEG = 13,
    kAudioSoundTypeOggVorbis = 14,
    kAudioSoundTypeRaw = 16,
    kAudioSoundTypeS3M = 17,
    kAudioSoundTypeUser = 19,
    kAudioSoundTypeWAV = 20,
    kAudioSoundTypeXM = 21,
    kAudioSoundTypeXMA = 22,
};

enum AudioSoundFormat : int
{
    kAudioFormatNone = 0,
    kAudioFormatPCM8 = 1,
    kAudioFormatPCM16 = 2,
    kAudioFormatPCM24 = 3,
    kAudioFormatPCM32 = 4,
    kAudioFormatPCMFloat = 5,
};
// Bytes per sample of a format; 0 for none or an unknown format.
int AudioFormatBytes(int format);

enum AudioSpeakerMode : int
{
    kAudioSpeakerModeRaw = 0,
    kAudioSpeakerModeMono = 1,
    kAudioSpeakerModeStereo = 2,
    kAudioSpeakerModeQuad = 3,
    kAudioSpeakerModeSurround = 4,
    kAudioSpeakerMode5Point1 = 5,
    kAudioSpeakerMode7Point1 = 6,
    // 5.1 folded into two channels with a matrix encoding; never lowered by the engine.
    kAudioSpeakerModeMatrix5Point1 = 7,
    kAudioSpeakerModeCount = 8,
};
// Output channel count of a speaker mode; 0 for an unknown mode.
int AudioSpeakerModeChannels(int speakerMode);

enum AudioTimeUnit : std::uint32_t
{
    kAudioTimeUnitMS = 1,
    kAudioTimeUnitPCM = 2,
    kAudioTimeUnitPCMBytes = 4,
    kAudioTimeUnitRawBytes = 8,
};

enum AudioDelayType : int
{
    kAudioDelayDSPClockStart = 1,
    kAudioDelayDSPClockEnd = 2,
};

enum AudioDSPType : int
{
    kAudioDSPTypeUnknown = 0,
    kAudioDSPTypeMixer = 1,
    kAudioDSPTypeOscillator = 2,
    kAudioDSPTypeLowPass = 3,
    kAudioDSPTypeHighPass = 5,
    kAudioDSPTypeEcho = 6,
    kAudioDSPTypeDistortion = 8,
    kAudioDSPTypeChorus = 12,
    kAudioDSPTypeSfxReverb = 17,
    kAudioDSPTypeCount = 18,
};

enum AudioFFTWindow : int
{
    kAudioFFTWindowRect = 0,
    kAudioFFTWindowTriangle = 1,
    kAudioFFTWindowHamming = 2,
    kAudioFFTWindowHanning = 3,
    kAudioFFTWindowBlackman = 4,
    kAudioFFTWindowBlackmanHarris = 5,
};

enum AudioSystemCallbackType : int
{
    kAudioSystemCallbackDeviceListChanged = 0,
};

// Capability bits of output and recording drivers.
enum AudioDriverCaps : std::uint32_t
{
    kAudioCapsHardware = 0x1,
    kAudioCapsOutputMultichannel = 0x4,
    kAudioCapsOutputFormatPCM8 = 0x8,
    kAudioCapsOutputFormatPCM16 = 0x10,
    kAudioCapsOutputFormatPCM24 = 0x20,
    kAudioCapsOutputFormatPCM32 = 0x40,
    kAudioCapsOutputFormatPCMFloat = 0x80,
};

enum AudioResampler : int
{
    kAudioResamplerNoInterp = 0,
    kAudioResamplerLinear = 1,
};

class AudioKitSound;
class AudioKitDSP;
class AudioKitChannelGroup;
class AudioKitSystem;
struct AudioKitDSPState;

// A playing voice (declared in AudioKit.h).
struct AudioKitChannel;

struct AudioVector
{
    float x, y, z;
};

// User file callbacks: open gets the name and returns a size and a handle.
typedef AudioResult (*AudioFileOpenCallback)(const char* name, int unicode, unsigned int* fileSize, void** handle,
                                             void** userData);
typedef AudioResult (*AudioFileCloseCallback)(void* handle, void* userData);
typedef AudioResult (*AudioFileReadCallback)(void* handle, void* buffer, unsigned int sizeBytes,
                                             unsigned int* bytesRead, void* userData);
typedef AudioResult (*AudioFileSeekCallback)(void* handle, unsigned int position, void* userData);
// PCM read: fill sizeBytes of the sound's format. Set position: the next read starts there.
typedef AudioResult (*AudioSoundPCMReadCallback)(AudioKitSound* sound, void* data, unsigned int sizeBytes);
typedef AudioResult (*AudioSoundPCMSetPosCallback)(AudioKitSound* sound, int subsound, unsigned int position,
                                                   AudioTimeUnit unit);
// Gain (0..1) for a channel at a distance, asked for every 3D channel of a sound with custom rolloff.
typedef float (*Audio3DRolloffCallback)(AudioKitChannel channel, float distance);
typedef AudioResult (*AudioSystemCallback)(AudioKitSystem* system, int type, void* data1, void* data2);
// DSP read: inBuffer holds length frames of inChannels; write length frames of outChannels.
typedef AudioResult (*AudioDSPReadCallback)(AudioKitDSPState* state, float* inBuffer, float* outBuffer,
                                            unsigned int length, int inChannels, int outChannels);

// Creation record of a sound. Zero it and set cbsize to its size; unset
// fields keep their defaults.
struct AudioCreateSoundExInfo
{
    int cbsize;
    unsigned int length;
    unsigned int fileoffset;
    int numchannels;
    int defaultfrequency;
    int format;
    unsigned int decodebuffersize;
    int initialsubsound;
    int numsubsounds;
    int* inclusionlist;
    int inclusionlistnum;
    AudioSoundPCMReadCallback pcmreadcallback;
    AudioSoundPCMSetPosCallback pcmsetposcallback;
    void* nonblockcallback;
    const char* dlsname;
    const char* encryptionkey;
    int maxpolyphony;
    void* userdata;
    int suggestedsoundtype;
    AudioFileOpenCallback useropen;
    AudioFileCloseCallback userclose;
    AudioFileReadCallback userread;
    AudioFileSeekCallback userseek;
    int speakermap;
    void* initialsoundgroup;
    unsigned int initialseekposition;
    int initialseekpostype;
    int ignoresetfilesystem;
    int cddaforceaspi;
    unsigned int audioqueuepolicy;
    unsigned int minmidigranularity;
    int nonblockthreadid;
};

// Description of a user DSP unit. Zero it; name, channels and read callback are read.
struct AudioDSPDescription
{
    char name[32];
    unsigned int version;
    int channels;
    void* create;
    void* release;
    void* reset;
    AudioDSPReadCallback read;
    void* setposition;
    int numparameters;
    void* paramdesc;
    void* setparameter;
    void* getparameter;
    void* config;
    int configwidth;
    int configheight;
    void* userdata;
};

// What a DSP read callback receives: the unit and its user data.
struct AudioKitDSPState
{
    AudioKitDSP* instance;
    void* plugindata;
    unsigned short speakermask;
};

// Environmental reverb properties: 20 fields of 4 bytes, in this order.
struct AudioReverbProperties
{
    int Instance;
    int Environment;
    float EnvDiffusion;
    int Room;
    int RoomHF;
    int RoomLF;
    float DecayTime;
    float DecayHFRatio;
    float DecayLFRatio;
    int Reflections;
    float ReflectionsDelay;
    int Reverb;
    float ReverbDelay;
    float ModulationTime;
    float ModulationDepth;
    float HFReference;
    float LFReference;
    float Diffusion;
    float Density;
    unsigned int Flags;
};
static_assert(sizeof(AudioReverbProperties) == 80, "the reverb record is 80 bytes");

// A channel's send into the reverb: levels in millibels.
struct AudioReverbChannelProperties
{
    int Direct;
    int Room;
    unsigned int Flags;
    AudioKitDSP* ConnectionPoint;
};
