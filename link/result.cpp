#include "link/result.h"

#include <utility>

namespace rl {

Result Passed(std::string text) {
  Result result;
  result.text = std::move(text);
  return result;
}

Result Failed(int code, const MessageTable& cause, std::vector<std::string> detail) {
  Result result;
  result.code = code;
  result.cause = &cause;
  result.detail = std::move(detail);
  return result;
}

std::string Sentence(const RunContext& run, const Result& result) {
  if (result.cause == nullptr) return {};
  const std::string& text = (*result.cause)[run.langue.load()];
  std::string out;
  auto value = result.detail.begin();
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '%' && i + 1 < text.size() && text[i + 1] == 's' &&
        value != result.detail.end()) {
      out += *value++;
      ++i;
    } else {
      out += text[i];
    }
  }
  for (bool first = true; value != result.detail.end(); ++value, first = false)
    out.append(first ? ": " : ", ").append(*value);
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
  return std::string(command.substr(0, command.find_first_of("\r\n")));
}

}  // namespace rl
