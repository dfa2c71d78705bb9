#include "archive_memory.h"

#include <algorithm>
#include <cerrno>
#include <new>

#include "archive_io.h"
#include "common/memory.h"
#include "directory_record.h"
#include "walk.h"

namespace varnox {

namespace {

// The archive bytes with a position, which may stand past their end as a
// stream's may.
struct memory_archive {
  std::span<const std::uint8_t> bytes;
  std::uint64_t position = 0;
};

memory_archive& archive_of(void* context) { return *static_cast<memory_archive*>(context); }

bool measure_memory(void* context, std::uint64_t& size, failure&) {
  memory_archive& archive = archive_of(context);
  size = archive.bytes.size();
  archive.position = 0;
  return true;
}

bool seek_memory(void* context, std::uint64_t position, failure&) {
  archive_of(context).position = position;
  return true;
}

read_result read_memory(void* context, std::span<std::uint8_t> bytes, failure&) {
  memory_archive& archive = archive_of(context);
  const std::uint64_t size = archive.bytes.size();
  const std::uint64_t available = archive.position < size ? size - archive.position : 0;
  const std::size_t count = static_cast<std::size_t>(std::min<std::uint64_t>(available, bytes.size()));
  std::copy_n(archive.bytes.begin() + static_cast<std::ptrdiff_t>(archive.position), count, bytes.begin());
  archive.position += count;
  return count == bytes.size() ? read_result::complete : read_result::ended;
}

struct memory_files {
  const memory_walk_options& options;
  memory_walk& result;
  std::size_t total = 0;          // music entries the walk will come to
  std::uint64_t built_bytes = 0;  // held by the files built so far
};

memory_files& files_of(void* context) { return *static_cast<memory_files*>(context); }

void keep_text(void* context, std::string_view text) { files_of(context).result.out += text; }

void keep_failure(void* context, const failure& what) { files_of(context).result.err += failure_text(what); }

bool within_limits(void* context, const directory_record& record) {
  const memory_files& files = files_of(context);
  return record.extracted_size <= files.options.max_entry_size &&
         files.built_bytes <= files.options.max_total_size &&
         record.extracted_size <= files.options.max_total_size - files.built_bytes;
}

void report_progress(const memory_files& files) {
  if (files.options.progress == nullptr) return;
  files.options.progress(files.options.context, files.result.files.size(), files.total);
}

bool keep_file(void* context, const directory_record& record, std::span<const std::uint8_t> content,
               failure& error) {
  memory_files& files = files_of(context);
  music_file file;
  file.name = entry_name_text(record.name);
  if (!th02::resize_bytes(file.bytes, record.extracted_size)) {
    error = operation_failed("malloc", ENOMEM);
    return false;
  }
  std::copy(content.begin(), content.end(), file.bytes.begin());
  files.built_bytes += record.extracted_size;
  files.result.files.push_back(std::move(file));
  report_progress(files);
  return true;
}

std::string unbuilt_note(const memory_files& files, std::uint32_t size) {
  const std::string stated = std::to_string(size) + " bytes: too large to extract here ";
  if (size > files.options.max_entry_size) {
    return stated + "(the limit is " + std::to_string(files.options.max_entry_size) + ")";
  }
  return stated + "(the files before it hold " + std::to_string(files.built_bytes) + " bytes; the limit for all is " +
         std::to_string(files.options.max_total_size) + ")";
}

void list_file(void* context, const directory_record& record) {
  memory_files& files = files_of(context);
  music_file file;
  file.name = entry_name_text(record.name);
  file.built = false;
  file.note = unbuilt_note(files, record.extracted_size);
  files.result.files.push_back(std::move(file));
  report_progress(files);
}

}  // namespace

std::size_t count_music_entries(std::span<const std::uint8_t> archive) {
  std::size_t count = 0;
  directory_walk walk{.archive_size = archive.size()};
  for (std::size_t position = 0; archive.size() - position >= DIRECTORY_RECORD_SIZE;
       position += DIRECTORY_RECORD_SIZE) {
    directory_record record =
        decode_directory_record(archive.subspan(position).first<DIRECTORY_RECORD_SIZE>());
    const record_class taken = classify_directory_record(record, walk);
    if (taken == record_class::music) ++count;
    if (taken != record_class::music && taken != record_class::not_music) break;
  }
  return count;
}

void walk_archive_in_memory(std::span<const std::uint8_t> archive, const memory_walk_options& options,
                            memory_walk& result) {
  result = {};
  memory_archive source_state{.bytes = archive};
  memory_files files{.options = options, .result = result, .total = count_music_entries(archive)};
  const archive_source source{
      .context = &source_state, .measure = measure_memory, .seek = seek_memory, .read = read_memory};
  const walk_sink sink{.context = &files,
                       .print = keep_text,
                       .report = keep_failure,
                       .builds = within_limits,
                       .write = keep_file,
                       .list = list_file};
  try {
    result.status = walk_archive(source, sink, options.memory_limit);
  } catch (const std::bad_alloc&) {
    // Only the names and the console text are left to allocate here.
    result.err += failure_text(operation_failed("malloc", ENOMEM));
    result.status = 1;
  }
}

}  // namespace varnox
