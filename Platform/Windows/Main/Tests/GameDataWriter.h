#pragma once

// Writes small game data folders with the engine's own classes and the test writer: the start-up
// data (player, quality, build and input settings; it is also the first level, here an empty
// scene) and Managed/ with the engine assembly built from our C# sources.
#include <string>
#include <vector>

// Registers the engine's classes in the test process once, so settings objects can be made and
// described.
void EnsureTestClassesRegistered();

struct GameDataOptions
{
    std::string productName = "Child Game";
    std::vector<std::string> levels = {"Scenes/Main.scene"};
    bool usePlayerLog = true;
    bool defaultIsFullScreen = true;
    // The window size the player starts with when no preferences store holds one; 0 keeps the
    // settings' own default.
    int defaultScreenWidth = 0;
    int defaultScreenHeight = 0;
    // The start-up configuration dialog: test games skip it unless a test asks for it.
    int displayResolutionDialog = 0;
};

// The bytes of a mainData with the managers of the options.
std::vector<unsigned char> BuildMainData(const GameDataOptions& options);
bool WriteBytes(const std::string& path, const std::vector<unsigned char>& bytes);
// Creates the data folder with mainData and Managed/MorvoEngine.dll.
bool WriteGameDataFolder(const std::string& dataFolder, const GameDataOptions& options);
