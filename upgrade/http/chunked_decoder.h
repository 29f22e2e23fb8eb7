// The chunked transfer coding, decoded as it streams: the decoder takes
// only the framing (size lines, line ends, trailers) and says how many data
// bytes come next, which the caller moves on its own, so no body is ever
// held whole.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace qv::http {

/// Most bytes a chunk-size line (extensions included) and the trailer
/// section may take, and most trailer fields.
inline constexpr size_t kMaxChunkLine = 4096;
inline constexpr size_t kMaxTrailerSize = size_t{16} << 10;
inline constexpr size_t kMaxTrailerFields = 100;
/// Largest chunk taken: 15 hex digits.
inline constexpr uint64_t kMaxChunkSize = (uint64_t{1} << 60) - 1;

class ChunkedDecoder {
 public:
  enum class State { Framing, Data, Done, Bad };

  /// Takes framing bytes until data is due or the body has ended, and
  /// returns how many it took; none while data is due, once Done or Bad.
  size_t Feed(std::string_view bytes);
  State state() const { return state_; }
  /// Data bytes of the current chunk still to come; nonzero only in Data.
  uint64_t DataLeft() const { return left_; }
  /// The caller moved n (<= DataLeft) data bytes.
  void Took(uint64_t n);
  /// Data bytes of the body so far.
  uint64_t Total() const { return total_; }
  const std::string& problem() const { return problem_; }

 private:
  enum class Expect { Size, DataEnd, Trailer };
  void Line(std::string_view line);
  void SizeLine(std::string_view line);
  void Refuse(std::string why);

  State state_ = State::Framing;
  Expect expect_ = Expect::Size;
  std::string line_;
  uint64_t left_ = 0;
  uint64_t total_ = 0;
  size_t trailerBytes_ = 0;
  size_t trailerFields_ = 0;
  std::string problem_;
};

}  // namespace qv::http
