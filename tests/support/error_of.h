// The message of the error an action raises, for tests that compare texts.
#pragma once

#include <exception>
#include <functional>
#include <string>

namespace qv::test {

/// what() of the error action raised, or "<no error>".
inline std::string ErrorOf(const std::function<void()>& action) {
  try {
    action();
  } catch (const std::exception& e) {
    return e.what();
  }
  return "<no error>";
}

}  // namespace qv::test
