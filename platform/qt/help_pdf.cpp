// rl4093-helpdoc: lays out the installation notice, written as Markdown text, as a PDF.
//   rl4093-helpdoc <source.md> <output.pdf>
#include <QFile>
#include <QFont>
#include <QGuiApplication>
#include <QPageLayout>
#include <QPageSize>
#include <QPdfWriter>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextDocument>
#include <QTextTable>
#include <cstdio>

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: rl4093-helpdoc <source.md> <output.pdf>\n");
    return 2;
  }
  QGuiApplication app(argc, argv);
  const QString source = QString::fromLocal8Bit(argv[1]);
  const QString output = QString::fromLocal8Bit(argv[2]);

  QFile in(source);
  if (!in.open(QIODevice::ReadOnly)) {
    std::fprintf(stderr, "rl4093-helpdoc: cannot read %s: %s\n", argv[1],
                 in.errorString().toLocal8Bit().constData());
    return 1;
  }
  const QString markdown = QString::fromUtf8(in.readAll());
  if (markdown.trimmed().isEmpty()) {
    std::fprintf(stderr, "rl4093-helpdoc: %s is empty\n", argv[1]);
    return 1;
  }

  QTextDocument doc;
  QFont body(QStringLiteral("DejaVu Sans"));
  body.setPointSizeF(10.5);
  // Without ligatures: a word copied or searched in the PDF ("Profil", "effacés") reads as it was
  // written, not with the single "fi" or "ff" glyph.
  body.setStyleStrategy(QFont::PreferNoShaping);
  doc.setDefaultFont(body);
  doc.setDocumentMargin(0);
  doc.setDefaultStyleSheet(QStringLiteral("code { font-family: monospace; }"));
  doc.setMarkdown(markdown);
  // A table that runs onto the next page repeats its header row there, so that every page of it
  // can be read alone.
  for (QTextBlock block = doc.begin(); block.isValid(); block = block.next()) {
    QTextTable* table = QTextCursor(block).currentTable();
    if (table == nullptr || table->format().headerRowCount() == 1) continue;
    QTextTableFormat format = table->format();
    format.setHeaderRowCount(1);
    table->setFormat(format);
  }

  QPdfWriter pdf(output);
  // The document's title is its first heading, in the notice's own language.
  for (const QString& line : markdown.split(QLatin1Char('\n'))) {
    if (line.startsWith(QLatin1String("# "))) {
      pdf.setTitle(line.mid(2).trimmed());
      break;
    }
  }
  pdf.setCreator(QStringLiteral("RL4093 loader"));
  pdf.setPageLayout(QPageLayout(QPageSize(QPageSize::A4), QPageLayout::Portrait,
                                QMarginsF(20, 18, 20, 18), QPageLayout::Millimeter));
  doc.print(&pdf);
  // QPdfWriter reports nothing itself: a missing or empty file is the sign of a failure.
  if (!QFile::exists(output) || QFile(output).size() == 0) {
    std::fprintf(stderr, "rl4093-helpdoc: cannot write %s\n", argv[2]);
    return 1;
  }
  return 0;
}
