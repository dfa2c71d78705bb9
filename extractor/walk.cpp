#include "walk.h"

#include <algorithm>

#include "directory_record.h"
#include "messages.h"
#include "stream_io.h"

namespace varnox {

bool is_music_file(std::string_view name) {
  const std::size_t dot = name.find('.');
  if (dot == std::string_view::npos) return false;
  const std::string_view extension = name.substr(dot + 1);
  return std::find(music_extensions.begin(), music_extensions.end(), extension) != music_extensions.end();
}

namespace {

bool read_record(const archive_source& archive, directory_record& record, failure& error) {
  std::array<std::uint8_t, directory_record_size> bytes;
  switch (archive.read(archive.context, bytes, error)) {
    case read_result::complete: record = decode_directory_record(bytes); return true;
    case read_result::ended: error = found(finding::entries_incomplete); return false;
    case read_result::failed: return false;
  }
  return false;
}

// Handles one record; `failed` comes with `error` set. `position` is the
// record's place in the archive and moves on past it.
enum class step { next, finished, failed };

step walk_record(const archive_source& archive, const walk_sink& sink, std::uint64_t archive_size,
                 std::uint64_t& position, directory_record& record, failure& error, std::uint64_t memory_limit) {
  // A record that would end past the measured size is cut short, whatever
  // the stream still delivers (a device such as /dev/zero measures 0).
  if (archive_size - position < directory_record_size) {
    error = found(finding::entries_incomplete);
    return step::failed;
  }
  if (!read_record(archive, record, error)) return step::failed;
  position += directory_record_size;
  if (record.kind == kind_closing) {
    sink.print(sink.context, finished_text);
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
  sink.print(sink.context, progress_text(entry_name_text(record.name)));
  if (!extract_entry(archive, sink, record, error, memory_limit)) return step::failed;
  return archive.seek(archive.context, position, error) ? step::next : step::failed;
}

}  // namespace

int walk_archive(const archive_source& archive, const walk_sink& sink, std::uint64_t memory_limit) {
  failure error;
  std::uint64_t archive_size = 0;
  step result = archive.measure(archive.context, archive_size, error) ? step::next : step::failed;
  std::uint64_t position = 0;
  directory_record record;
  while (result == step::next) {
    result = walk_record(archive, sink, archive_size, position, record, error, memory_limit);
  }
  if (result == step::failed) sink.report(sink.context, error);
  return result == step::finished ? 0 : 1;
}

int run_walk(std::FILE* archive, std::FILE* out, std::FILE* err, std::uint64_t memory_limit) {
  directory_files files{.archive = archive, .out = out, .err = err};
  return walk_archive(stream_source(archive), directory_sink(files), memory_limit);
}

}  // namespace varnox
