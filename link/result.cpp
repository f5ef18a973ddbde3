/*
 * Builds the Result of a routine that talks to the instrument and turns its parts into text: the
 * operator's sentence in the run's language, an answer squeezed onto one line, and a command
 * without its line end.
 */
#include "link/result.h"

#include <string_view>
#include <utility>
#include <vector>

namespace rl {

Result Passed(std::string text) {
  Result result;
  result.text = std::move(text);
  return result;
}

Result Failed(int code, const MessageTable& cause, std::vector<std::string> detail) {
  Result result;
  result.code = code;
  // Only the table's address is kept, so the table must outlive the Result.
  result.cause = &cause;
  result.detail = std::move(detail);
  return result;
}

std::string Sentence(const RunContext& run, const Result& result) {
  if (result.cause == nullptr) return {};
  const std::vector<std::string_view> values(result.detail.begin(), result.detail.end());
  std::size_t used = 0;
  // FillMarkers reports through `used` how many values it consumed; the rest are appended, the
  // first after ": " and later ones after ", ". With `used` at 1 and details a, b, c, the tail is
  // ": b, c".
  std::string out = FillMarkers((*result.cause)[run.langue.load()], values, &used);
  for (std::size_t i = used; i < values.size(); ++i)
    out.append(i == used ? ": " : ", ").append(values[i]);
  return out;
}

std::string Seen(std::string_view answer) {
  std::string out;
  for (const char c : answer) {
    if (c == '\0') continue;
    const bool space = c == ' ' || c == '\r' || c == '\n' || c == '\t';
    if (space) {
      if (!out.empty() && out.back() != ' ') out += ' ';
    } else {
      out += c;
    }
  }
  while (!out.empty() && out.back() == ' ') out.pop_back();
  if (out.size() > kSeenLength) {
    out.resize(kSeenLength);
    out += "...";
  }
  return out;
}

std::string CommandLine(std::string_view command) {
  // With no CR or LF, find_first_of gives npos and substr keeps the whole command.
  return std::string(command.substr(0, command.find_first_of("\r\n")));
}

}  // namespace rl
