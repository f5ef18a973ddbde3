#include "platform/pdf_writer.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include "platform/cp1252.h"

namespace rl {

namespace {

// ---- The standard fonts
// --------------------------------------------------------------------------

enum class Face { kRegular, kBold, kMono };

// Resource names of the three faces in every page, in the order of Face.
constexpr std::array<const char*, 3> kFaceResource = {"F1", "F2", "F3"};
constexpr std::array<const char*, 3> kFaceBaseFont = {"Helvetica", "Helvetica-Bold", "Courier"};

constexpr int kFirstWidthCode = 32;
// Advance widths in thousandths of the font size of the codes 32 to 255 in WinAnsiEncoding, from
// Adobe's font metrics of Helvetica and Helvetica-Bold. The codes the encoding leaves undefined
// show the bullet, as PDF viewers do.
constexpr std::array<std::uint16_t, 224> kHelveticaWidths = {
    278,  278, 355, 556, 556, 889,  667,  191,  333, 333,  389, 584, 278,  333, 278, 278,  // 0x20
    556,  556, 556, 556, 556, 556,  556,  556,  556, 556,  278, 278, 584,  584, 584, 556,  // 0x30
    1015, 667, 667, 722, 722, 667,  611,  778,  722, 278,  500, 667, 556,  833, 722, 778,  // 0x40
    667,  778, 722, 667, 611, 722,  667,  944,  667, 667,  611, 278, 278,  278, 469, 556,  // 0x50
    333,  556, 556, 500, 556, 556,  278,  556,  556, 222,  222, 500, 222,  833, 556, 556,  // 0x60
    556,  556, 333, 500, 278, 556,  500,  722,  500, 500,  500, 334, 260,  334, 584, 350,  // 0x70
    556,  350, 222, 556, 333, 1000, 556,  556,  333, 1000, 667, 333, 1000, 350, 611, 350,  // 0x80
    350,  222, 222, 333, 333, 350,  556,  1000, 333, 1000, 500, 333, 944,  350, 500, 667,  // 0x90
    278,  333, 556, 556, 556, 556,  260,  556,  333, 737,  370, 556, 584,  333, 737, 333,  // 0xA0
    400,  584, 333, 333, 333, 578,  537,  278,  333, 333,  365, 556, 834,  834, 834, 611,  // 0xB0
    667,  667, 667, 667, 667, 667,  1000, 722,  667, 667,  667, 667, 278,  278, 278, 278,  // 0xC0
    722,  722, 778, 778, 778, 778,  778,  584,  778, 722,  722, 722, 722,  667, 667, 611,  // 0xD0
    556,  556, 556, 556, 556, 556,  889,  500,  556, 556,  556, 556, 278,  278, 278, 278,  // 0xE0
    556,  556, 556, 556, 556, 556,  556,  584,  611, 556,  556, 556, 556,  500, 556, 500,  // 0xF0
};
constexpr std::array<std::uint16_t, 224> kHelveticaBoldWidths = {
    278, 333, 474, 556, 556, 889,  722,  238,  333, 333,  389, 584, 278,  333, 278, 278,  // 0x20
    556, 556, 556, 556, 556, 556,  556,  556,  556, 556,  333, 333, 584,  584, 584, 611,  // 0x30
    975, 722, 722, 722, 722, 667,  611,  778,  722, 278,  556, 722, 611,  833, 722, 778,  // 0x40
    667, 778, 722, 667, 611, 722,  667,  944,  667, 667,  611, 333, 278,  333, 584, 556,  // 0x50
    333, 556, 611, 556, 611, 556,  333,  611,  611, 278,  278, 556, 278,  889, 611, 611,  // 0x60
    611, 611, 389, 556, 333, 611,  556,  778,  556, 556,  500, 389, 280,  389, 584, 350,  // 0x70
    556, 350, 278, 556, 500, 1000, 556,  556,  333, 1000, 667, 333, 1000, 350, 611, 350,  // 0x80
    350, 278, 278, 500, 500, 350,  556,  1000, 333, 1000, 556, 333, 944,  350, 500, 667,  // 0x90
    278, 333, 556, 556, 556, 556,  280,  556,  333, 737,  370, 556, 584,  333, 737, 333,  // 0xA0
    400, 584, 333, 333, 333, 611,  556,  278,  333, 333,  365, 556, 834,  834, 834, 611,  // 0xB0
    722, 722, 722, 722, 722, 722,  1000, 722,  667, 667,  667, 667, 278,  278, 278, 278,  // 0xC0
    722, 722, 778, 778, 778, 778,  778,  584,  778, 722,  722, 722, 722,  667, 667, 611,  // 0xD0
    556, 556, 556, 556, 556, 556,  889,  556,  556, 556,  556, 556, 278,  278, 278, 278,  // 0xE0
    611, 611, 611, 611, 611, 611,  611,  584,  611, 611,  611, 611, 611,  556, 611, 556,  // 0xF0
};
// Courier's every glyph.
constexpr int kCourierWidth = 600;

double TextWidth(std::string_view text, Face face, double size) {
  long units = 0;
  for (const char ch : text) {
    const auto code = static_cast<unsigned char>(ch);
    if (code < kFirstWidthCode) continue;
    const std::size_t i = code - kFirstWidthCode;
    units += face == Face::kMono   ? kCourierWidth
             : face == Face::kBold ? kHelveticaBoldWidths[i]
                                   : kHelveticaWidths[i];
  }
  return static_cast<double>(units) * size / 1000.0;
}

// ---- The page
// --------------------------------------------------------------------------------------

// A4 in points, and the margins of the text (18 mm at the sides, 15 mm at the top, 12 mm under the
// footer).
constexpr double kPageWidth = 595.276;
constexpr double kPageHeight = 841.890;
constexpr double kSideMargin = 51.02;
constexpr double kTopMargin = 42.52;
constexpr double kBottomMargin = 34.02;
constexpr double kTextWidth = kPageWidth - 2 * kSideMargin;
// The footer's band above the bottom margin: a rule, then one line of small type.
constexpr double kFooterBand = 22.0;
constexpr double kBodyBottom = kPageHeight - kBottomMargin - kFooterBand;
constexpr double kBodyHeight = kBodyBottom - kTopMargin;

constexpr double kBodyPoints = 10.0;
constexpr double kCellPoints = 9.0;
constexpr double kDigestPoints = 8.0;
constexpr double kTitlePoints = 17.0;
constexpr double kVerdictPoints = 20.0;
constexpr double kHeadingPoints = 12.0;
constexpr double kFooterPoints = 7.5;
// Line height for a font size.
constexpr double kLeading = 1.18;
// From the top of a line to its baseline, for a font size (Helvetica rises 0.718 of it).
constexpr double kBaseline = 0.92;

// Inside a table cell: before its text, and above and under it.
constexpr double kCellPadding = 2.5;
constexpr double kCellPaddingAbove = 1.5;
constexpr double kVerdictPadding = 7.0;
constexpr double kBulletIndent = 6.0;
constexpr double kItemIndent = 18.0;
constexpr double kRuleWidth = 0.5;
constexpr double kVerdictRuleWidth = 1.5;
constexpr const char* kBullet = "\x95";  // Windows-1252

// A table of facts up to this share of a page is kept on one page with its heading.
constexpr double kWholeTableShare = 0.35;
// Lines of a section that must follow its heading on the same page.
constexpr int kLinesAfterHeading = 3;

struct Colour {
  int r, g, b;
};
constexpr Colour kBlack{0, 0, 0};
constexpr Colour kHeadingColour{0x1F, 0x3A, 0x5F};
constexpr Colour kRuleColour{0xB0, 0xB7, 0xC0};
constexpr Colour kHeaderFill{0xE8, 0xEC, 0xF1};
constexpr Colour kLabelColour{0x44, 0x4C, 0x56};
constexpr Colour kDetailColour{0x50, 0x50, 0x50};

struct Tint {
  Colour text, fill, border;
};

Tint TintOf(DocBlock::Tone tone) {
  switch (tone) {
    case DocBlock::Tone::kGood:
      return {{0x1B, 0x5E, 0x20}, {0xE8, 0xF5, 0xE9}, {0x2E, 0x7D, 0x32}};
    case DocBlock::Tone::kCaution:
      return {{0x8A, 0x4B, 0x00}, {0xFF, 0xF4, 0xE0}, {0xEF, 0x8F, 0x00}};
    case DocBlock::Tone::kBad:
      return {{0xB7, 0x1C, 0x1C}, {0xFD, 0xEC, 0xEA}, {0xC6, 0x28, 0x28}};
    case DocBlock::Tone::kPlain:
      break;
  }
  return {kBlack, {0xF2, 0xF2, 0xF2}, {0x80, 0x80, 0x80}};
}

std::string Number(double v) {
  char text[32];
  std::snprintf(text, sizeof text, "%.2f", v);
  return text;
}

std::string ColourOperands(Colour c) {
  return Number(c.r / 255.0) + " " + Number(c.g / 255.0) + " " + Number(c.b / 255.0);
}

// A PDF string of Windows-1252 bytes: the delimiters and the backslash escaped, every byte outside
// printable ASCII in octal, so that the content streams are plain ASCII.
std::string PdfString(std::string_view bytes) {
  std::string out = "(";
  for (const char ch : bytes) {
    const auto code = static_cast<unsigned char>(ch);
    if (ch == '(' || ch == ')' || ch == '\\') {
      out += '\\';
      out += ch;
    } else if (code < 0x20 || code > 0x7E) {
      char octal[8];
      std::snprintf(octal, sizeof octal, "\\%03o", code);
      out += octal;
    } else {
      out += ch;
    }
  }
  return out + ")";
}

// The drawing of one page, with the top of the page as the origin and y going down.
class Page {
 public:
  void Text(double x, double baseline, Face face, double size, Colour c, std::string_view text) {
    ops_ += "BT /" + std::string(kFaceResource[static_cast<int>(face)]) + " " + Number(size) +
            " Tf " + ColourOperands(c) + " rg " + Number(x) + " " + Number(kPageHeight - baseline) +
            " Td " + PdfString(text) + " Tj ET\n";
  }
  void Fill(double x, double top, double w, double h, Colour c) {
    ops_ += ColourOperands(c) + " rg " + Box(x, top, w, h) + " re f\n";
  }
  void Frame(double x, double top, double w, double h, Colour c, double width) {
    ops_ += ColourOperands(c) + " RG " + Number(width) + " w " + Box(x, top, w, h) + " re S\n";
  }
  void Line(double x1, double y1, double x2, double y2, Colour c, double width) {
    ops_ += ColourOperands(c) + " RG " + Number(width) + " w " + Number(x1) + " " +
            Number(kPageHeight - y1) + " m " + Number(x2) + " " + Number(kPageHeight - y2) +
            " l S\n";
  }
  const std::string& Operations() const { return ops_; }

 private:
  static std::string Box(double x, double top, double w, double h) {
    return Number(x) + " " + Number(kPageHeight - top - h) + " " + Number(w) + " " + Number(h);
  }
  std::string ops_;
};

// ---- Lines of text
// ---------------------------------------------------------------------------------

// The text as the fonts can print it: line breaks kept, carriage returns dropped, every other
// control byte a blank.
std::string Printable(std::string_view text) {
  std::string out;
  for (const char ch : text) {
    if (ch == '\r') continue;
    out += (ch != '\n' && static_cast<unsigned char>(ch) < 0x20) ? ' ' : ch;
  }
  return out;
}

// Breaks a text into lines no wider than `width`: at blanks where it can (the blanks inside a line
// are kept as they came), inside a word only when the word alone is wider than a line.
std::vector<std::string> Wrap(std::string_view text, Face face, double size, double width) {
  std::vector<std::string> lines;
  const std::string printable = Printable(text);
  std::string_view rest = printable;
  for (;;) {
    const std::size_t end = rest.find('\n');
    std::string_view paragraph = rest.substr(0, end);
    do {
      std::size_t breakAt = paragraph.size();
      double used = 0;
      std::size_t lastBlank = std::string_view::npos;
      for (std::size_t i = 0; i < paragraph.size(); ++i) {
        if (paragraph[i] == ' ') lastBlank = i;
        used += TextWidth(paragraph.substr(i, 1), face, size);
        if (used > width && i > 0) {
          breakAt = (lastBlank != std::string_view::npos && lastBlank > 0) ? lastBlank : i;
          break;
        }
      }
      std::string_view line = paragraph.substr(0, breakAt);
      // The blanks at a break end the line; a text's own blanks at its start or end are kept.
      const bool broken = breakAt < paragraph.size();
      if (broken)
        while (!line.empty() && line.back() == ' ') line.remove_suffix(1);
      lines.emplace_back(line);
      paragraph.remove_prefix(breakAt);
      if (broken)
        while (!paragraph.empty() && paragraph.front() == ' ') paragraph.remove_prefix(1);
    } while (!paragraph.empty());
    if (end == std::string_view::npos) break;
    rest.remove_prefix(end + 1);
  }
  return lines;
}

// ---- Tables
// ----------------------------------------------------------------------------------------

struct Cell {
  std::vector<std::string> lines;
  Face face = Face::kRegular;
  double size = kCellPoints;
  Colour colour = kBlack;
};

struct LaidRow {
  std::vector<Cell> cells;  // one a column, or one across the table for a detail
  double height = 0;
  bool detail = false;
};

struct LaidTable {
  std::vector<double> widths;
  bool header = false;
  LaidRow headerRow;
  std::vector<LaidRow> rows;
  double Height() const {
    double h = header ? headerRow.height : 0;
    for (const LaidRow& r : rows) h += r.height;
    return h;
  }
};

std::vector<double> ColumnWidths(const std::vector<DocColumn>& columns) {
  double given = 0;
  int shared = 0;
  for (const DocColumn& c : columns) {
    if (c.width > 0)
      given += c.width;
    else
      ++shared;
  }
  const double left = std::max(0.0, 100.0 - given);
  std::vector<double> widths;
  for (const DocColumn& c : columns) {
    const double percent = c.width > 0 ? c.width : (shared > 0 ? left / shared : 0);
    widths.push_back(kTextWidth * percent / std::max(100.0, given));
  }
  return widths;
}

Cell MakeCell(const std::string& text, Face face, double size, Colour colour, double width) {
  Cell cell;
  cell.face = face;
  cell.size = size;
  cell.colour = colour;
  cell.lines = Wrap(text, face, size, std::max(1.0, width - 2 * kCellPadding));
  return cell;
}

double RowHeight(const std::vector<Cell>& cells) {
  double h = 0;
  for (const Cell& c : cells)
    h = std::max(h, static_cast<double>(c.lines.size()) * c.size * kLeading);
  return h + 2 * kCellPaddingAbove;
}

LaidTable LayOutTable(const DocBlock& b) {
  LaidTable t;
  t.widths = ColumnWidths(b.columns);
  for (const DocColumn& c : b.columns) t.header = t.header || !c.title.empty();
  if (t.header) {
    for (std::size_t c = 0; c < b.columns.size(); ++c)
      t.headerRow.cells.push_back(
          MakeCell(b.columns[c].title, Face::kBold, kCellPoints, kBlack, t.widths[c]));
    t.headerRow.height = RowHeight(t.headerRow.cells);
  }
  for (const DocRow& row : b.rows) {
    LaidRow laid;
    laid.detail = row.detail;
    if (row.detail) {
      laid.cells.push_back(MakeCell(row.cells.empty() ? std::string() : row.cells[0], Face::kMono,
                                    kDigestPoints, kDetailColour, kTextWidth));
    } else {
      for (std::size_t c = 0; c < b.columns.size(); ++c) {
        const DocColumn& col = b.columns[c];
        const std::string text = c < row.cells.size() ? row.cells[c] : std::string();
        laid.cells.push_back(
            col.fixedPitch ? MakeCell(text, Face::kMono, kCellPoints, kBlack, t.widths[c])
            : col.label    ? MakeCell(text, Face::kBold, kCellPoints, kLabelColour, t.widths[c])
                           : MakeCell(text, Face::kRegular, kCellPoints, kBlack, t.widths[c]));
      }
    }
    laid.height = RowHeight(laid.cells);
    t.rows.push_back(std::move(laid));
  }
  return t;
}

// ---- The layout
// ------------------------------------------------------------------------------------

// Space before and after each kind of block, in points.
struct Spacing {
  double before, after;
};
Spacing SpacingOf(DocBlock::Kind kind) {
  using K = DocBlock::Kind;
  switch (kind) {
    case K::kTitle:
      return {0, 4};
    case K::kVerdict:
      return {5, 3};
    case K::kHeading:
      return {7, 2};
    case K::kParagraph:
      return {0, 4};
    case K::kItem:
      return {0, 2};
    case K::kTable:
      return {1, 4};
  }
  return {0, 0};
}

class Layout {
 public:
  explicit Layout(const Document& d) : d_(d) { NewPage(); }

  std::vector<Page> Run() {
    for (std::size_t i = 0; i < d_.blocks.size(); ++i) {
      const DocBlock& b = d_.blocks[i];
      const DocBlock* next = i + 1 < d_.blocks.size() ? &d_.blocks[i + 1] : nullptr;
      Add(b, next);
    }
    Footers();
    return std::move(pages_);
  }

 private:
  Page& Current() { return pages_.back(); }
  bool AtTop() const { return y_ <= kTopMargin; }

  void NewPage() {
    pages_.emplace_back();
    y_ = kTopMargin;
  }

  // A unit of `height` starts the next page when it does not fit on this one (a unit taller than a
  // page is placed all the same, from the top of a page).
  void Room(double height) {
    if (y_ + height > kBodyBottom && !AtTop()) NewPage();
  }

  void Space(double points) {
    if (!AtTop()) y_ += points;
  }

  struct TextStyle {
    Face face;
    double size;
    Colour colour;
  };

  static TextStyle StyleOf(DocBlock::Kind kind) {
    using K = DocBlock::Kind;
    switch (kind) {
      case K::kTitle:
        return {Face::kBold, kTitlePoints, kHeadingColour};
      case K::kHeading:
        return {Face::kBold, kHeadingPoints, kHeadingColour};
      case K::kVerdict:
        return {Face::kBold, kVerdictPoints, kBlack};
      default:
        return {Face::kRegular, kBodyPoints, kBlack};
    }
  }

  static double TextIndent(DocBlock::Kind kind) {
    return kind == DocBlock::Kind::kItem ? kItemIndent : 0.0;
  }

  static std::vector<std::string> Lines(const DocBlock& b) {
    const TextStyle s = StyleOf(b.kind);
    const double width = b.kind == DocBlock::Kind::kVerdict ? kTextWidth - 2 * kVerdictPadding
                                                            : kTextWidth - TextIndent(b.kind);
    return Wrap(b.text, s.face, s.size, width);
  }

  static double VerdictHeight(const std::vector<std::string>& lines) {
    return static_cast<double>(lines.size()) * kVerdictPoints * kLeading + 2 * kVerdictPadding;
  }

  // The height of the start of a block that must stay with the heading above it: a short table of
  // facts whole, otherwise its first lines or rows.
  static double Start(const DocBlock& b) {
    using K = DocBlock::Kind;
    const Spacing sp = SpacingOf(b.kind);
    if (b.kind == K::kTable) {
      const LaidTable t = LayOutTable(b);
      if (!t.header && t.Height() <= kBodyHeight * kWholeTableShare) return sp.before + t.Height();
      double h = sp.before + (t.header ? t.headerRow.height : 0);
      for (std::size_t r = 0; r < t.rows.size() && r < kLinesAfterHeading; ++r)
        h += t.rows[r].height;
      return h;
    }
    const std::vector<std::string> lines = Lines(b);
    if (b.kind == K::kVerdict) return sp.before + VerdictHeight(lines);
    const double shown = std::min<double>(static_cast<double>(lines.size()), kLinesAfterHeading);
    return sp.before + shown * StyleOf(b.kind).size * kLeading;
  }

  void Add(const DocBlock& b, const DocBlock* next) {
    using K = DocBlock::Kind;
    const Spacing sp = SpacingOf(b.kind);
    switch (b.kind) {
      case K::kTable:
        Space(sp.before);
        Table(b);
        break;
      case K::kVerdict:
        Space(sp.before);
        Verdict(b);
        break;
      case K::kHeading: {
        const std::vector<std::string> lines = Lines(b);
        const double own = static_cast<double>(lines.size()) * kHeadingPoints * kLeading;
        // A heading never stays alone at the foot of a page.
        Room(sp.before + own + sp.after + (next ? Start(*next) : 0));
        Space(sp.before);
        TextLines(b, lines);
        break;
      }
      default:
        Space(sp.before);
        TextLines(b, Lines(b));
        break;
    }
    y_ += sp.after;
  }

  void TextLines(const DocBlock& b, const std::vector<std::string>& lines) {
    const TextStyle s = StyleOf(b.kind);
    const double line = s.size * kLeading;
    const double x = kSideMargin + TextIndent(b.kind);
    for (std::size_t i = 0; i < lines.size(); ++i) {
      Room(line);
      const double baseline = y_ + s.size * kBaseline;
      if (i == 0 && b.kind == DocBlock::Kind::kItem)
        Current().Text(kSideMargin + kBulletIndent, baseline, s.face, s.size, s.colour, kBullet);
      Current().Text(x, baseline, s.face, s.size, s.colour, lines[i]);
      y_ += line;
    }
  }

  void Verdict(const DocBlock& b) {
    const Tint tint = TintOf(b.tone);
    const std::vector<std::string> lines = Lines(b);
    const double height = VerdictHeight(lines);
    Room(height);
    Current().Fill(kSideMargin, y_, kTextWidth, height, tint.fill);
    Current().Frame(kSideMargin, y_, kTextWidth, height, tint.border, kVerdictRuleWidth);
    double top = y_ + kVerdictPadding;
    for (const std::string& line : lines) {
      const double width = TextWidth(line, Face::kBold, kVerdictPoints);
      Current().Text(kSideMargin + (kTextWidth - width) / 2, top + kVerdictPoints * kBaseline,
                     Face::kBold, kVerdictPoints, tint.text, line);
      top += kVerdictPoints * kLeading;
    }
    y_ += height;
  }

  void Row(const LaidTable& t, const LaidRow& row, bool isHeader) {
    double x = kSideMargin;
    if (isHeader) Current().Fill(kSideMargin, y_, kTextWidth, row.height, kHeaderFill);
    for (std::size_t c = 0; c < row.cells.size(); ++c) {
      const Cell& cell = row.cells[c];
      const double width = row.detail ? kTextWidth : t.widths[c];
      double top = y_ + kCellPaddingAbove;
      for (const std::string& line : cell.lines) {
        Current().Text(x + kCellPadding, top + cell.size * kBaseline, cell.face, cell.size,
                       cell.colour, line);
        top += cell.size * kLeading;
      }
      if (t.header && c > 0 && !row.detail)
        Current().Line(x, y_, x, y_ + row.height, kRuleColour, kRuleWidth);
      x += width;
    }
    // A table of figures gets its grid; a list of facts reads as a list.
    if (t.header) Current().Frame(kSideMargin, y_, kTextWidth, row.height, kRuleColour, kRuleWidth);
    y_ += row.height;
  }

  void Table(const DocBlock& b) {
    if (b.columns.empty()) return;
    const LaidTable t = LayOutTable(b);
    if (!t.header && t.rows.empty()) return;
    // The header goes with the first row; a row is never cut across two pages, and the header is
    // repeated over the rows that go on to the next page.
    if (t.header) {
      Room(t.headerRow.height + (t.rows.empty() ? 0 : t.rows.front().height));
      Row(t, t.headerRow, true);
    }
    for (const LaidRow& row : t.rows) {
      if (y_ + row.height > kBodyBottom && !AtTop()) {
        NewPage();
        if (t.header) Row(t, t.headerRow, true);
      }
      Row(t, row, false);
    }
  }

  void Footers() {
    const std::string count = std::to_string(pages_.size());
    const double rule = kPageHeight - kBottomMargin - kFooterBand * 0.6;
    const double baseline = kPageHeight - kBottomMargin - 2;
    for (std::size_t i = 0; i < pages_.size(); ++i) {
      Page& page = pages_[i];
      page.Line(kSideMargin, rule, kPageWidth - kSideMargin, rule, kRuleColour, kRuleWidth);
      const std::string number = std::to_string(i + 1) + " / " + count;
      const double numberWidth = TextWidth(number, Face::kRegular, kFooterPoints);
      page.Text(kPageWidth - kSideMargin - numberWidth, baseline, Face::kRegular, kFooterPoints,
                kLabelColour, number);
      const std::vector<std::string> footer =
          Wrap(d_.footer, Face::kRegular, kFooterPoints, kTextWidth - numberWidth - 12);
      if (!footer.empty())
        page.Text(kSideMargin, baseline, Face::kRegular, kFooterPoints, kLabelColour,
                  footer.front());
    }
  }

  const Document& d_;
  std::vector<Page> pages_;
  double y_ = kTopMargin;
};

// ---- The file
// --------------------------------------------------------------------------------------

// A text string of the Info dictionary: UTF-16BE with its byte-order mark, in hexadecimal, so that
// every Windows-1252 letter reaches the viewer's title bar.
std::string InfoString(const std::string& cp1252) {
  const std::string utf8 = Utf8FromCp1252(cp1252);
  std::vector<std::uint16_t> units;
  for (std::size_t i = 0; i < utf8.size();) {
    const auto lead = static_cast<unsigned char>(utf8[i]);
    char32_t cp = lead;
    int extra = 0;
    if (lead >= 0xF0) {
      cp = lead & 0x07;
      extra = 3;
    } else if (lead >= 0xE0) {
      cp = lead & 0x0F;
      extra = 2;
    } else if (lead >= 0xC0) {
      cp = lead & 0x1F;
      extra = 1;
    }
    ++i;
    for (int k = 0; k < extra && i < utf8.size(); ++k, ++i)
      cp = (cp << 6) | (static_cast<unsigned char>(utf8[i]) & 0x3F);
    if (cp >= 0x10000) {
      cp -= 0x10000;
      units.push_back(static_cast<std::uint16_t>(0xD800 + (cp >> 10)));
      units.push_back(static_cast<std::uint16_t>(0xDC00 + (cp & 0x3FF)));
    } else {
      units.push_back(static_cast<std::uint16_t>(cp));
    }
  }
  std::string out = "<FEFF";
  for (const std::uint16_t u : units) {
    char hex[8];
    std::snprintf(hex, sizeof hex, "%04X", u);
    out += hex;
  }
  return out + ">";
}

class PdfFile {
 public:
  // Objects are numbered in the order they are added, from 1.
  int Add(const std::string& body) {
    offsets_.push_back(bytes_.size());
    const int number = static_cast<int>(offsets_.size());
    bytes_ += std::to_string(number) + " 0 obj\n" + body + "\nendobj\n";
    return number;
  }
  // A number for an object whose body is known later (the page tree names its pages).
  int Reserve() {
    offsets_.push_back(0);
    return static_cast<int>(offsets_.size());
  }
  void Fill(int number, const std::string& body) {
    offsets_[static_cast<std::size_t>(number - 1)] = bytes_.size();
    bytes_ += std::to_string(number) + " 0 obj\n" + body + "\nendobj\n";
  }
  std::string Finish(int root, int info) {
    const std::size_t xref = bytes_.size();
    bytes_ += "xref\n0 " + std::to_string(offsets_.size() + 1) + "\n0000000000 65535 f \n";
    for (const std::size_t offset : offsets_) {
      char entry[24];
      std::snprintf(entry, sizeof entry, "%010zu 00000 n \n", offset);
      bytes_ += entry;
    }
    bytes_ += "trailer\n<< /Size " + std::to_string(offsets_.size() + 1) + " /Root " +
              std::to_string(root) + " 0 R /Info " + std::to_string(info) + " 0 R >>\nstartxref\n" +
              std::to_string(xref) + "\n%%EOF\n";
    return std::move(bytes_);
  }

 private:
  // The second line's bytes above 127 tell file transfers that the file is binary.
  std::string bytes_ = "%PDF-1.4\n%\xE2\xE3\xCF\xD3\n";
  std::vector<std::size_t> offsets_;
};

// The document whole or nothing: written under a temporary name beside `path`, then renamed over
// it, so that a viewer never opens half a report and a failure leaves nothing that looks like one.
std::string WriteWhole(const std::string& path, const std::string& bytes) {
  namespace fs = std::filesystem;
  const std::string temporary = path + ".part";
  struct Closer {
    void operator()(std::FILE* f) const { std::fclose(f); }
  };
  std::unique_ptr<std::FILE, Closer> file(std::fopen(temporary.c_str(), "wb"));
  if (!file) return "cannot create " + path + ": " + std::strerror(errno);
  const bool written = std::fwrite(bytes.data(), 1, bytes.size(), file.get()) == bytes.size() &&
                       std::fflush(file.get()) == 0;
  const int error = errno;
  const bool closed = std::fclose(file.release()) == 0;
  std::error_code ec;
  if (!written || !closed) {
    fs::remove(temporary, ec);
    return "cannot write " + path + ": " + std::strerror(written ? errno : error);
  }
  fs::rename(temporary, path, ec);
  if (ec) {
    std::error_code ignored;
    fs::remove(temporary, ignored);
    return "cannot write " + path + ": " + ec.message();
  }
  return "";
}

class StandardFontPdfWriter : public DocumentWriter {
 public:
  std::string WritePdf(const Document& document, const std::string& path) override {
    return WriteWhole(path, PdfBytes(document));
  }
};

}  // namespace

std::string PdfBytes(const Document& document) {
  const std::vector<Page> pages = Layout(document).Run();

  PdfFile pdf;
  const int catalog = pdf.Reserve();
  const int tree = pdf.Reserve();
  std::string fonts;
  for (std::size_t f = 0; f < kFaceResource.size(); ++f) {
    const int font = pdf.Add(std::string("<< /Type /Font /Subtype /Type1 /BaseFont /") +
                             kFaceBaseFont[f] + " /Encoding /WinAnsiEncoding >>");
    fonts += std::string(" /") + kFaceResource[f] + " " + std::to_string(font) + " 0 R";
  }
  const std::string resources = "<< /Font <<" + fonts + " >> >>";
  std::string kids;
  for (const Page& page : pages) {
    const std::string& ops = page.Operations();
    const int content =
        pdf.Add("<< /Length " + std::to_string(ops.size()) + " >>\nstream\n" + ops + "endstream");
    const int object =
        pdf.Add("<< /Type /Page /Parent " + std::to_string(tree) + " 0 R /MediaBox [0 0 " +
                Number(kPageWidth) + " " + Number(kPageHeight) + "] /Resources " + resources +
                " /Contents " + std::to_string(content) + " 0 R >>");
    if (!kids.empty()) kids += ' ';
    kids += std::to_string(object) + " 0 R";
  }
  pdf.Fill(tree,
           "<< /Type /Pages /Kids [" + kids + "] /Count " + std::to_string(pages.size()) + " >>");
  pdf.Fill(catalog, "<< /Type /Catalog /Pages " + std::to_string(tree) + " 0 R >>");
  const int info = pdf.Add("<< /Title " + InfoString(document.title) +
                           " /Creator (RL4093 loader) /Producer (RL4093 loader) >>");
  return pdf.Finish(catalog, info);
}

std::shared_ptr<DocumentWriter> MakePdfWriter() {
  return std::make_shared<StandardFontPdfWriter>();
}

}  // namespace rl
