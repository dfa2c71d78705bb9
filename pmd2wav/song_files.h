// What a file is, told from its first bytes and its name, so that a song
// named where the WAV belongs is never written over.
#pragma once

#include <cstdint>
#include <filesystem>
#include <span>
#include <string_view>

namespace pmd2wav {

// A VGM ("Vgm ") or a gzipped one (.vgz: the gzip magic 1F 8B).
bool looks_like_vgm(std::span<const std::uint8_t> head);

// A gzip stream (1F 8B).
bool looks_like_gzip(std::span<const std::uint8_t> head);

// The extensions of the compiled PMD songs' names, in capitals.
inline constexpr std::string_view PMD_EXTENSIONS[] = {".M", ".M2", ".M26", ".M86"};

// A name ending in one of PMD_EXTENSIONS, in any case.
bool has_pmd_extension(const std::filesystem::path& path);

// The input's path with its extension replaced by ".wav" (added when it
// has none): the output when none is named.
std::filesystem::path default_output_path(const std::filesystem::path& input);

}  // namespace pmd2wav
