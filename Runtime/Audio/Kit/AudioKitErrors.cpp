/*
 * Maps the kit's result codes to fixed English sentences through a single switch that keeps no
 * state.
 */
#include "Runtime/Audio/Kit/AudioKitTypes.h"

// Returns string literals, which live as long as the program, so callers may keep the pointer but
// must not free or modify it. Nothing is allocated, so the text for running out of memory can
// still be produced.
const char* AudioKitErrorString(AudioResult result)
{
    switch (result)
    {
    case kAudioOK: return "Success.";
    case kAudioErrAlreadyLocked: return "The sound is already locked.";
    case kAudioErrBadCommand: return "This object does not support the operation.";
    case kAudioErrChannelAlloc: return "No voice is free to play the sound.";
    case kAudioErrChannelStolen: return "The voice was taken to play another sound.";
    case kAudioErrDSPConnection: return "The connection would make a cycle in the mixing graph.";
    case kAudioErrDSPFormat: return "The unit's channel layout does not fit where it was connected.";
    case kAudioErrDSPNotFound: return "The unit is not connected there.";
    case kAudioErrDSPRunning: return "The mixing graph is running; try again after the block.";
    // Four codes describe unreadable data and are easily mixed up: this one is for damage or an
    // unsupported variant, kAudioErrFileEOF for data that ends early, kAudioErrFormat for an
    // unknown sound format, and kAudioErrVersion for an unsupported format version.
    case kAudioErrFileBad: return "The file is damaged or in a variant that is not supported.";
    case kAudioErrFileCouldNotSeek: return "Seeking in the file failed.";
    case kAudioErrFileEOF: return "The data ended before the sound did.";
    case kAudioErrFileNotFound: return "The file was not found.";
    case kAudioErrFormat: return "The data is not in a sound format the kit reads.";
    // Set apart from its two neighbours in meaning: kAudioErrInitialized means a setting came too
    // late, kAudioErrUninitialized that the system was never started.
    case kAudioErrInitialization: return "The audio system is not set up for this call.";
    case kAudioErrInitialized: return "This setting cannot change after the audio system has started.";
    case kAudioErrInternal: return "Internal error in the audio kit.";
    case kAudioErrInvalidFloat: return "A value was not a finite number.";
    case kAudioErrInvalidHandle: return "The handle does not name a live object.";
    case kAudioErrInvalidParam: return "A parameter is out of range or missing.";
    case kAudioErrInvalidPosition: return "The position lies outside the sound.";
    case kAudioErrInvalidSpeaker: return "The speaker does not exist in the current speaker mode.";
    case kAudioErrMemory: return "Out of memory.";
    case kAudioErrNeeds3D: return "The call needs a 3D sound or voice.";
    case kAudioErrNeedsSoftware: return "The call needs the software mixer.";
    case kAudioErrNotReady: return "The data is not ready yet.";
    case kAudioErrOutputAllocated: return "The output device is in use.";
    case kAudioErrOutputCreateBuffer: return "The output buffer could not be created.";
    case kAudioErrOutputDriverCall: return "The output driver refused a call.";
    case kAudioErrOutputFormat: return "The output device does not take the mixer's format.";
    case kAudioErrOutputInit: return "The output device could not be opened.";
    case kAudioErrOutputNoDrivers: return "There is no output device.";
    case kAudioErrRecord: return "The recording device could not be started.";
    case kAudioErrReverbInstance: return "The reverb record names an instance that does not exist.";
    case kAudioErrUninitialized: return "The audio system has not been started.";
    case kAudioErrUnsupported: return "The operation is not supported.";
    case kAudioErrVersion: return "The file format version is not supported.";
    // Catches values outside the list, so the result is never null. A new code without its own
    // case ends up here too, so add its sentence along with it.
    default: return "Unknown error.";
    }
}
