#pragma once

struct CoroutineDownloadHooks;

// Coroutines that yield a MorvoEngine.WWW wait for its request: the request behind the managed
// object, and a wait (WWW::CallWhenDone) that continues the coroutine once the request is done. The
// player installs these with SetCoroutineDownloadHooks.
const CoroutineDownloadHooks& WWWCoroutineDownloadHooks();
