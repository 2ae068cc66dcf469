#pragma once
#include <string>

// The sample mode script ("sample"): it says "connected" on each game set-up and "spawned" once
// spawned, echoes every chat line, says "streamed in"/"streamed out" for players, starts the
// driving recording "drive" when put in a vehicle and says "playback done" at its end.
std::string SampleModeProgram();

// Writes <dir>/npcmodes/sample.amx and <dir>/npcmodes/recordings/drive.rec (frames 100 ms
// apart, frame i at x = i). False when a file cannot be written.
bool WriteSampleFolder(const std::string& dir, int driveFrames = 5);
