#include "walk.h"

#include <algorithm>

#include "common/file_position.h"
#include "directory_record.h"
#include "messages.h"

namespace varnox {

bool is_music_file(std::string_view name) {
  const std::size_t dot = name.find('.');
  if (dot == std::string_view::npos) return false;
  const std::string_view extension = name.substr(dot + 1);
  return std::find(music_extensions.begin(), music_extensions.end(), extension) != music_extensions.end();
}

namespace {

// Measures the archive's size; the stream stands at position 0 afterwards
// with its indicators cleared.
bool measure_archive(std::FILE* archive, std::uint64_t& size, failure& error) {
  th02::io_error io;
  if (!th02::seek_to_end(archive, io) || !th02::tell_position(archive, size, io) ||
      !th02::seek_to(archive, 0, io)) {
    error = operation_failed(io);
    return false;
  }
  std::clearerr(archive);
  return true;
}

// Handles one record; `failed` comes with `error` set. `position` is the
// record's place in the archive and moves on past it.
enum class step { next, finished, failed };

step walk_record(std::FILE* archive, std::uint64_t archive_size, std::uint64_t& position,
                 directory_record& record, std::FILE* out, failure& error, std::uint64_t memory_limit) {
  // A record that would end past the measured size is cut short, whatever
  // the stream still delivers (a device such as /dev/zero measures 0).
  if (archive_size - position < directory_record_size) {
    error = found(finding::entries_incomplete);
    return step::failed;
  }
  if (!read_directory_record(archive, record, error)) return step::failed;
  position += directory_record_size;
  if (record.kind == kind_closing) {
    print_finished(out);
    return step::finished;
  }
  if (!validate_directory_record(record, archive_size)) {
    error = found(finding::entry_broken);
    return step::failed;
  }
  unscramble_entry_name(record.name);
  if (!check_entry_name(record.name)) {
    error = found(finding::name_broken);
    return step::failed;
  }
  if (!is_music_file(entry_name_text(record.name))) return step::next;

  // The progress line comes before anything the extraction can fail with.
  print_progress(out, entry_name_text(record.name));
  if (!extract_entry(archive, record, error, memory_limit)) return step::failed;
  th02::io_error io;
  if (!th02::seek_to(archive, position, io)) {
    error = operation_failed(io);
    return step::failed;
  }
  return step::next;
}

}  // namespace

int run_walk(std::FILE* archive, std::FILE* out, std::FILE* err, std::uint64_t memory_limit) {
  failure error;
  std::uint64_t archive_size = 0;
  step result = measure_archive(archive, archive_size, error) ? step::next : step::failed;
  std::uint64_t position = 0;
  directory_record record;
  while (result == step::next) {
    result = walk_record(archive, archive_size, position, record, out, error, memory_limit);
  }
  if (result == step::failed) report_failure(out, err, error);
  return result == step::finished ? 0 : 1;
}

}  // namespace varnox
