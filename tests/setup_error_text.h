#pragma once

#include <gtest/gtest.h>

#include <string>
#include <utility>

#include "platform/io/setup_error.h"

namespace kestuvan {

// What a set-up step refused, or "(no error)" when it went through.
template <class Step>
std::string setup_error_text_of(Step&& step) {
  try {
    std::forward<Step>(step)();
  } catch (const SetupError& error) {
    return error.what();
  }
  return "(no error)";
}

// A refused sensor setting, as its text must be: one short line from the setting's origin,
// naming the item refused and what it accepts, ending at the man page.
inline void expect_short_setting_error(const std::string& text, const std::string& setting,
                                       const std::string& item, const std::string& accepts) {
  EXPECT_TRUE(text.starts_with("KESTUVAN_SENSOR=\"" + setting + "\": ")) << text;
  const std::size_t at = text.find(item + "expected ");
  EXPECT_NE(at, std::string::npos) << text;
  EXPECT_NE(text.find(accepts, at), std::string::npos) << text;
  EXPECT_TRUE(text.ends_with("; the whole grammar: man kestuvan")) << text;
  EXPECT_LE(text.size(), 200U) << text;
  EXPECT_EQ(text.find('\n'), std::string::npos) << text;
}

}  // namespace kestuvan
