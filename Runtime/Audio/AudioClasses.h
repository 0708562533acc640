#pragma once

// The engine side of audio as the start-up wiring sees it.
class AudioClip;
class AudioManager;
class MovieTexture;
class WWW;
struct WebStreamSource;

namespace Audio
{
// Sizes and factories of the audio classes; set before the classes register.
void SupplyClassImplementations();
// Installs the audio module: its interface at module registration, and the player loop's audio
// cells (fixed update, update, pause, shut-down), which go through that interface.
void InstallModule();
// The audio manager of a generated game's start-up data (mainData), with the project defaults; the
// writers of game data share it. The caller deletes it (DeleteObject) after writing. Needs the
// audio classes supplied and registered.
AudioManager* ProduceGameDataAudioManager();

// The module interface's download operations: a clip fed by the download (type 0: from the URL's
// extension) or null, leaving no clip, when it cannot be; an Ogg Vorbis clip over a copy of the
// downloaded bytes, named after the URL's last part; whether an extension's type can be played
// from a download.
AudioClip* CreateAudioClipFromDownload(WebStreamSource* download, bool threeD, bool stream, int type);
AudioClip* CreateAudioClipFromOggDownload(WebStreamSource* download);
bool IsUsableAudioExtension(const char* extension);
// A new movie texture that plays the download as it arrives (null for no download).
MovieTexture* CreateMovieTextureFromDownload(WebStreamSource* download);

// Downloads are web requests: the clips read a request's bytes received so far through the audio
// download cell, which InstallModule fills with this. A request as the download operations take it,
// and the clip it feeds: made on the first ask (null when its type cannot be played), the same clip
// on later asks while it lives (main thread).
void InstallWWWDownloadCell();
WebStreamSource* DownloadOfRequest(WWW& request);
AudioClip* AudioClipOfRequest(WWW& request, bool threeD, bool stream, int type);
// The same for a download as the module interface hands it over (the script class WWW's clips).
AudioClip* AudioClipOfDownload(WebStreamSource* download, bool threeD, bool stream, int type);
} // namespace Audio
