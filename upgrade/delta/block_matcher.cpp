#include "upgrade/delta/block_matcher.h"

#include <algorithm>
#include <cstring>
#include <memory>

#include "platform/parallel.h"

namespace qv {

namespace {

constexpr uint64_t kMix = 0x9E3779B97F4A7C15ull;
constexpr int kProbes = 64;
constexpr uint64_t kProbeAbove = 64u << 20;  // smaller copies are scanned whole at once

struct Candidate {
  uint64_t weak;
  uint64_t strong;
  uint32_t block;
};

// The blocks of the new file with one weak sum and one strong hash: a window
// that matches one matches all of them, so they are claimed together. Without
// that, a copy of zeros against an index of zeros walks every block at every
// block: quadratic in the copy's size.
struct Run {
  uint64_t strong;
  uint32_t next;  // into the candidates: those before it are found
  uint32_t end;
  uint32_t open;  // its blocks not found yet
  uint32_t group;
};

// The runs of one weak sum. Once all their blocks are found, the filter
// stops letting the sum through (unless another open group shares its
// slot): a window that could only match found blocks costs a rolling step.
struct Group {
  uint64_t weak;
  uint32_t firstRun;
  uint32_t runs;
  uint32_t open;
  uint32_t slot;  // into Lookup::slotOpen_
};

// The full-size blocks of an index, grouped by weak sum: a bit filter small
// enough to stay in the second-level cache answers most positions, a hash
// table of groups the rest. It keeps which blocks are found.
class Lookup {
 public:
  explicit Lookup(const BlockIndex& index, size_t fullBlocks)
      : runOf_(fullBlocks), open_(fullBlocks) {
    candidates_.reserve(fullBlocks);
    for (size_t i = 0; i < fullBlocks; ++i)
      candidates_.push_back(
          {index.blocks[i].weak, index.blocks[i].strong, static_cast<uint32_t>(i)});
    std::sort(candidates_.begin(), candidates_.end(), [](const Candidate& x, const Candidate& y) {
      return x.weak != y.weak       ? x.weak < y.weak
             : x.strong != y.strong ? x.strong < y.strong
                                    : x.block < y.block;
    });
    filterBits_ = 10;
    while (filterBits_ < 24 && (size_t{1} << filterBits_) < 256 * fullBlocks) ++filterBits_;
    filter_.assign((size_t{1} << filterBits_) / 64, 0);
    for (size_t i = 0; i < candidates_.size(); ++i) {
      const Candidate& c = candidates_[i];
      const uint32_t at = static_cast<uint32_t>(i);
      const bool newGroup = i == 0 || c.weak != candidates_[i - 1].weak;
      if (newGroup) groups_.push_back({c.weak, static_cast<uint32_t>(runs_.size()), 0, 0, 0});
      if (newGroup || c.strong != candidates_[i - 1].strong) {
        runs_.push_back({c.strong, at, at, 0, static_cast<uint32_t>(groups_.size() - 1)});
        ++groups_.back().runs;
      }
      ++runs_.back().end;
      ++runs_.back().open;
      ++groups_.back().open;
      runOf_[c.block] = static_cast<uint32_t>(runs_.size() - 1);
      const uint64_t h = FilterSlot(c.weak);
      filter_[h >> 6] |= uint64_t{1} << (h & 63);
    }
    std::vector<uint32_t> slots;
    slots.reserve(groups_.size());
    for (const Group& g : groups_) slots.push_back(static_cast<uint32_t>(FilterSlot(g.weak)));
    std::sort(slots.begin(), slots.end());
    slots.erase(std::unique(slots.begin(), slots.end()), slots.end());
    slotOpen_.assign(slots.size(), 0);
    for (Group& g : groups_) {
      g.slot = static_cast<uint32_t>(
          std::lower_bound(slots.begin(), slots.end(), FilterSlot(g.weak)) - slots.begin());
      ++slotOpen_[g.slot];
    }
    tableBits_ = 1;
    while ((size_t{1} << tableBits_) < 2 * groups_.size()) ++tableBits_;
    table_.assign(size_t{1} << tableBits_, kEmpty);
    for (size_t g = 0; g < groups_.size(); ++g) {
      size_t s = TableSlot(groups_[g].weak);
      while (table_[s] != kEmpty) s = (s + 1) & (table_.size() - 1);
      table_[s] = static_cast<uint32_t>(g);
    }
  }

  // The low bits of b, spread evenly even over text: the hot loop takes them
  // without mixing.
  uint64_t FilterSlot(uint64_t weak) const { return (weak >> 16) & FilterMask(); }
  uint32_t FilterMask() const { return (uint32_t{1} << filterBits_) - 1; }
  bool MayHold(uint64_t weak) const {
    const uint64_t h = FilterSlot(weak);
    return (filter_[h >> 6] >> (h & 63)) & 1;
  }
  const uint64_t* Filter() const { return filter_.data(); }
  /// The full blocks not found yet.
  size_t Open() const { return open_; }

  /// The group of this weak sum while some of its blocks are not found yet.
  Group* OpenGroup(uint64_t weak) {
    for (size_t s = TableSlot(weak);; s = (s + 1) & (table_.size() - 1)) {
      if (table_[s] == kEmpty) return nullptr;
      Group& group = groups_[table_[s]];
      if (group.weak == weak) return group.open > 0 ? &group : nullptr;
    }
  }
  /// The blocks of group with this strong hash; nullptr when there are none.
  Run* Find(const Group& group, uint64_t strong) {
    Run* first = runs_.data() + group.firstRun;
    Run* last = first + group.runs;
    Run* run = std::lower_bound(first, last, strong,
                                [](const Run& r, uint64_t v) { return r.strong < v; });
    return run != last && run->strong == strong ? run : nullptr;
  }

  /// Gives block the place at unless it has one; whether it took it.
  bool Cover(uint32_t block, int64_t at, std::vector<int64_t>& found) {
    if (found[block] != DeltaPlan::kMissing) return false;
    found[block] = at;
    --open_;
    Run& run = runs_[runOf_[block]];
    --run.open;
    Group& group = groups_[run.group];
    if (--group.open == 0 && --slotOpen_[group.slot] == 0) {
      const uint64_t h = FilterSlot(group.weak);
      filter_[h >> 6] &= ~(uint64_t{1} << (h & 63));
    }
    return true;
  }
  /// Gives every block of run not found yet the place at; the first of them,
  /// or -1 when there was none. Each block is looked at once in all.
  int64_t Claim(Run& run, std::vector<int64_t>& found, int64_t at, uint64_t& visits) {
    int64_t first = -1;
    for (; run.open > 0 && run.next < run.end; ++run.next) {
      ++visits;
      const uint32_t block = candidates_[run.next].block;
      if (Cover(block, at, found) && first < 0) first = block;
    }
    return first;
  }

 private:
  static constexpr uint32_t kEmpty = ~uint32_t{0};
  size_t TableSlot(uint64_t weak) const {
    return ((weak ^ (weak >> 29)) * kMix) >> (64 - tableBits_);
  }

  std::vector<Candidate> candidates_;
  std::vector<Run> runs_;  // in the candidates' order
  std::vector<Group> groups_;
  std::vector<uint32_t> runOf_;     // per block
  std::vector<uint32_t> slotOpen_;  // per filter slot in use: its open groups
  size_t open_;
  std::vector<uint64_t> filter_;
  int filterBits_ = 10;
  std::vector<uint32_t> table_;  // into groups_
  int tableBits_ = 1;
};

// Moves the window starting at w over up to n incoming bytes and stops at the
// first position the filter lets through; the positions moved. The hot loop
// of a scan over a copy that shares little: four steps per branch.
size_t RollToCandidate(const uint8_t* w, size_t n, uint32_t blockSize, WeakSum& sum,
                       const uint64_t* filter, uint32_t mask) {
  uint32_t a = sum.a;
  uint32_t b = sum.b;
  auto passes = [&](uint32_t v) { return (filter[(v & mask) >> 6] >> (v & 63)) & 1; };
  size_t j = 0;
  while (j + 4 <= n) {
    const uint8_t* o = w + j;
    const uint8_t* i = o + blockSize;
    const uint32_t a1 = a + i[0] - o[0];
    const uint32_t b1 = b + a1 - blockSize * o[0];
    const uint32_t a2 = a1 + i[1] - o[1];
    const uint32_t b2 = b1 + a2 - blockSize * o[1];
    const uint32_t a3 = a2 + i[2] - o[2];
    const uint32_t b3 = b2 + a3 - blockSize * o[2];
    const uint32_t a4 = a3 + i[3] - o[3];
    const uint32_t b4 = b3 + a4 - blockSize * o[3];
    if (passes(b1) | passes(b2) | passes(b3) | passes(b4)) break;
    a = a4;
    b = b4;
    j += 4;
  }
  while (j < n) {
    const uint32_t out = w[j];
    a += w[j + blockSize] - out;
    b += a - blockSize * out;
    ++j;
    if (passes(b)) break;
  }
  sum = {a, b};
  return j;
}

// The missing ranges, merged, and the byte counts of a plan whose source
// offsets are known.
void Summarize(const BlockIndex& index, DeltaPlan& plan) {
  const std::vector<int64_t>& found = plan.sourceOffsets;
  plan.missing.clear();
  plan.missingBytes = 0;
  plan.reusedBytes = 0;
  for (size_t i = 0; i < found.size(); ++i) {
    const uint32_t length = index.BlockLength(i);
    if (found[i] != DeltaPlan::kMissing) {
      plan.reusedBytes += length;
      continue;
    }
    plan.missingBytes += length;
    if (!plan.missing.empty() &&
        plan.missing.back().offset + plan.missing.back().length == index.BlockOffset(i))
      plan.missing.back().length += length;
    else
      plan.missing.push_back({index.BlockOffset(i), length});
  }
}

}  // namespace

DeltaPlan PlanWithoutSource(const BlockIndex& index) {
  DeltaPlan plan;
  plan.blockSize = index.blockSize;
  plan.fileSize = index.fileSize;
  plan.sourceOffsets.assign(index.blocks.size(), DeltaPlan::kMissing);
  if (index.fileSize > 0) plan.missing.push_back({0, index.fileSize});
  plan.missingBytes = index.fileSize;
  return plan;
}

namespace {

// MatchBlocks over the stretch of a copy that starts at offset at of it.
std::optional<DeltaPlan> MatchStretch(const BlockIndex& index, IRandomSource& source,
                                      MatchStats* stats, const std::atomic<bool>* stop,
                                      bool checkedWhenCopied, uint64_t at) {
  if (index.blockSize == 0 || index.blockSize > kMaxBlockSize ||
      index.blocks.size() !=
          index.fileSize / index.blockSize + (index.fileSize % index.blockSize != 0))
    return std::nullopt;
  DeltaPlan plan = PlanWithoutSource(index);
  std::vector<int64_t>& found = plan.sourceOffsets;
  const uint32_t blockSize = index.blockSize;
  const uint64_t sourceSize = source.Size();
  const size_t fullBlocks = static_cast<size_t>(index.fileSize / blockSize);
  MatchStats local;
  MatchStats& st = stats != nullptr ? *stats : local;

  // Never more than the copy needs: an index from the network picks the block size.
  const size_t capacity = static_cast<size_t>(
      std::min<uint64_t>(size_t{blockSize} + std::max<size_t>(blockSize, 2u << 20),
                         std::max<uint64_t>(sourceSize, blockSize) + 1));
  const std::unique_ptr<uint8_t[]> buffer(new uint8_t[capacity]);

  if (fullBlocks > 0 && sourceSize >= blockSize) {
    Lookup lookup(index, fullBlocks);
    uint64_t bufferStart = 0;
    size_t bufferLength = 0;
    // Holds [p, p + blockSize] (the window and the byte after it, where there is one).
    uint64_t readEnd = sourceSize;
    auto ensure = [&](uint64_t p) -> bool {
      const uint64_t want = std::min<uint64_t>(p + blockSize + 1, sourceSize);
      if (p >= bufferStart && want <= bufferStart + bufferLength) return true;
      const uint64_t bufferEnd = bufferStart + bufferLength;
      const size_t keep =
          p >= bufferStart && p < bufferEnd ? static_cast<size_t>(bufferEnd - p) : 0;
      if (keep > 0) std::memmove(buffer.get(), buffer.get() + (p - bufferStart), keep);
      bufferStart = p;
      bufferLength = keep;
      while (bufferStart + bufferLength < want) {
        // No further than the scan looks: a probe needs two blocks, not the whole buffer.
        const uint64_t at = bufferStart + bufferLength;
        const size_t n = static_cast<size_t>(
            std::min<uint64_t>(capacity - bufferLength, std::max(readEnd, want) - at));
        const int64_t got = source.ReadAt(buffer.get() + bufferLength, n, at);
        if (got <= 0) return false;
        bufferLength += static_cast<size_t>(got);
      }
      return true;
    };

    const uint64_t budget = std::max<uint64_t>(sourceSize, 64u << 20);
    uint64_t matches = 0;
    // Looks at the windows that start in [begin, end).
    auto scan = [&](uint64_t begin, uint64_t end) -> bool {
      end = std::min(end, sourceSize - blockSize + 1);
      readEnd = std::min(sourceSize, end + blockSize);
      uint64_t p = begin;
      bool fresh = true;
      int64_t expect = -1;
      bool shifted = false;  // a block was found before, at lastShift from its place
      int64_t lastShift = 0;
      WeakSum sum;
      while (p < end && lookup.Open() > 0) {
        if (stop != nullptr && stop->load(std::memory_order_relaxed)) return false;
        if (!ensure(p)) return false;
        const uint8_t* w = buffer.get() + (p - bufferStart);
        if (fresh) {
          sum = WeakOf(w, blockSize);
          fresh = false;
        }
        const uint64_t key = WeakKey(sum);
        bool haveStrong = false;
        uint64_t strong = 0;
        auto strongHere = [&] {
          if (!haveStrong) {
            strong = StrongOf(w, blockSize);
            haveStrong = true;
            st.strongBytes += blockSize;
          }
          return strong;
        };
        // A block found here for the first time. Only that is worth a jump:
        // a window that matches found blocks alone is passed by one byte,
        // so that the copy's other alignments are still looked at.
        int64_t matched = -1;
        // The block after the last one found comes first: that is where an
        // unchanged stretch continues. Checked when copied, its weak sum is
        // enough here, and the hash it would cost is spared.
        const bool continues = expect >= 0 && static_cast<size_t>(expect) < fullBlocks &&
                               found[expect] == DeltaPlan::kMissing &&
                               index.blocks[expect].weak == key;
        if (continues && (checkedWhenCopied || strongHere() == index.blocks[expect].strong) &&
            lookup.Cover(static_cast<uint32_t>(expect), static_cast<int64_t>(p), found))
          matched = expect;
        // With the strong hash at hand, every open block equal to the window
        // is claimed with it.
        if (matched < 0 || haveStrong) {
          Group* group = lookup.MayHold(key) ? lookup.OpenGroup(key) : nullptr;
          if (group != nullptr && (haveStrong || st.falseAlarmBytes < budget)) {
            Run* run = lookup.Find(*group, strongHere());
            const int64_t claimed =
                run != nullptr
                    ? lookup.Claim(*run, found, static_cast<int64_t>(p), st.candidateVisits)
                    : -1;
            if (matched < 0) matched = claimed;
          }
          if (haveStrong && matched < 0) st.falseAlarmBytes += blockSize;
        }
        if (matched >= 0) {
          // A jump skips windows that may hold other blocks, and a copy that
          // repeats itself holds chains of blocks at many alignments. Only
          // the alignment where the block sits in the new file, or one that
          // the block found before confirms (an insertion shifts all that
          // follows it), is taken to need them no more.
          ++matches;
          const int64_t shift = static_cast<int64_t>(at + p) - matched * int64_t{blockSize};
          const bool confirmed = shift == 0 || (shifted && shift == lastShift);
          shifted = true;
          lastShift = shift;
          if (confirmed) {
            p += blockSize;
            fresh = true;
            expect = matched + 1;
            continue;
          }
        }
        expect = -1;
        if (p + 1 >= end) break;
        const size_t incoming = static_cast<size_t>(
            std::min(bufferStart + bufferLength - (p + blockSize), end - 1 - p));
        p += RollToCandidate(w, incoming, blockSize, sum, lookup.Filter(), lookup.FilterMask());
      }
      return true;
    };

    // Rolling over a copy costs about an MD5 of it; a copy that shares
    // nothing would make the delta slower than a plain download. Rolling over
    // two blocks at kProbes places finds any stretch of at least two blocks
    // shared there; a copy that shares a fraction f of the new file in such
    // stretches escapes every probe with a chance of (1 - f)^kProbes
    // (4% for f = 5%, 0.1% for f = 10%), and is then not scanned.
    bool worthScanning = true;
    if (sourceSize > kProbeAbove) {
      const uint64_t span = sourceSize - 2 * uint64_t{blockSize} - 1;
      for (int i = 0; i < kProbes && matches == 0; ++i) {
        const uint64_t q = span * static_cast<uint64_t>(i) / (kProbes - 1);
        if (!scan(q, q + blockSize + 1)) return std::nullopt;
      }
      worthScanning = matches > 0;
      st.probedOnly = !worthScanning;
    }
    if (worthScanning && !scan(0, sourceSize)) return std::nullopt;
  }

  // A short last block cannot be rolled onto; it is looked for where it is
  // likely: after the block before it, at the copy's end, at its own offset.
  if (index.fileSize % blockSize != 0) {
    const size_t last = index.blocks.size() - 1;
    const uint32_t length = index.BlockLength(last);
    std::vector<uint64_t> places;
    if (last > 0 && found[last - 1] != DeltaPlan::kMissing)
      places.push_back(static_cast<uint64_t>(found[last - 1]) + blockSize);
    if (sourceSize >= length) places.push_back(sourceSize - length);
    places.push_back(index.BlockOffset(last));
    for (const uint64_t at : places) {
      if (at + length > sourceSize) continue;
      size_t filled = 0;
      while (filled < length) {
        const int64_t got = source.ReadAt(buffer.get() + filled, length - filled, at + filled);
        if (got < 0) return std::nullopt;
        if (got == 0) break;
        filled += static_cast<size_t>(got);
      }
      if (filled < length) continue;
      if (WeakKey(WeakOf(buffer.get(), length)) != index.blocks[last].weak) continue;
      st.strongBytes += length;
      if (StrongOf(buffer.get(), length) != index.blocks[last].strong) continue;
      found[last] = static_cast<int64_t>(at);
      break;
    }
  }

  Summarize(index, plan);
  return plan;
}

}  // namespace

std::optional<DeltaPlan> MatchBlocks(const BlockIndex& index, IRandomSource& source,
                                     MatchStats* stats, const std::atomic<bool>* stop,
                                     bool checkedWhenCopied) {
  return MatchStretch(index, source, stats, stop, checkedWhenCopied, 0);
}

std::optional<DeltaPlan> MatchBlocksOnThreads(const BlockIndex& index, IRandomSource& source,
                                              unsigned threads, MatchStats* stats,
                                              const std::atomic<bool>* stop,
                                              bool checkedWhenCopied) {
  const uint64_t size = source.Size();
  const uint64_t share = threads > 1 ? size / threads : 0;
  if (share <= index.blockSize) return MatchBlocks(index, source, stats, stop, checkedWhenCopied);
  std::vector<std::optional<DeltaPlan>> plans(threads);
  std::vector<MatchStats> each(threads);
  // Each stretch starts on the grid of the new file's blocks, where an
  // unchanged copy holds them.
  auto startOf = [&](size_t t) { return t * share / index.blockSize * index.blockSize; };
  ParallelForEach(threads, threads, [&](size_t t) {
    const uint64_t begin = startOf(t);
    const uint64_t end =
        t + 1 == threads ? size : std::min(size, startOf(t + 1) + index.blockSize - 1);
    SliceSource slice(source, begin, end - begin);
    plans[t] = MatchStretch(index, slice, &each[t], stop, checkedWhenCopied, begin);
    if (!plans[t]) return;
    for (int64_t& at : plans[t]->sourceOffsets)
      if (at != DeltaPlan::kMissing) at += static_cast<int64_t>(begin);
  });
  MatchStats total;
  total.probedOnly = true;
  for (size_t t = 0; t < threads; ++t) {
    if (!plans[t]) return std::nullopt;
    total.strongBytes += each[t].strongBytes;
    total.falseAlarmBytes += each[t].falseAlarmBytes;
    total.candidateVisits += each[t].candidateVisits;
    total.probedOnly = total.probedOnly && each[t].probedOnly;
  }
  if (stats != nullptr) *stats = total;
  DeltaPlan plan = std::move(*plans[0]);
  for (size_t t = 1; t < threads; ++t)
    for (size_t i = 0; i < plan.sourceOffsets.size(); ++i)
      if (plan.sourceOffsets[i] == DeltaPlan::kMissing)
        plan.sourceOffsets[i] = plans[t]->sourceOffsets[i];
  Summarize(index, plan);
  return plan;
}

}  // namespace qv
