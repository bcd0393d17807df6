// Audio sample packs: higher-quality recordings that replace single sampled
// sounds of the game while high-definition audio mixes with linear or cubic
// interpolation.
//
// A pack is a folder of WAV files with a manifest.txt naming, per line, the
// guest address of the game's sample, its length in bytes and the WAV file
// ("<hex address> <length> <file>", "#" lines are comments). Packs live in
// mods/packages/vask.pc/<any folder>/samples/<pack>/ beside the program and
// are loaded at every game start by the mixer's configuration; the resampler
// asks for a replacement per voice. With VASK_PC_SAMPLE_DUMP naming a folder,
// every game sample the resampler meets is written there once as a WAV with
// a line of samples.txt, the starting point of a new pack.
//
// Everything runs on the thread that runs guest code; the tables change only
// at game start, never while the mixer runs.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace vask {

// How the resampler names a game sample.
struct SampleSpan {
  uint32_t start = 0;  // first sample byte
  uint32_t end = 0;    // one past the last
  uint8_t loopMode = 0;
  uint32_t loopLength = 0;
};

// One loaded replacement: one channel in the game's sample scale (a game
// byte b is b - 128), and replacement samples per game sample byte.
struct SampleReplacement {
  std::vector<float> samples;
  double rate = 0.0;
};

// One usable manifest line.
struct SamplePackLine {
  uint32_t address = 0;
  uint32_t length = 0;
  std::string file;
};

// Reads a manifest line: false for a blank or "#" line, a line whose three
// items cannot be read and a length of 0.
bool parseSamplePackLine(const std::string& line, SamplePackLine& parsed);

// Clears the tables and loads every pack beside the running program.
void samplePacksLoad();
// The same below `programFolder` (empty: the current directory).
void samplePacksLoadBeside(const std::filesystem::path& programFolder);
// Empties the tables.
void samplePacksClear();
// The replacement of the span's sample when one was loaded for its start
// with exactly its length; null otherwise. Valid until the next load or
// clear.
const SampleReplacement* samplePackFind(const SampleSpan& span);

// Dumps the span's sample once per process when VASK_PC_SAMPLE_DUMP names
// a folder; `read` gives one byte of guest memory.
void samplePackNote(const SampleSpan& span, uint8_t (*read)(uint32_t address));
// Makes the loader look beside `programFolder` instead of the running
// program (null: the program again). For tests.
void setSamplePackProgramFolderForTesting(const std::filesystem::path* programFolder);
// Forgets the dump folder and the samples already dumped, so that the next
// note reads the variable again. For tests.
void resetSampleDumpForTesting();

}  // namespace vask
