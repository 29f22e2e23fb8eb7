/*
 * Checks that ErrorMessage gives a std::runtime_error's own text, even when empty, and the
 * caller's fallback for a thrown int or std::string, whose text is not used.
 */
#include "common/error_message.h"

#include <gtest/gtest.h>

#include <stdexcept>

namespace qv {
namespace {

TEST(ErrorMessage, WhatOfAStandardErrorAndTheCallersFallbackForAnyOther) {
  EXPECT_EQ(ErrorMessage(std::make_exception_ptr(std::runtime_error("disk full")), "none"),
            "disk full");
  EXPECT_EQ(ErrorMessage(std::make_exception_ptr(std::runtime_error("")), "none"), "");
  EXPECT_EQ(ErrorMessage(std::make_exception_ptr(42), "unknown error"), "unknown error");
  EXPECT_EQ(ErrorMessage(std::make_exception_ptr(std::string("text")), "Unknown error"),
            "Unknown error");
}

}  // namespace
}  // namespace qv
