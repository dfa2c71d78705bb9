/*
 * Turns the measure lengths of several tracks into one list of time signatures, in two independent
 * steps. The vote moves along the measures and shrinks its list of voters as it goes, so each
 * choice is made only by tracks that agreed with all the earlier ones. The conversion then writes
 * each length as a fraction based on the header's beat, and is all or nothing: one length that
 * does not fit empties the result.
 */
#include "time_signatures.h"

#include <algorithm>
#include <utility>

namespace rcp2smf {
namespace {

struct voter {
  // Points into the caller's tracks, so erasing voters moves pointers and copies no lengths.
  const std::vector<std::uint32_t>* measures;
};

// The length most of `voters` give measure `k`, the first in their order on
// a tie.
std::uint32_t winning_length(const std::vector<voter>& voters, std::size_t k) {
  // Needs at least one voter, each with a measure k; vote_measures erases the others before
  // calling.
  std::uint32_t first = (*voters.front().measures)[k];
  bool unanimous = std::all_of(voters.begin(), voters.end(), [&](const voter& v) { return (*v.measures)[k] == first; });
  if (unanimous) return first;
  // Each length with the position of its first voter, grouped by length.
  std::vector<std::pair<std::uint32_t, std::size_t>> votes;
  votes.reserve(voters.size());
  for (std::size_t i = 0; i < voters.size(); ++i) votes.emplace_back((*voters[i].measures)[k], i);
  std::sort(votes.begin(), votes.end());
  std::uint32_t best = first;
  std::size_t best_count = 0;
  std::size_t best_first = 0;
  // One pass for each run of equal lengths. Votes 144, 192, 192 sort to (144,0) (192,1) (192,2):
  // runs of 1 and 2, so 192 wins. With 192, 144 the runs tie, and 192 wins because its first voter
  // is 0, although 144 sorts first.
  for (std::size_t at = 0; at < votes.size();) {
    std::size_t end = at;
    while (end < votes.size() && votes[end].first == votes[at].first) ++end;
    std::size_t count = end - at;
    // Sorted by position within a length: votes[at] is its first voter.
    if (count > best_count || (count == best_count && votes[at].second < best_first)) {
      best = votes[at].first;
      best_count = count;
      best_first = votes[at].second;
    }
    at = end;
  }
  return best;
}

}  // namespace

std::vector<std::uint32_t> vote_measures(std::span<const std::vector<std::uint32_t>> tracks) {
  std::vector<voter> voters;
  for (const std::vector<std::uint32_t>& measures : tracks) voters.push_back({&measures});
  std::vector<std::uint32_t> chosen;
  for (std::size_t k = 0;; ++k) {
    std::erase_if(voters, [&](const voter& v) { return v.measures->size() <= k; });
    if (voters.empty()) return chosen;
    std::uint32_t length = winning_length(voters, k);
    chosen.push_back(length);
    // The winner's own voters stay, so the loop ends only once they run out of measures.
    std::erase_if(voters, [&](const voter& v) { return (*v.measures)[k] != length; });
  }
}

std::vector<time_signature> measure_time_signatures(const rcp_song& song, std::span<const std::uint32_t> lengths) {
  if (!has_time_signature(song) || lengths.empty()) return {};
  const std::uint64_t timebase = song.timebase;
  const std::uint64_t header_numerator = song.beat_numerator;
  const std::uint64_t header_denominator = song.beat_denominator;
  for (std::uint64_t length : lengths) {
    // A sixteenth is timebase / 4 ticks; multiplying the length instead keeps this exact when 4
    // does not divide the timebase. At timebase 30, 45 ticks give 180 % 30 = 0: six sixteenths of
    // 7.5.
    bool whole_sixteenths = length * 4 % timebase == 0;
    // length / (4 * timebase) whole notes against twice the bar's n/d.
    bool within_two_bars = length <= 384 || length * header_denominator <= 2 * header_numerator * 4 * timebase;
    if (!whole_sixteenths || !within_two_bars) return {};
  }
  std::vector<time_signature> signatures;
  std::uint64_t tick = 0;
  for (std::uint64_t length : lengths) {
    // n = length * d / (4 * timebase), whole at d 16 for whole sixteenths.
    std::uint64_t denominator = header_denominator;
    while (denominator < 16 && length * denominator % (4 * timebase) != 0) denominator *= 2;
    // At timebase 48 under 4/4, 72 ticks give 288 % 192 = 96 at d 4, then 576 / 192 = 3 at d 8:
    // 3/8.
    std::uint64_t numerator = length * denominator / (4 * timebase);
    // A length of 0 passes the checks above and is refused here; the upper limit keeps the
    // numerator in its byte.
    if (numerator == 0 || numerator > 0xFF) return {};
    if (signatures.empty() || signatures.back().numerator != numerator ||
        signatures.back().denominator != denominator) {
      signatures.push_back({static_cast<std::uint32_t>(tick), static_cast<std::uint8_t>(numerator),
                            static_cast<std::uint8_t>(denominator)});
    }
    tick += length;
  }
  return signatures;
}

}  // namespace rcp2smf
