#include "timidity.h"

#include <algorithm>
#include <map>
#include <sstream>
#include <utility>

namespace testsupport {

run_result run_timidity(const std::filesystem::path& cwd, const std::vector<std::string>& args) {
  return run_host_program("timidity", args, cwd);
}

bool have_timidity() {
  temp_dir dir;
  return run_timidity(dir.path, {"--version"}).status == 0;
}

midi_trace timidity_midi_events(const std::filesystem::path& dir, const std::string& file) {
  write_file(dir / "timidity-empty.cfg", std::string_view());
  run_result result =
      run_timidity(dir, {"-c", "timidity-empty.cfg", "-Or", "-s", "8000", "-o", "/dev/null", "-idvvvv", file});
  midi_trace out;
  out.log = result.out + result.err;
  out.status = result.status;

  // Per time, (ordering key, event text) in the order TiMidity listed them.
  std::map<long, std::vector<std::pair<std::string, std::string>>> by_time;
  bool first_tempo = true;
  std::istringstream lines(out.log);
  std::string line;
  while (std::getline(lines, line)) {
    if (line.rfind("Midi Event ", 0) != 0) continue;
    std::istringstream fields(line.substr(11));
    long time = 0;
    char colon = 0;
    std::string type, ch, a, b;
    fields >> time >> colon >> type >> ch >> a >> b;
    if (type == "ME_NOTE_STEP" || type == "ME_TIMESIG") continue;
    if (type == "ME_TEMPO" && first_tempo && time == 0) {
      first_tempo = false;
      if (ch == "32" && a == "7" && b == "161") continue;  // 500000 us
    }
    std::string text = type == "ME_EOT" ? type : type + " " + ch + " " + a + " " + b;
    std::string key = type.rfind("ME_NOTE", 0) == 0 ? "note " + ch + " " + a : text;
    by_time[time].emplace_back(std::move(key), std::move(text));
  }
  for (auto& [time, events] : by_time) {
    std::stable_sort(events.begin(), events.end(),
                     [](const auto& x, const auto& y) { return x.first < y.first; });
    for (const auto& [key, text] : events) out.events.push_back(std::to_string(time) + ": " + text);
  }
  return out;
}

}  // namespace testsupport
