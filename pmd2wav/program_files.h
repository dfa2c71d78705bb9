// The program's files: the song read (a .vgz unpacked), the rhythm sounds'
// folder, the output's default name and the files never written over.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "common/output_check.h"
#include "opn_chip.h"

namespace pmd2wav {

// Unpacks a gzip stream into `out`, up to VGM_MAX_FILE_SIZE bytes. False,
// with `error` saying why, for damaged or cut-short data and for a stream
// that unpacks to more.
bool gunzip(const std::vector<std::uint8_t>& packed, std::vector<std::uint8_t>& out, std::string& error);

// The sounds from `folder`: ym2608_adpcm_rom.bin, or else the six WAV
// files 2608_BD, _SD, _TOP, _HH, _TOM and _RIM (or _RYM) .WAV; names
// looked up as they are, then ignoring case. False, with `error` saying
// which file failed or what is missing.
bool load_rhythm_folder(const std::filesystem::path& folder, chips::rhythm_sounds& sounds, std::string& error);

// True when `path` is a regular file (links followed) that holds a song:
// a VGM or .vgz, a compiled PMD song named *.M, *.M2, *.M26 or *.M86, or a
// song of the RCP family. A FIFO or a device is not read.
bool holds_song(const std::filesystem::path& path);

// pmd2wav's rules for its outputs (common/output_check.h): never the
// input's own regular file, nor a file that holds_song: "holds a song; give
// another output name". A file whose start cannot be read holds none.
th02::output_rules output_rules();

}  // namespace pmd2wav
