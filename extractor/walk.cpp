#include "walk.h"

#include <algorithm>
#include <cerrno>
#include <optional>

#include "directory_record.h"
#include "file_position.h"
#include "report.h"

namespace varnox {

void print_usage(std::FILE* out) { std::fputs("VARNO for TH02.\n\nUsage: VARNOX FILE\n", out); }

bool is_music_file(std::string_view name) {
  const std::size_t dot = name.find('.');
  if (dot == std::string_view::npos) return false;
  const std::string_view extension = name.substr(dot + 1);
  return std::find(music_extensions.begin(), music_extensions.end(), extension) != music_extensions.end();
}

namespace {

// The archive's size; the stream stands at position 0 afterwards with its
// indicators cleared.
std::optional<std::uint64_t> measure_archive(std::FILE* archive, std::FILE* out, std::FILE* err) {
  if (!seek_to_end(archive)) {
    report_error(out, err, "fseek", errno);
    return std::nullopt;
  }
  const std::optional<std::uint64_t> size = tell_position(archive);
  if (!size) {
    report_error(out, err, "ftell", errno);
    return std::nullopt;
  }
  if (!seek_to(archive, 0)) {
    report_error(out, err, "fseek", errno);
    return std::nullopt;
  }
  std::clearerr(archive);
  return size;
}

// Handles one record; `failed` comes after its message has been written.
enum class step { next, finished, failed };

step walk_record(std::FILE* archive, std::uint64_t archive_size, directory_record& record,
                 std::FILE* out, std::FILE* err, std::uint64_t memory_limit) {
  if (!read_directory_record(archive, record)) {
    const int error = errno;
    if (std::feof(archive)) {
      report_message(out, err, "VARNO: File entries seem incomplete.");
    } else {
      report_error(out, err, "fread", error);
    }
    return step::failed;
  }
  if (record.kind == kind_closing) {
    std::fputs("Finished extracting files.\n", out);
    return step::finished;
  }
  if (!validate_directory_record(record, archive_size)) {
    report_message(out, err, "VARNO: File entry seems broken.");
    return step::failed;
  }
  unscramble_entry_name(record.name);
  if (!check_entry_name(record.name)) {
    report_message(out, err, "VARNO: File name seems broken.");
    return step::failed;
  }
  if (!is_music_file(entry_name_text(record.name))) return step::next;

  const std::optional<std::uint64_t> directory_position = tell_position(archive);
  if (!directory_position) {
    report_error(out, err, "ftell", errno);
    return step::failed;
  }
  if (!extract_entry(archive, record, out, err, memory_limit)) return step::failed;
  if (!seek_to(archive, *directory_position)) {
    report_error(out, err, "fseek", errno);
    return step::failed;
  }
  return step::next;
}

}  // namespace

int run_walk(std::FILE* archive, std::FILE* out, std::FILE* err, std::uint64_t memory_limit) {
  const std::optional<std::uint64_t> archive_size = measure_archive(archive, out, err);
  if (!archive_size) return 1;
  directory_record record;
  step result = step::next;
  while (result == step::next) {
    result = walk_record(archive, *archive_size, record, out, err, memory_limit);
  }
  std::fflush(out);
  return result == step::finished ? 0 : 1;
}

}  // namespace varnox
