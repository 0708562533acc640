/*
 * Prepares the log's path ahead of time and, on a crash, copies that log into the report folder.
 * SetPlayerCrashDataFolder has to run first; with no stored path the callback just prints its
 * line.
 */
#include "Platform/Windows/PlayerCrash.h"

#include "Platform/Linux/SystemCrashServices.h"
#include "Platform/Windows/CrashText.h"
#include "Platform/Windows/InternalCrash.h"

namespace
{
char g_DataFolderLog[4096];
} // namespace

void SetPlayerCrashDataFolder(const char* dataFolder)
{
    CrashText path(g_DataFolderLog, sizeof(g_DataFolderLog));
    if (dataFolder != nullptr && dataFolder[0] != '\0')
        path.Text(dataFolder).Text("/output_log.txt");
}

void OnPlayerCrash(const char* crashFolder)
{
    WriteCrashText("**** Crash! ****\n");
    if (g_DataFolderLog[0] == '\0' || crashFolder == nullptr)
        return;
    CrashTextBuffer<4096> target;
    target.Text(crashFolder);
    // Testing the length first keeps the index from dropping below zero.
    if (target.Length() == 0 || target.CStr()[target.Length() - 1] != '/')
        target.Char('/');
    target.Text("output_log.txt");
    SystemSafeCopyFile(g_DataFolderLog, target.CStr());
}
