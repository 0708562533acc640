// A native plugin for the plugin-lookup tests: one exported function that scripts call.
extern "C" __attribute__((visibility("default"))) int MorvoTestPluginAnswer()
{
    return 7;
}
