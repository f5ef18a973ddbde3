// Printable documents: a document described as titles, headings, paragraphs and tables, without a
// toolkit, and the service that lays such a description out as a PDF file. The loader's logic
// builds the description; the writer installed by each executable's main (Qt's in the programs)
// lays it out on A4 pages.
//
// Texts are Windows-1252 bytes, as the loader keeps them, and are always printed as they are:
// nothing in them is read as markup, so an answer of the instrument holding '<' or '&' prints as
// it came.
#pragma once

#include <memory>
#include <string>
#include <vector>

namespace rl {

struct DocColumn {
  std::string title;        // header cell; a table whose titles are all empty has no header row
  int width = 0;            // share of the text width in percent; 0 shares what the others leave
  bool label = false;       // the names of a two-column list of facts, set apart from the values
  bool fixedPitch = false;  // figures read character by character
};

struct DocRow {
  std::vector<std::string> cells;
  // A detail of the row above it, on one line across the whole table in a fixed-pitch font (a
  // digest is too long for a column and must not be broken); only cells[0] is printed.
  bool detail = false;
};

struct DocBlock {
  enum class Kind { kTitle, kVerdict, kHeading, kParagraph, kItem, kTable };
  // How a verdict is coloured: the renderer chooses the colours.
  enum class Tone { kPlain, kGood, kCaution, kBad };

  Kind kind = Kind::kParagraph;
  std::string text;                // every kind but a table; a new line starts a new paragraph
  Tone tone = Tone::kPlain;        // verdict
  std::vector<DocColumn> columns;  // table
  std::vector<DocRow> rows;        // table
};

struct Document {
  std::string title;   // the file's title, as PDF viewers show it
  std::string footer;  // printed at the foot of every page, beside the page number
  std::vector<DocBlock> blocks;

  void Title(std::string text);
  // The outcome of what the document reports on, in large type.
  void Verdict(std::string text, DocBlock::Tone tone);
  void Heading(std::string text);
  void Paragraph(std::string text);
  // One entry of a bulleted list; consecutive items make one list.
  void Item(std::string text);
  void Table(std::vector<DocColumn> columns, std::vector<DocRow> rows);
};

class DocumentWriter {
 public:
  virtual ~DocumentWriter() = default;
  // Lays `document` out on A4 pages as a PDF file at `path`, replacing any file there. Returns ""
  // or the reason it could not; after a failure no file is left at `path`.
  virtual std::string WritePdf(const Document& document, const std::string& path) = 0;
};

// nullptr removes the writer.
void InstallDocumentWriter(std::shared_ptr<DocumentWriter> writer);
// Through the installed writer: "" or the reason the file could not be written ("no document
// writer" when none is installed). May be called from any thread.
std::string WriteDocumentPdf(const Document& document, const std::string& path);

}  // namespace rl
