#include "platform/qt/document_pdf.h"

#include <QAbstractTextDocumentLayout>
#include <QColor>
#include <QFile>
#include <QFont>
#include <QFontMetricsF>
#include <QGuiApplication>
#include <QPageLayout>
#include <QPageSize>
#include <QPainter>
#include <QPdfWriter>
#include <QPen>
#include <QSaveFile>
#include <QTextCursor>
#include <QTextDocument>
#include <QTextFrame>
#include <QTextList>
#include <QTextTable>
#include <QThread>
#include <algorithm>
#include <memory>
#include <vector>

#include "platform/cp1252.h"

namespace rl {

namespace {

// Lengths in text formats (padding, borders, spacing) are pixels at 96 dpi, which the layout
// scales to the writer's resolution; font sizes are points.
constexpr qreal kBodyPoints = 10.0;
constexpr qreal kCellPoints = 9.0;
constexpr qreal kDigestPoints = 8.0;
constexpr qreal kTitlePoints = 17.0;
constexpr qreal kVerdictPoints = 20.0;
constexpr qreal kHeadingPoints = 12.0;
constexpr qreal kFooterPoints = 7.5;
const QColor kHeadingColour(0x1F, 0x3A, 0x5F);
const QColor kRuleColour(0xB0, 0xB7, 0xC0);
const QColor kHeaderFill(0xE8, 0xEC, 0xF1);
const QColor kLabelColour(0x44, 0x4C, 0x56);
const QColor kDetailColour(0x50, 0x50, 0x50);
// Marks left on the laid-out document for the page breaking: a heading, and a table of facts.
constexpr int kHeadingMark = QTextFormat::UserProperty + 1;
constexpr int kFactsMark = QTextFormat::UserProperty + 2;
// A table of facts up to this share of a page is kept on one page with its heading.
constexpr qreal kWholeTableShare = 0.35;
// Lines of a section that must follow its heading on the same page.
constexpr int kLinesAfterHeading = 3;

// Line breaks inside a text stay within its paragraph, list entry or cell.
QString Q(const std::string& cp1252) {
  const std::string utf8 = Utf8FromCp1252(cp1252);
  QString s = QString::fromUtf8(utf8.data(), static_cast<qsizetype>(utf8.size()));
  s.remove(QLatin1Char('\r'));
  s.replace(QLatin1Char('\n'), QChar::LineSeparator);
  return s;
}

QFont Font(const char* family, qreal points, bool bold = false) {
  QFont f(QString::fromLatin1(family));
  f.setPointSizeF(points);
  f.setBold(bold);
  // Without shaping, "fi" and "ff" stay two letters: a ligature glyph would make "fichier" or
  // "effacé" unfindable when the report is searched or its text copied.
  f.setStyleStrategy(QFont::PreferNoShaping);
  return f;
}

QTextCharFormat Chars(const QFont& font, const QColor& colour = Qt::black) {
  QTextCharFormat f;
  f.setFont(font);
  f.setForeground(colour);
  return f;
}

struct Tint {
  QColor text, fill, border;
};

Tint TintOf(DocBlock::Tone tone) {
  switch (tone) {
    case DocBlock::Tone::kGood:
      return {QColor(0x1B, 0x5E, 0x20), QColor(0xE8, 0xF5, 0xE9), QColor(0x2E, 0x7D, 0x32)};
    case DocBlock::Tone::kCaution:
      return {QColor(0x8A, 0x4B, 0x00), QColor(0xFF, 0xF4, 0xE0), QColor(0xEF, 0x8F, 0x00)};
    case DocBlock::Tone::kBad:
      return {QColor(0xB7, 0x1C, 0x1C), QColor(0xFD, 0xEC, 0xEA), QColor(0xC6, 0x28, 0x28)};
    case DocBlock::Tone::kPlain:
      break;
  }
  return {Qt::black, QColor(0xF2, 0xF2, 0xF2), QColor(0x80, 0x80, 0x80)};
}

// Fills a QTextDocument from the description, block by block.
class Composer {
 public:
  explicit Composer(QTextDocument& doc) : doc_(doc), cursor_(&doc) {}

  void Add(const DocBlock& b) {
    using K = DocBlock::Kind;
    if (b.kind != K::kItem) list_ = nullptr;
    switch (b.kind) {
      case K::kTitle: {
        QTextBlockFormat f;
        f.setBottomMargin(4);
        Paragraph(f, Q(b.text), Chars(Font("DejaVu Sans", kTitlePoints, true), kHeadingColour));
        break;
      }
      case K::kVerdict:
        Verdict(b);
        break;
      case K::kHeading: {
        QTextBlockFormat f;
        f.setTopMargin(8);
        f.setBottomMargin(3);
        f.setProperty(kHeadingMark, true);
        Paragraph(f, Q(b.text), Chars(Font("DejaVu Sans", kHeadingPoints, true), kHeadingColour));
        break;
      }
      case K::kParagraph: {
        QTextBlockFormat f;
        f.setBottomMargin(4);
        Paragraph(f, Q(b.text), Chars(Font("DejaVu Sans", kBodyPoints)));
        break;
      }
      case K::kItem:
        Item(b);
        break;
      case K::kTable:
        Table(b);
        break;
    }
  }

 private:
  // The document starts with an empty block, and a table leaves one after it: those are used
  // before a new block is opened, so that no stray empty line appears.
  void OpenBlock(const QTextBlockFormat& f, const QTextCharFormat& c) {
    if (fresh_) {
      cursor_.setBlockFormat(f);
      cursor_.setBlockCharFormat(c);
      fresh_ = false;
    } else {
      cursor_.insertBlock(f, c);
    }
  }

  void Paragraph(const QTextBlockFormat& f, const QString& text, const QTextCharFormat& c) {
    OpenBlock(f, c);
    cursor_.insertText(text, c);
  }

  void Item(const DocBlock& b) {
    const QTextCharFormat c = Chars(Font("DejaVu Sans", kBodyPoints));
    QTextBlockFormat f;
    f.setBottomMargin(2);
    OpenBlock(f, c);
    if (list_) {
      list_->add(cursor_.block());
    } else {
      QTextListFormat lf;
      lf.setStyle(QTextListFormat::ListDisc);
      lf.setIndent(1);
      list_ = cursor_.createList(lf);
    }
    cursor_.insertText(Q(b.text), c);
  }

  void AfterTable() {
    cursor_ = doc_.rootFrame()->lastCursorPosition();
    fresh_ = true;
  }

  void Verdict(const DocBlock& b) {
    const Tint tint = TintOf(b.tone);
    QTextTableFormat tf;
    tf.setWidth(QTextLength(QTextLength::PercentageLength, 100));
    tf.setBorder(2);
    tf.setBorderStyle(QTextFrameFormat::BorderStyle_Solid);
    tf.setBorderBrush(tint.border);
    tf.setBorderCollapse(true);
    tf.setCellSpacing(0);
    tf.setCellPadding(7);
    tf.setTopMargin(6);
    tf.setBottomMargin(2);
    QTextTable* t = cursor_.insertTable(1, 1, tf);
    QTextTableCell box = t->cellAt(0, 0);
    QTextTableCellFormat fill = box.format().toTableCellFormat();
    fill.setBackground(tint.fill);
    box.setFormat(fill);
    QTextCursor cell = box.firstCursorPosition();
    QTextBlockFormat centred;
    centred.setAlignment(Qt::AlignHCenter);
    cell.setBlockFormat(centred);
    cell.insertText(Q(b.text), Chars(Font("DejaVu Sans", kVerdictPoints, true), tint.text));
    AfterTable();
  }

  void Table(const DocBlock& b) {
    const int columns = static_cast<int>(b.columns.size());
    if (columns == 0) return;
    bool header = false;
    for (const DocColumn& col : b.columns) header = header || !col.title.empty();
    const int rows = static_cast<int>(b.rows.size()) + (header ? 1 : 0);
    if (rows == 0) return;

    QTextTableFormat tf;
    tf.setWidth(QTextLength(QTextLength::PercentageLength, 100));
    tf.setCellSpacing(0);
    tf.setCellPadding(2);
    tf.setBorderCollapse(true);
    tf.setTopMargin(1);
    tf.setBottomMargin(4);
    // A list of facts reads as a list; a table of figures gets its grid and a header that is
    // repeated when the table goes on over the next page.
    tf.setBorder(header ? 1 : 0);
    tf.setBorderBrush(kRuleColour);
    tf.setBorderStyle(header ? QTextFrameFormat::BorderStyle_Solid
                             : QTextFrameFormat::BorderStyle_None);
    if (header) tf.setHeaderRowCount(1);
    if (!header) tf.setProperty(kFactsMark, true);
    QList<QTextLength> widths;
    for (const DocColumn& col : b.columns)
      widths.append(col.width > 0 ? QTextLength(QTextLength::PercentageLength, col.width)
                                  : QTextLength(QTextLength::VariableLength, 0));
    tf.setColumnWidthConstraints(widths);
    QTextTable* t = cursor_.insertTable(rows, columns, tf);

    const QTextCharFormat plain = Chars(Font("DejaVu Sans", kCellPoints));
    const QTextCharFormat label = Chars(Font("DejaVu Sans", kCellPoints, true), kLabelColour);
    const QTextCharFormat fixed = Chars(Font("DejaVu Sans Mono", kCellPoints));
    const QTextCharFormat digest = Chars(Font("DejaVu Sans Mono", kDigestPoints), kDetailColour);
    int r = 0;
    if (header) {
      for (int c = 0; c < columns; ++c) {
        QTextTableCell cell = t->cellAt(0, c);
        QTextTableCellFormat cf = cell.format().toTableCellFormat();
        cf.setBackground(kHeaderFill);
        cell.setFormat(cf);
        cell.firstCursorPosition().insertText(Q(b.columns[static_cast<std::size_t>(c)].title),
                                              Chars(Font("DejaVu Sans", kCellPoints, true)));
      }
      r = 1;
    }
    for (const DocRow& row : b.rows) {
      if (row.detail) {
        t->mergeCells(r, 0, 1, columns);
        if (!row.cells.empty())
          t->cellAt(r, 0).firstCursorPosition().insertText(Q(row.cells[0]), digest);
      } else {
        for (int c = 0; c < columns && c < static_cast<int>(row.cells.size()); ++c) {
          const DocColumn& col = b.columns[static_cast<std::size_t>(c)];
          t->cellAt(r, c).firstCursorPosition().insertText(
              Q(row.cells[static_cast<std::size_t>(c)]), col.fixedPitch ? fixed
                                                         : col.label    ? label
                                                                        : plain);
        }
      }
      ++r;
    }
    AfterTable();
  }

  QTextDocument& doc_;
  QTextCursor cursor_;
  bool fresh_ = true;
  QTextList* list_ = nullptr;
};

// The layout breaks pages between lines and table rows only. A heading left alone at the foot of
// a page, or three facts of a short list cut from the other two, read badly on paper: such a
// heading starts the next page. Headings are taken in order, so each break only moves what
// follows it.
void KeepSectionsTogether(QTextDocument& doc, qreal pageHeight) {
  QAbstractTextDocumentLayout* layout = doc.documentLayout();
  const qreal line = QFontMetricsF(doc.defaultFont(), layout->paintDevice()).lineSpacing();
  for (QTextFrame::iterator it = doc.rootFrame()->begin(); !it.atEnd(); ++it) {
    QTextBlock heading = it.currentBlock();
    if (!heading.isValid() || !heading.blockFormat().boolProperty(kHeadingMark)) continue;
    QTextFrame::iterator next = it;
    ++next;
    if (next.atEnd()) continue;
    QTextFrame* table = next.currentFrame();
    const QRectF body =
        table ? layout->frameBoundingRect(table) : layout->blockBoundingRect(next.currentBlock());
    const bool whole = table && table->frameFormat().boolProperty(kFactsMark) &&
                       body.height() <= pageHeight * kWholeTableShare;
    const qreal end =
        whole ? body.bottom() : std::min(body.bottom(), body.top() + kLinesAfterHeading * line);
    const qreal top = layout->blockBoundingRect(heading).top();
    const int page = static_cast<int>(top / pageHeight);
    if (static_cast<int>((end - 1) / pageHeight) == page) continue;
    QTextBlockFormat f = heading.blockFormat();
    f.setPageBreakPolicy(QTextFormat::PageBreak_AlwaysBefore);
    QTextCursor(heading).setBlockFormat(f);
  }
}

class QtDocumentWriter : public DocumentWriter {
 public:
  std::string WritePdf(const Document& document, const std::string& path) override {
    if (!QGuiApplication::instance()) return "no Qt application to lay the document out";
    // Qt's text layout starts timers, which only threads that Qt started may do; the update's
    // worker is not one of them. The document is laid out on a thread of Qt's, waited for.
    std::string result;
    std::unique_ptr<QThread> writer(QThread::create([&] { result = Write(document, path); }));
    writer->start();
    writer->wait();
    return result;
  }

 private:
  static std::string Write(const Document& document, const std::string& path) {
    const QString target = QFile::decodeName(path.c_str());
    // The report appears whole or not at all: a viewer never opens half a file, and a failed
    // write leaves nothing that looks like a report.
    QSaveFile file(target);
    if (!file.open(QIODevice::WriteOnly))
      return "cannot create " + path + ": " + file.errorString().toStdString();

    QPdfWriter pdf(&file);
    pdf.setTitle(Q(document.title));
    pdf.setCreator(QStringLiteral("RL4093 loader"));
    pdf.setResolution(300);
    pdf.setPageLayout(QPageLayout(QPageSize(QPageSize::A4), QPageLayout::Portrait,
                                  QMarginsF(18, 15, 18, 12), QPageLayout::Millimeter));
    QPainter painter;
    if (!painter.begin(&pdf)) {
      file.cancelWriting();
      return "cannot start the PDF " + path;
    }

    QTextDocument doc;
    doc.documentLayout()->setPaintDevice(&pdf);
    doc.setDocumentMargin(0);
    doc.setDefaultFont(Font("DejaVu Sans", kBodyPoints));
    Composer composer(doc);
    for (const DocBlock& b : document.blocks) composer.Add(b);

    const QFont footerFont = Font("DejaVu Sans", kFooterPoints);
    const qreal footerLine = QFontMetricsF(footerFont, &pdf).height();
    const qreal footerHeight = footerLine * 2.2;
    const QSizeF page(pdf.width(), pdf.height() - footerHeight);
    doc.setPageSize(page);
    KeepSectionsTogether(doc, page.height());
    const int pages = doc.pageCount();
    for (int i = 0; i < pages; ++i) {
      if (i > 0) pdf.newPage();
      painter.save();
      painter.translate(0, -i * page.height());
      doc.drawContents(&painter, QRectF(0, i * page.height(), page.width(), page.height()));
      painter.restore();

      const qreal top = pdf.height() - footerLine * 1.4;
      painter.setPen(QPen(kRuleColour, 0));
      painter.drawLine(QPointF(0, top - footerLine * 0.4),
                       QPointF(pdf.width(), top - footerLine * 0.4));
      painter.setPen(kLabelColour);
      painter.setFont(footerFont);
      const QRectF foot(0, top, pdf.width(), footerLine * 1.4);
      painter.drawText(foot, Qt::AlignLeft | Qt::AlignVCenter, Q(document.footer));
      painter.drawText(foot, Qt::AlignRight | Qt::AlignVCenter,
                       QStringLiteral("%1 / %2").arg(i + 1).arg(pages));
    }
    if (!painter.end()) {
      file.cancelWriting();
      return "cannot finish the PDF " + path;
    }
    if (!file.commit()) return "cannot write " + path + ": " + file.errorString().toStdString();
    return "";
  }
};

}  // namespace

std::shared_ptr<DocumentWriter> MakeQtDocumentWriter() {
  return std::make_shared<QtDocumentWriter>();
}

}  // namespace rl
