#pragma once

#include <cstdint>
#include <vector>

#include "Runtime/Serialization/TestWriter/SerializedFileWriter.h"

class Object;

// The built-in game skin of the engine resource file: its textures (drawn here, small nine-slice
// frames), the script asset of the managed skin class and the skin itself, whose fields are the
// managed skin's styles in their declared order.
struct GameSkinObjects
{
    std::vector<Object*> objects;
    std::vector<std::int32_t> localIDs;
    Object* skin = nullptr;
};

// Empty when the writing runtime lacks the texture or script classes.
GameSkinObjects MakeGameSkinObjects();
// Replaces the skin's described data (its base fields and whatever an instance wrote) by the base
// fields followed by the skin's styles. References to the skin's textures are written with their
// local IDs.
void StoreGameSkinFields(TestSerializedFile& file, const GameSkinObjects& skin);
