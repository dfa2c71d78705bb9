#include "stream_io.h"

#include <cerrno>
#include <string>

#include "common/file_identity.h"
#include "common/file_position.h"
#include "common/output_file.h"

namespace varnox {

namespace {

std::FILE* stream_of(void* context) { return static_cast<std::FILE*>(context); }

bool measure_stream(void* context, std::uint64_t& size, failure& error) {
  std::FILE* archive = stream_of(context);
  th02::io_error io;
  if (!th02::seek_to_end(archive, io) || !th02::tell_position(archive, size, io) ||
      !th02::seek_to(archive, 0, io)) {
    error = operation_failed(io);
    return false;
  }
  std::clearerr(archive);
  return true;
}

bool seek_stream(void* context, std::uint64_t position, failure& error) {
  th02::io_error io;
  if (!th02::seek_to(stream_of(context), position, io)) {
    error = operation_failed(io);
    return false;
  }
  return true;
}

read_result read_stream(void* context, std::span<std::uint8_t> bytes, failure& error) {
  std::FILE* archive = stream_of(context);
  if (std::fread(bytes.data(), 1, bytes.size(), archive) == bytes.size()) return read_result::complete;
  const int read_error = errno;
  if (std::feof(archive)) return read_result::ended;
  error = operation_failed("fread", read_error);
  return read_result::failed;
}

const directory_files& files_of(void* context) { return *static_cast<const directory_files*>(context); }

void print_text(void* context, std::string_view text) {
  std::fwrite(text.data(), 1, text.size(), files_of(context).out);
}

void report_text(void* context, const failure& what) {
  report_failure(files_of(context).out, files_of(context).err, what);
}

bool write_entry_file(void* context, const directory_record& record, std::span<const std::uint8_t> content,
                      failure& error) {
  th02::output_file file;
  th02::io_error io;
  if (!th02::open_output_in_place(std::string(entry_name_text(record.name)), file, io)) {
    error = operation_failed(io);
    return false;
  }
  th02::file_identity archive_identity;
  if (file.identified && th02::identify_stream(files_of(context).archive, archive_identity) &&
      archive_identity == file.identity) {
    error = found(finding::archive_overwritten);
    return false;
  }
  if (!file.regular) {
    error = found(finding::output_not_regular);
    return false;
  }
  // Only a file that holds bytes is emptied: ext4 takes a file cut to size
  // 0 for one being replaced and allocates its blocks at the close, which
  // costs a new file half again the time of its writing.
  const bool emptied = file.size == 0 || th02::set_output_size(file, 0, io);
  // The zero tail after a code that ends early costs no disk blocks where
  // the file system has holes, and no time.
  const bool tail = content.size() < record.extracted_size;
  if (!emptied || !th02::write_output(file, content, io) ||
      (tail && !th02::set_output_size(file, record.extracted_size, io)) || !th02::close_output(file, io)) {
    error = operation_failed(io);
    return false;
  }
  return true;
}

}  // namespace

archive_source stream_source(std::FILE* archive) {
  return {.context = archive, .measure = measure_stream, .seek = seek_stream, .read = read_stream};
}

walk_sink directory_sink(directory_files& files) {
  return {.context = &files,
          .print = print_text,
          .report = report_text,
          .write = write_entry_file};
}

}  // namespace varnox
