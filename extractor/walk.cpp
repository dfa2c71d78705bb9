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

bool read_directory_record(const archive_source& archive, directory_record& record, failure& error) {
  std::array<std::uint8_t, DIRECTORY_RECORD_SIZE> bytes;
  switch (archive.read(archive.context, bytes, error)) {
    case read_result::complete: record = decode_directory_record(bytes); return true;
    case read_result::ended: error = found(finding::entries_incomplete); return false;
    case read_result::failed: return false;
  }
  return false;
}

record_class classify_directory_record(directory_record& record, directory_walk& walk) {
  if (record.kind == KIND_CLOSING) return record_class::closing;
  if (!validate_directory_record(record, walk.archive_size)) return record_class::broken;
  unscramble_entry_name(record.name);
  if (!check_entry_name(record.name)) return record_class::badly_named;
  if (!is_music_file(entry_name_text(record.name))) return record_class::not_music;
  const std::uint64_t bound = archive_output_bound(walk.archive_size);
  const std::uint64_t bytes = entry_output_bytes(record);
  if (walk.output_bytes > bound || bytes > bound - walk.output_bytes) return record_class::broken;
  walk.output_bytes += bytes;
  return record_class::music;
}

namespace {

// Handles one record; `failed` comes with `error` set. `position` is the
// record's place in the archive and moves on past it.
enum class step { next, finished, failed };

step walk_record(const archive_source& archive, const walk_sink& sink, directory_walk& walk,
                 std::uint64_t& position, directory_record& record, failure& error, std::uint64_t memory_limit) {
  // A record that would end past the measured size is cut short, whatever
  // the stream still delivers (a device such as /dev/zero measures 0).
  if (walk.archive_size - position < DIRECTORY_RECORD_SIZE) {
    error = found(finding::entries_incomplete);
    return step::failed;
  }
  if (!read_directory_record(archive, record, error)) return step::failed;
  position += DIRECTORY_RECORD_SIZE;
  switch (classify_directory_record(record, walk)) {
    case record_class::closing: sink.print(sink.context, FINISHED_TEXT); return step::finished;
    case record_class::broken: error = found(finding::entry_broken); return step::failed;
    case record_class::badly_named: error = found(finding::name_broken); return step::failed;
    case record_class::not_music: return step::next;
    case record_class::music: break;
  }

  // The progress line comes before anything the extraction can fail with.
  sink.print(sink.context, progress_text(entry_name_text(record.name)));
  if (!extract_entry(archive, sink, record, error, memory_limit)) return step::failed;
  return archive.seek(archive.context, position, error) ? step::next : step::failed;
}

}  // namespace

int walk_archive(const archive_source& archive, const walk_sink& sink, std::uint64_t memory_limit) {
  failure error;
  directory_walk walk;
  step result = archive.measure(archive.context, walk.archive_size, error) ? step::next : step::failed;
  std::uint64_t position = 0;
  directory_record record;
  while (result == step::next) {
    result = walk_record(archive, sink, walk, position, record, error, memory_limit);
  }
  if (result == step::failed) sink.report(sink.context, error);
  return result == step::finished ? 0 : 1;
}

int run_walk(std::FILE* archive, std::FILE* out, std::FILE* err, std::uint64_t memory_limit) {
  directory_files files{.archive = archive, .out = out, .err = err};
  return walk_archive(stream_source(archive), directory_sink(files), memory_limit);
}

}  // namespace varnox
