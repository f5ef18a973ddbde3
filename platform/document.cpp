/*
 * Collects a report as an ordered list of blocks and hands it to one process-wide writer that lays
 * it out as PDF. Each builder call appends exactly one block, so the block order is the call
 * order.
 */
#include "platform/document.h"

#include <mutex>
#include <utility>

namespace rl {

namespace {

std::mutex g_writerLock;
std::shared_ptr<DocumentWriter> g_writer;

DocBlock TextBlock(DocBlock::Kind kind, std::string text) {
  DocBlock b;
  b.kind = kind;
  b.text = std::move(text);
  return b;
}

}  // namespace

void Document::Title(std::string text) {
  blocks.push_back(TextBlock(DocBlock::Kind::kTitle, std::move(text)));
}

void Document::Verdict(std::string text, DocBlock::Tone tone) {
  blocks.push_back(TextBlock(DocBlock::Kind::kVerdict, std::move(text)));
  blocks.back().tone = tone;
}

void Document::Heading(std::string text) {
  blocks.push_back(TextBlock(DocBlock::Kind::kHeading, std::move(text)));
}

void Document::Paragraph(std::string text) {
  blocks.push_back(TextBlock(DocBlock::Kind::kParagraph, std::move(text)));
}

void Document::Item(std::string text) {
  blocks.push_back(TextBlock(DocBlock::Kind::kItem, std::move(text)));
}

void Document::Table(std::vector<DocColumn> columns, std::vector<DocRow> rows) {
  DocBlock b;
  b.kind = DocBlock::Kind::kTable;
  b.columns = std::move(columns);
  b.rows = std::move(rows);
  blocks.push_back(std::move(b));
}

// Installing null leaves no writer, so later writes return "no document writer" until another
// writer is installed.
void InstallDocumentWriter(std::shared_ptr<DocumentWriter> writer) {
  std::lock_guard<std::mutex> guard(g_writerLock);
  g_writer = std::move(writer);
}

std::string WriteDocumentPdf(const Document& document, const std::string& path) {
  std::shared_ptr<DocumentWriter> writer;
  {
    // The writer is held for the call only, so a concurrent install waits for no layout.
    std::lock_guard<std::mutex> guard(g_writerLock);
    // The local copy keeps the writer alive through WritePdf, even if another install replaces it
    // meanwhile.
    writer = g_writer;
  }
  if (!writer) return "no document writer";
  if (path.empty()) return "no file name for the document";
  // A missing writer is reported before a missing path; otherwise the writer's own message is
  // returned as it stands.
  return writer->WritePdf(document, path);
}

}  // namespace rl
