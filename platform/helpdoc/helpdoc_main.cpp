// rl4093-plain-helpdoc: lays out the installation notice, written as Markdown text in UTF-8, as a
// PDF in the standard fonts, without a toolkit (the notices of the Windows programs).
//   rl4093-plain-helpdoc <source.md> <output.pdf>
//
// It reads the Markdown the notices are written in, no more: "# " the notice's title, "## " a
// section, paragraphs, "- " list entries and "1. " numbered steps (their following lines indented),
// and tables with a header row. Emphasis and code marks are dropped: the PDF fonts print the words.
#include <algorithm>
#include <cctype>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>
#include <string_view>
#include <vector>

#include "platform/cp1252.h"
#include "platform/document.h"
#include "platform/pdf_writer.h"

namespace {

// A numbered step's number column, in percent of the text width.
constexpr int kStepNumberWidth = 5;
// The narrowest column of a table, in percent.
constexpr int kNarrowestColumn = 14;

std::string_view Trimmed(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r'))
    s.remove_suffix(1);
  return s;
}

// The words without their emphasis and code marks ("**", "*", "`"), in Windows-1252.
std::string Plain(std::string_view markdown) {
  std::string out;
  bool code = false;
  for (std::size_t i = 0; i < markdown.size(); ++i) {
    const char c = markdown[i];
    if (c == '`') {
      code = !code;
      continue;
    }
    if (c == '*' && !code) continue;
    out += c;
  }
  return rl::Cp1252FromUtf8(out);
}

// "12. " at the start of a line: the length of the number and its point and blank, else 0.
std::size_t StepMark(std::string_view line) {
  std::size_t digits = 0;
  while (digits < line.size() && std::isdigit(static_cast<unsigned char>(line[digits]))) ++digits;
  if (digits == 0 || line.substr(digits, 2) != ". ") return 0;
  return digits + 2;
}

std::vector<std::string> Cells(std::string_view row) {
  row = Trimmed(row);
  if (!row.empty() && row.front() == '|') row.remove_prefix(1);
  if (!row.empty() && row.back() == '|') row.remove_suffix(1);
  std::vector<std::string> cells;
  for (;;) {
    const std::size_t bar = row.find('|');
    cells.push_back(Plain(Trimmed(row.substr(0, bar))));
    if (bar == std::string_view::npos) break;
    row.remove_prefix(bar + 1);
  }
  return cells;
}

bool IsRule(std::string_view row) {
  for (const char c : row)
    if (c != '|' && c != '-' && c != ':' && c != ' ') return false;
  return true;
}

// Each column as wide as its longest text asks, none too narrow to read.
std::vector<rl::DocColumn> Columns(const std::vector<std::string>& titles,
                                   const std::vector<rl::DocRow>& rows) {
  std::vector<std::size_t> longest(titles.size(), 1);
  for (std::size_t c = 0; c < titles.size(); ++c) {
    longest[c] = std::max<std::size_t>(longest[c], titles[c].size());
    for (const rl::DocRow& r : rows)
      if (c < r.cells.size()) longest[c] = std::max(longest[c], r.cells[c].size());
  }
  double total = 0;
  for (const std::size_t n : longest) total += static_cast<double>(n);
  std::vector<rl::DocColumn> columns;
  int given = 0;
  for (std::size_t c = 0; c < titles.size(); ++c) {
    int percent = static_cast<int>(100.0 * static_cast<double>(longest[c]) / total);
    percent = std::max(percent, kNarrowestColumn);
    if (c + 1 == titles.size()) percent = std::max(kNarrowestColumn, 100 - given);
    given += percent;
    columns.push_back({titles[c], percent, false, false});
  }
  return columns;
}

rl::Document Read(const std::string& markdown) {
  std::vector<std::string_view> lines;
  for (std::string_view rest = markdown;;) {
    const std::size_t end = rest.find('\n');
    lines.push_back(rest.substr(0, end));
    if (end == std::string_view::npos) break;
    rest.remove_prefix(end + 1);
  }

  rl::Document doc;
  std::size_t i = 0;
  // The lines of one block: its first, then those that go on it (not blank, not a new block).
  const auto gather = [&lines, &i](std::string first, bool indentedOnly) {
    std::string text = std::move(first);
    while (i < lines.size()) {
      const std::string_view line = lines[i];
      const std::string_view t = Trimmed(line);
      if (t.empty()) break;
      const bool indented = line.front() == ' ' || line.front() == '\t';
      if (indentedOnly && !indented) break;
      if (!indented &&
          (t.front() == '#' || t.front() == '|' || t.substr(0, 2) == "- " || StepMark(t) > 0))
        break;
      text += ' ';
      text += t;
      ++i;
    }
    return text;
  };

  while (i < lines.size()) {
    const std::string_view line = Trimmed(lines[i]);
    if (line.empty()) {
      ++i;
      continue;
    }
    if (line.substr(0, 2) == "# ") {
      ++i;
      const std::string title = Plain(Trimmed(line.substr(2)));
      if (doc.title.empty()) {
        doc.title = title;
        doc.footer = title;
      }
      doc.Title(title);
    } else if (line.substr(0, 3) == "## ") {
      ++i;
      doc.Heading(Plain(Trimmed(line.substr(3))));
    } else if (line.substr(0, 2) == "- ") {
      ++i;
      doc.Item(Plain(gather(std::string(line.substr(2)), true)));
    } else if (const std::size_t mark = StepMark(line); mark > 0) {
      // Consecutive steps make one table: the numbers in a narrow column, each step's text
      // beside it.
      std::vector<rl::DocRow> steps;
      while (i < lines.size() && StepMark(Trimmed(lines[i])) > 0) {
        const std::string_view step = Trimmed(lines[i]);
        const std::size_t m = StepMark(step);
        ++i;
        steps.push_back({{std::string(step.substr(0, m - 1)),
                          Plain(gather(std::string(step.substr(m)), true))}});
      }
      doc.Table({{"", kStepNumberWidth, false, false}, {"", 0, false, false}}, std::move(steps));
    } else if (line.front() == '|') {
      const std::vector<std::string> titles = Cells(line);
      ++i;
      if (i < lines.size() && IsRule(Trimmed(lines[i]))) ++i;
      std::vector<rl::DocRow> rows;
      while (i < lines.size() && !Trimmed(lines[i]).empty() && Trimmed(lines[i]).front() == '|') {
        std::vector<std::string> cells = Cells(lines[i]);
        cells.resize(titles.size());
        rows.push_back({std::move(cells)});
        ++i;
      }
      doc.Table(Columns(titles, rows), std::move(rows));
    } else {
      ++i;
      doc.Paragraph(Plain(gather(std::string(line), false)));
    }
  }
  return doc;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: rl4093-plain-helpdoc <source.md> <output.pdf>\n");
    return 2;
  }
  std::ifstream in(argv[1], std::ios::binary);
  if (!in) {
    std::fprintf(stderr, "rl4093-plain-helpdoc: cannot read %s\n", argv[1]);
    return 1;
  }
  const std::string markdown((std::istreambuf_iterator<char>(in)),
                             std::istreambuf_iterator<char>());
  const rl::Document doc = Read(markdown);
  if (doc.blocks.empty()) {
    std::fprintf(stderr, "rl4093-plain-helpdoc: %s is empty\n", argv[1]);
    return 1;
  }
  const std::string failure = rl::MakePdfWriter()->WritePdf(doc, argv[2]);
  if (!failure.empty()) {
    std::fprintf(stderr, "rl4093-plain-helpdoc: %s\n", failure.c_str());
    return 1;
  }
  return 0;
}
