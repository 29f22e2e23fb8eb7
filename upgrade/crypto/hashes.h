// BLAKE2b-256 (file and release hashes of signed folders, the digest cache's
// checksum) and SHA-256 (delta blocks), from whichever back end the build
// chose. The back end's state hides behind a pointer, so no library header
// reaches a caller.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>

namespace qv {

using Hash256 = std::array<uint8_t, 32>;

/// A running BLAKE2b with a 32-byte digest, no key. One allocation when
/// made, none per Update. Not shared between threads without a lock.
class Blake2b256 {
 public:
  Blake2b256();
  ~Blake2b256();
  Blake2b256(Blake2b256&&) noexcept;
  Blake2b256& operator=(Blake2b256&&) noexcept;

  void Update(const void* data, size_t n);
  /// The digest of everything since the start; the state starts anew.
  Hash256 Final();
  /// Forgets everything since the start.
  void Reset();

 private:
  struct State;
  std::unique_ptr<State> state_;
};

/// A running SHA-256, on the same terms as Blake2b256.
class Sha256 {
 public:
  Sha256();
  ~Sha256();
  Sha256(Sha256&&) noexcept;
  Sha256& operator=(Sha256&&) noexcept;

  void Update(const void* data, size_t n);
  Hash256 Final();
  void Reset();

 private:
  struct State;
  std::unique_ptr<State> state_;
};

/// One-shot forms: no state to allocate. Safe from several threads at once.
Hash256 Blake2b256Of(const void* data, size_t n);
Hash256 Sha256Of(const void* data, size_t n);

}  // namespace qv
