/*
 * Joins a subject, errno's text and optional advice into one line and throws it as SetupError.
 */
#include "platform/io/setup_error.h"

#include <cstring>

namespace kestuvan {

void throw_setup_error(std::string_view what, int error, std::string_view what_to_do) {
  std::string text(what);
  text += ": ";
  text += std::strerror(error);
  if (!what_to_do.empty()) {
    text += "; ";
    text += what_to_do;
  }
  throw SetupError(text);
}

}  // namespace kestuvan
