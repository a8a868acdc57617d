#pragma once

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

}  // namespace kestuvan
