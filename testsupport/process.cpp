/*
 * Runs programs as child processes and collects their exit status and output, and offers the file
 * and text helpers the suites compare results with. The pipe-based runners share run_launched,
 * which forks, drains both pipes and only then reaps the child; the terminal runner has its own
 * loop, because there the end of the output is no reliable sign of the end of the program.
 * Argument and environment arrays are built before the fork and handed to exec in the child.
 * Environment variables with build-time defaults choose the launcher and the platform. Failures of
 * the harness itself are reported to GoogleTest as test failures.
 */
#include "process.h"

#include <fcntl.h>
#include <iconv.h>
#include <poll.h>
#include <pty.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <sstream>
#include <utility>

#include <gtest/gtest.h>

// POSIX leaves it to the program to declare this variable.
extern char** environ;

namespace testsupport {
namespace {

#ifndef E2E_DEFAULT_LAUNCHER
#define E2E_DEFAULT_LAUNCHER ""
#endif
#ifndef E2E_DEFAULT_PLATFORM
#define E2E_DEFAULT_PLATFORM ""
#endif

// The environment variable `name` when it is set and not empty, else the
// build's default.
std::string setting(const char* name, const char* fallback) {
  // An empty value counts as unset, so it cannot switch off a compiled-in launcher. A single blank
  // can: it is not empty, and split_words makes no words of it.
  const char* value = std::getenv(name);
  if (value != nullptr && *value != '\0') return value;
  return fallback;
}

// Splits at white space only and knows no quoting, so a launcher path with a space in it becomes
// two words.
std::vector<std::string> split_words(const std::string& text) {
  std::vector<std::string> words;
  std::istringstream in(text);
  std::string word;
  while (in >> word) words.push_back(word);
  return words;
}

// An overridden entry is left out, not just followed by the new one: with two entries of one name,
// getenv commonly finds the first, which would be the old value.
std::vector<std::string> merged_environment(const std::vector<std::string>& extra) {
  std::vector<std::string> env;
  for (char** e = environ; *e != nullptr; ++e) {
    std::string entry(*e);
    // In an entry without '=' find gives npos, and substr then takes the whole entry as the name.
    std::string name = entry.substr(0, entry.find('='));
    bool replaced = std::any_of(extra.begin(), extra.end(), [&](const std::string& x) {
      return x.substr(0, x.find('=')) == name;
    });
    if (!replaced) env.push_back(entry);
  }
  env.insert(env.end(), extra.begin(), extra.end());
  return env;
}

// The pointers lead into `strings`, which must outlive them and stay unchanged until exec. The
// null pointer at the end is how exec finds the end of the array.
std::vector<char*> c_strings(std::vector<std::string>& strings) {
  std::vector<char*> out;
  for (auto& s : strings) out.push_back(s.data());
  out.push_back(nullptr);
  return out;
}

// Reads both pipes to their ends without letting either one fill up.
void drain(int out_fd, int err_fd, std::string& out, std::string& err) {
  // Reading one pipe to its end before the other could hang: a child blocked on a full error pipe
  // would never close its output.
  pollfd fds[2] = {{out_fd, POLLIN, 0}, {err_fd, POLLIN, 0}};
  std::string* sinks[2] = {&out, &err};
  int open_count = 2;
  char buf[65536];
  while (open_count > 0) {
    if (poll(fds, 2, -1) < 0) {
      if (errno == EINTR) continue;
      break;
    }
    for (int i = 0; i < 2; ++i) {
      // Any event leads to a read, not just POLLIN: a pipe whose writers are gone may report
      // POLLHUP alone, and only a read returning 0 marks its end.
      if (fds[i].fd < 0 || fds[i].revents == 0) continue;
      ssize_t n = read(fds[i].fd, buf, sizeof buf);
      if (n > 0) {
        sinks[i]->append(buf, static_cast<size_t>(n));
      } else if (n == 0 || errno != EINTR) {
        close(fds[i].fd);
        // poll skips negative descriptors, so the finished pipe drops out while the other keeps
        // its place and its sink.
        fds[i].fd = -1;
        --open_count;
      }
    }
  }
}

// `text` without its terminal control sequences: CSI (ESC [, parameters,
// one final byte 0x40..0x7E) and OSC (ESC ], up to BEL or ESC \\).
std::string without_control_sequences(const std::string& text) {
  std::string shown;
  size_t i = 0;
  while (i < text.size()) {
    if (text[i] != '\x1B' || i + 1 >= text.size()) {
      shown.push_back(text[i++]);
      continue;
    }
    if (text[i + 1] == '[') {
      i += 2;
      while (i < text.size() && !(text[i] >= 0x40 && text[i] <= 0x7E)) ++i;
      // Steps over the final byte: in ESC [ 2 J x the scan stops at J and copying resumes at x. A
      // sequence cut off by the end of the text is dropped, and the index just passes the end.
      ++i;
    } else if (text[i + 1] == ']') {
      i += 2;
      while (i < text.size() && text[i] != '\a' &&
             !(text[i] == '\x1B' && i + 1 < text.size() && text[i + 1] == '\\')) {
        ++i;
      }
      i += (i < text.size() && text[i] == '\a') ? 1 : 2;
    } else {
      i += 2;
    }
  }
  return shown;
}

// A death by signal is told as shells tell it: SIGSEGV, 11, gives 139. A program that exits with
// 139 by itself looks the same.
int exit_status(int wstatus) {
  if (WIFEXITED(wstatus)) return WEXITSTATUS(wstatus);
  if (WIFSIGNALED(wstatus)) return 128 + WTERMSIG(wstatus);
  return -1;
}

// The words of E2E_LAUNCHER, put in front of the program under test.
std::vector<std::string> launcher_words() {
  return split_words(setting("E2E_LAUNCHER", E2E_DEFAULT_LAUNCHER));
}

// The command line: the launcher's words, the program, its arguments.
std::vector<std::string> command_words(std::vector<std::string> launcher, const std::string& program,
                                       const std::vector<std::string>& args) {
  launcher.push_back(program);
  launcher.insert(launcher.end(), args.begin(), args.end());
  return launcher;
}

// Opens `path` as the child's descriptor `target`, or `fallback` when the
// path is empty; false when it cannot be opened.
bool redirect(int target, const std::filesystem::path& path, const char* fallback, int flags) {
  const std::string name = path.empty() ? std::string(fallback) : path.string();
  int fd = open(name.c_str(), flags, 0666);
  if (fd < 0) return false;
  // open may return the target itself when that number was free; closing it then would undo the
  // redirection.
  if (fd != target) {
    dup2(fd, target);
    close(fd);
  }
  return true;
}

// Runs `program` after the words of `launcher`, output on pipes unless
// `files` sends standard output elsewhere.
run_result run_launched(std::vector<std::string> launcher, const std::string& program,
                        const std::vector<std::string>& args, const std::filesystem::path& cwd,
                        const std::vector<std::string>& env, const redirection& files = {}) {
  run_result result;
  std::vector<std::string> argv_strings = command_words(std::move(launcher), program, args);
  std::vector<std::string> env_strings = merged_environment(env);
  std::vector<char*> argv = c_strings(argv_strings);
  std::vector<char*> envp = c_strings(env_strings);
  std::string dir = cwd.string();

  int out_pipe[2], err_pipe[2];
  if (pipe(out_pipe) != 0 || pipe(err_pipe) != 0) {
    ADD_FAILURE() << "pipe: " << std::strerror(errno);
    return result;
  }
  pid_t pid = fork();
  if (pid < 0) {
    ADD_FAILURE() << "fork: " << std::strerror(errno);
    return result;
  }
  if (pid == 0) {
    // Both redirections are opened before chdir, so their relative paths start from the caller's
    // directory, not from `cwd`.
    if (!redirect(0, files.input, "/dev/null", O_RDONLY)) _exit(126);
    if (files.output.empty()) {
      dup2(out_pipe[1], 1);
    } else if (!redirect(1, files.output, "", O_WRONLY | O_CREAT | O_TRUNC)) {
      _exit(126);
    }
    dup2(err_pipe[1], 2);
    close(out_pipe[0]);
    close(out_pipe[1]);
    close(err_pipe[0]);
    close(err_pipe[1]);
    if (chdir(dir.c_str()) != 0) _exit(126);
    // The search for a program name without a slash uses the PATH of this process, not one given
    // in `env`. A relative path with a slash is resolved from `cwd`, after the chdir above.
    execvpe(argv[0], argv.data(), envp.data());
    // Reached only when exec has failed. _exit skips the exit handlers and stdio buffers copied
    // from the parent, which exit would run and flush a second time.
    _exit(127);
  }
  // The parent has to give up its own write ends, or the reads in drain would never see the end of
  // the pipes.
  close(out_pipe[1]);
  close(err_pipe[1]);
  // Draining comes before waiting, since a child blocked on a full pipe never exits. It lasts
  // until the last holder of the write ends is gone, including processes the child leaves behind.
  drain(out_pipe[0], err_pipe[0], result.out, result.err);
  int wstatus = 0;
  while (waitpid(pid, &wstatus, 0) < 0 && errno == EINTR) {
  }
  result.status = exit_status(wstatus);
  return result;
}

}  // namespace

run_result run_program(const std::string& program, const std::vector<std::string>& args,
                       const std::filesystem::path& cwd, const std::vector<std::string>& env) {
  return run_launched(launcher_words(), program, args, cwd, env);
}

run_result run_program_redirected(const std::string& program, const std::vector<std::string>& args,
                                  const std::filesystem::path& cwd, const redirection& files,
                                  const std::vector<std::string>& env) {
  return run_launched(launcher_words(), program, args, cwd, env, files);
}

run_result run_host_program(const std::string& program, const std::vector<std::string>& args,
                            const std::filesystem::path& cwd, const std::vector<std::string>& env) {
  return run_launched({}, program, args, cwd, env);
}

run_result run_program_on_terminal(const std::string& program,
                                   const std::vector<std::string>& args,
                                   const std::filesystem::path& cwd,
                                   const std::vector<std::string>& env) {
  run_result result;
  std::vector<std::string> argv_strings = command_words(launcher_words(), program, args);
  std::vector<std::string> env_strings = merged_environment(env);
  std::vector<char*> argv = c_strings(argv_strings);
  std::vector<char*> envp = c_strings(env_strings);
  std::string dir = cwd.string();

  int terminal = -1;
  pid_t pid = forkpty(&terminal, nullptr, nullptr, nullptr);
  if (pid < 0) {
    ADD_FAILURE() << "forkpty: " << std::strerror(errno);
    return result;
  }
  if (pid == 0) {
    // The terminal passes bytes as they are written: no CR before LF.
    termios mode{};
    // Set in the child before exec, so that the mode holds from the program's first byte.
    if (tcgetattr(1, &mode) == 0) {
      mode.c_oflag &= ~static_cast<tcflag_t>(OPOST);
      tcsetattr(1, TCSANOW, &mode);
    }
    int null_fd = open("/dev/null", O_RDONLY);
    if (null_fd >= 0) dup2(null_fd, 0);
    if (chdir(dir.c_str()) != 0) _exit(126);
    execvpe(argv[0], argv.data(), envp.data());
    _exit(127);
  }
  // Reads until the program has ended and the terminal holds nothing more.
  // The terminal may stay open after that (a server the program started can
  // hold it), so the program's end, not the terminal's, ends the reading.
  std::string sent;
  char buf[65536];
  int wstatus = 0;
  bool ended = false;
  for (;;) {
    pollfd fd = {terminal, POLLIN, 0};
    // While the program runs, poll wakes every 50 ms to look for its end; afterwards it only asks
    // whether anything is left to read.
    int ready = poll(&fd, 1, ended ? 0 : 50);
    if (ready < 0 && errno == EINTR) continue;
    if (ready > 0) {
      ssize_t n = read(terminal, buf, sizeof buf);
      if (n > 0) {
        sent.append(buf, static_cast<size_t>(n));
        continue;
      }
      if (n < 0 && errno == EINTR) continue;
      ready = 0;  // EIO: every writer has closed the terminal
      // This wait blocks, because poll on a closed terminal returns at once and the loop would
      // spin until the program ended. A child already reaped is not waited for again.
      if (!ended && waitpid(pid, &wstatus, 0) == pid) ended = true;
    }
    if (ended) break;
    // The loop goes round once more after this, to fetch what the program wrote between the last
    // poll and its end.
    if (waitpid(pid, &wstatus, WNOHANG) == pid) ended = true;
  }
  close(terminal);
  result.status = exit_status(wstatus);
  result.out = without_control_sequences(sent);
  return result;
}

std::string program_path(const char* name, const char* fallback) {
  return setting(name, fallback);
}

bool windows_platform() {
  return setting("E2E_PLATFORM", E2E_DEFAULT_PLATFORM) == "windows";
}

std::string console_text(std::string_view text) {
  std::string out(text);
  if (!windows_platform()) return out;
  std::string unix_text;
  for (size_t i = 0; i < out.size(); ++i) {
    // Only a CR directly before an LF is dropped: "a\r\nb\rc" becomes "a\nb\rc".
    if (out[i] == '\r' && i + 1 < out.size() && out[i + 1] == '\n') continue;
    unix_text.push_back(out[i]);
  }
  return unix_text;
}

std::string system_error_text(int error) {
  if (windows_platform()) {
    // msvcrt.dll's strerror texts, as printed by a MinGW-w64 program under
    // Wine 8, for the errors a program reading and writing files can meet.
    static const std::pair<int, const char*> windows_texts[] = {
        {EPERM, "Operation not permitted"},
        {ENOENT, "No such file or directory"},
        {EINTR, "Interrupted system call"},
        {EIO, "Input/output error"},
        {EBADF, "Bad file descriptor"},
        {ENOMEM, "Cannot allocate memory"},
        {EACCES, "Permission denied"},
        {EBUSY, "Device or resource busy"},
        {EEXIST, "File exists"},
        {EXDEV, "Invalid cross-device link"},
        {ENODEV, "No such device"},
        {ENOTDIR, "Not a directory"},
        {EISDIR, "Is a directory"},
        {EINVAL, "Invalid argument"},
        {ENFILE, "Too many open files in system"},
        {EMFILE, "Too many open files"},
        {EFBIG, "File too large"},
        {ENOSPC, "No space left on device"},
        {ESPIPE, "Illegal seek"},
        {EROFS, "Read-only file system"},
        {EPIPE, "Broken pipe"},
        {ENAMETOOLONG, "File name too long"},
        {ENOTEMPTY, "Directory not empty"},
        {EILSEQ, "Invalid or incomplete multibyte or wide character"},
    };
    for (const auto& [code, text] : windows_texts) {
      if (code == error) return text;
    }
    // Fails the running test, then falls through to this machine's text so that the caller still
    // gets a string.
    ADD_FAILURE() << "no Windows text known for errno " << error;
  }
  return std::strerror(error);
}

std::optional<std::string> host_name(std::string_view ansi) {
  if (!windows_platform()) return std::string(ansi);
  iconv_t to_utf8 = iconv_open("UTF-8", "CP932");
  if (to_utf8 == reinterpret_cast<iconv_t>(-1)) {
    ADD_FAILURE() << "iconv_open CP932: " << std::strerror(errno);
    return std::nullopt;
  }
  std::string in(ansi);
  // Three bytes for each input byte are enough: half-width katakana grow from one byte to three,
  // and two-byte characters need no more than three in all.
  std::string out(in.size() * 3, '\0');
  char* in_next = in.data();
  size_t in_left = in.size();
  char* out_next = out.data();
  size_t out_left = out.size();
  size_t converted = iconv(to_utf8, &in_next, &in_left, &out_next, &out_left);
  iconv_close(to_utf8);
  if (converted == static_cast<size_t>(-1) || in_left != 0) return std::nullopt;
  // Cuts off the unused tail: "abc" gets 9 bytes of room, leaves 6 and ends at length 3.
  out.resize(out.size() - out_left);
  return out;
}

temp_dir::temp_dir() {
  std::filesystem::path base = std::filesystem::temp_directory_path();
  std::string pattern = (base / "th02e2e.XXXXXX").string();
  // mkdtemp writes the name it chose over the X's, so `pattern` holds the real path afterwards.
  if (mkdtemp(pattern.data()) == nullptr) {
    ADD_FAILURE() << "mkdtemp: " << std::strerror(errno);
  }
  path = pattern;
}

temp_dir::~temp_dir() {
  std::error_code ec;
  // Undo permission changes a test may have made, so that removal works.
  std::filesystem::permissions(path, std::filesystem::perms::owner_all,
                               std::filesystem::perm_options::add, ec);
  // The error_code overloads report failure without throwing file system errors, which must not
  // leave a destructor; a failed removal passes silently.
  std::filesystem::remove_all(path, ec);
}

// A file that cannot be opened reads as an empty string, just like an empty file.
std::string read_file(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void write_file(const std::filesystem::path& path, std::string_view bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  if (!out) ADD_FAILURE() << "cannot write " << path;
}

std::vector<std::string> list_dir(const std::filesystem::path& dir) {
  std::vector<std::string> names;
  std::error_code ec;
  // A directory that cannot be opened gives an empty list.
  for (const auto& entry : std::filesystem::directory_iterator(dir, ec)) {
    names.push_back(entry.path().filename().string());
  }
  // Directory order is unspecified, so sorting is what makes the list comparable; it goes by byte
  // value, with "B" before "a".
  std::sort(names.begin(), names.end());
  return names;
}

}  // namespace testsupport
