// The program's files: the output's default name and the files it will not
// write over. Reading and writing themselves are common's
// (common/file_io.h, common/file_replace.h), and so are the words in which
// a failure of them is reported (common/io_text.h): the input is read whole
// up to RCP_MAX_FILE_SIZE, and the output replaced through a temporary
// file, so that a failure never leaves a partial file.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "common/file_io.h"
#include "common/file_replace.h"
#include "common/output_check.h"
#include "common/recomposer_song.h"

namespace rcp2smf {

// The input's path with its extension replaced by ".mid" (added when it
// has none).
std::filesystem::path default_output_path(const std::filesystem::path& input);

// An MCP song that begins with two zero bytes is known by its name alone.
using th02::has_mcp_extension;

// How the start of a file is read: as th02::read_file reads it.
using head_reader = bool (*)(const std::string& name, std::size_t max_size, std::vector<std::uint8_t>& bytes,
                             th02::io_error& error);

// Whether a file that is to be written over holds a song: `holds_song`
// when `path` is a regular file (links followed) that begins as a song of
// the RCP family does: RCP ("RCM-PC98V2.0(C)COME ON MUSIC"), RCP3.0 ("COME
// ON MUSIC RECOMPOSER RCP3.0") or, from 256 bytes on, MCP ("M1" or "MC",
// or two zero bytes in a file named *.MCP); an SMF, which begins "MThd",
// never does, and a FIFO or a device is not read. False, with `error`,
// when it is a regular file whose start cannot be read, so that whether it
// holds a song cannot be told.
bool check_existing_output(const std::filesystem::path& path, bool& holds_song, th02::io_error& error,
                           head_reader read = th02::read_file);

// rcp2smf's rules for its output (common/output_check.h): never the input's
// own file, whatever it is, nor a file that holds a song of the RCP family
// (check_existing_output): "is an RCP song; give another output name".
th02::output_rules output_rules();

}  // namespace rcp2smf
