// Running a built program as a user would, for the end-to-end suites.
//
// The program under test is the one built beside the suite, unless an
// environment variable (RCPCONV_EXE, VARNOX_EXE, RCP2SMF_EXE) or the CMake
// cache variables of cmake/E2E.cmake name another build of it. E2E_LAUNCHER,
// when set, is a command put in front of the program (for example "wine" for
// a Windows build); E2E_PLATFORM names the platform whose own differences the
// suites allow ("windows": CR LF line ends on the console, the platform's
// texts for system errors). Both default to the cache variables
// TH02_E2E_LAUNCHER and TH02_E2E_PLATFORM of the build.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace testsupport {

struct run_result {
  int status = -1;   // exit status, or 128 + signal number
  std::string out;   // everything written to standard output
  std::string err;   // everything written to standard error
};

// Runs `program` with `args` in `cwd`, standard input from /dev/null.
// `env` entries ("NAME=value") are added to the environment, replacing
// variables of the same name.
run_result run_program(const std::string& program,
                       const std::vector<std::string>& args,
                       const std::filesystem::path& cwd,
                       const std::vector<std::string>& env = {});

// Where run_program_redirected takes a program's standard input from and
// sends its standard output to: the file at each path (the output file
// created or emptied first), or, for an empty path, what run_program uses
// (/dev/null, and a pipe read into run_result.out).
struct redirection {
  std::filesystem::path input;
  std::filesystem::path output;
};

// Runs `program` as run_program does, with standard input and output
// redirected as `files` says.
run_result run_program_redirected(const std::string& program,
                                  const std::vector<std::string>& args,
                                  const std::filesystem::path& cwd,
                                  const redirection& files,
                                  const std::vector<std::string>& env = {});

// Runs `program` as run_program does, but never under E2E_LAUNCHER: for
// programs of this machine that the suites use as peers.
run_result run_host_program(const std::string& program,
                            const std::vector<std::string>& args,
                            const std::filesystem::path& cwd,
                            const std::vector<std::string>& env = {});

// Runs `program` as run_program does, but with standard output and standard
// error on a terminal (a pseudo-terminal, no line-end translation) instead of
// pipes, as a user at a console sees it. `out` holds what the terminal was
// sent, less the terminal's control sequences (ESC [ ... and ESC ] ... BEL,
// such as Wine's console uses to hide and show the cursor); `err` is empty.
run_result run_program_on_terminal(const std::string& program,
                                   const std::vector<std::string>& args,
                                   const std::filesystem::path& cwd,
                                   const std::vector<std::string>& env = {});

// The path of the program under test: the environment variable `name` when
// it is set, else `fallback` (the build's own program, compiled in as
// RCPCONV_DEFAULT_EXE and the like by th02_add_e2e).
std::string program_path(const char* name, const char* fallback);

// True when the suite runs against a Windows build (E2E_PLATFORM=windows).
bool windows_platform();

// Console text as the suite compares it: on Windows the console's CR LF line
// ends become LF; elsewhere the text is returned unchanged.
std::string console_text(std::string_view text);

// The text the C runtime of the program under test gives for a system error
// (std::strerror's text), for `error` named by this machine's errno constant
// (ENOENT, EACCES, ...). Against a Linux build that is this machine's own
// strerror text. Against a Windows build it is the Windows C runtime's text
// for the same error; the numbers differ between the two (ENAMETOOLONG is 36
// here and 38 there), the words mostly do not.
std::string system_error_text(int error);

// How this machine spells a file name or argument that the program under
// test sees as the byte text `ansi`. Against a Linux build these are the
// bytes themselves. A Windows program sees its arguments and file names in
// the ANSI code page, which the Wine run sets to 932 (Shift-JIS, a Japanese
// Windows), while Wine passes arguments and names on disk here as UTF-8: the
// spelling is then the UTF-8 form of the Shift-JIS text, and nullopt when
// `ansi` is no Shift-JIS text (such a name cannot exist on Windows).
std::optional<std::string> host_name(std::string_view ansi);

// A fresh, empty directory, removed with everything in it at destruction.
struct temp_dir {
  std::filesystem::path path;
  temp_dir();
  ~temp_dir();
  temp_dir(const temp_dir&) = delete;
  temp_dir& operator=(const temp_dir&) = delete;
};

std::string read_file(const std::filesystem::path& path);
void write_file(const std::filesystem::path& path, std::string_view bytes);
inline void write_file(const std::filesystem::path& path,
                       const std::vector<std::uint8_t>& bytes) {
  write_file(path, std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
}

// The names of the entries of `dir`, sorted.
std::vector<std::string> list_dir(const std::filesystem::path& dir);

}  // namespace testsupport
