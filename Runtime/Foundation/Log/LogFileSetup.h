#pragma once

#include <string_view>

// What the player's start-up does to the standard streams and the log path before the log opens.

// Puts /dev/null under each of the standard input, output and error descriptors that is closed, so
// that files opened later never take their numbers. Call first thing in the process.
void OpenMissingStandardStreams();

// Deletes the log of a previous run at path: a regular file, or a link to one (the link goes).
// Anything else there (a device such as /dev/stdout, a named pipe, a folder) stays.
void DeletePreviousLogFile(std::string_view path);
