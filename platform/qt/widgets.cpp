// Painted widgets of the loader's windows.
#include "platform/qt/widgets.h"

#include <QFontDatabase>
#include <QFontInfo>
#include <QFontMetrics>
#include <QFontMetricsF>
#include <QHelpEvent>
#include <QPainter>
#include <QPainterPath>
#include <QPixmap>
#include <QPolygonF>
#include <QStyle>
#include <QToolTip>
#include <QtMath>

namespace rl::qt {

// Fixed pitch is judged by measuring rather than by trusting the font's own flag: "iii" and "WWW"
// have the same advance only when every glyph is equally wide. The positive-width check stops a
// font that measures both strings as zero from passing as equal.
bool IsMonospaced(const QFont& font) {
  const QFontMetricsF metrics(font);
  return metrics.horizontalAdvance(QStringLiteral("iii")) ==
             metrics.horizontalAdvance(QStringLiteral("WWW")) &&
         metrics.horizontalAdvance(QStringLiteral("iii")) > 0;
}

// Picks a monospaced font in a fixed order: first the system fixed font, then the named families,
// then every family the database marks as fixed pitch. A pointSize of zero or less keeps the
// font's own size.
QFont MonospaceFont(double pointSize) {
  auto sized = [pointSize](QFont f) {
    if (pointSize > 0) f.setPointSizeF(pointSize);
    return f;
  };
  QFont system = sized(QFontDatabase::systemFont(QFontDatabase::FixedFont));
  if (IsMonospaced(system)) return system;
  // Families found on common systems, then whatever the font database says is fixed.
  QStringList candidates = {QStringLiteral("DejaVu Sans Mono"), QStringLiteral("Liberation Mono"),
                            QStringLiteral("Noto Mono"),        QStringLiteral("Consolas"),
                            QStringLiteral("Courier New"),      QStringLiteral("Courier")};
  for (const QString& family : QFontDatabase::families())
    if (QFontDatabase::isFixedPitch(family)) candidates.append(family);
  for (const QString& family : candidates) {
    // Each candidate starts from the sized system font, so the requested point size carries over
    // to it.
    QFont f = system;
    f.setFamily(family);
    f.setStyleHint(QFont::TypeWriter, QFont::PreferMatch);
    f.setFixedPitch(true);
    // QFontInfo reports the family Qt actually matched. A family that is not installed is silently
    // substituted, fails this name comparison and is skipped even if the substitute is monospaced.
    if (QFontInfo(f).family().compare(family, Qt::CaseInsensitive) == 0 && IsMonospaced(f))
      return f;
  }
  // If no candidate passes, the system font is returned even though it failed the width test.
  return system;
}

// ---- LED ------------------------------------------------------------------------------------

LedWidget::LedWidget(QWidget* parent) : QWidget(parent) {
  // Height stays at the size hint while the width may follow the layout.
  setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
}

void LedWidget::SetOn(bool on) {
  // An unchanged state returns early, so repeated calls cause no repaint.
  if (on_ == on) return;
  on_ = on;
  update();
}

void LedWidget::SetLabel(const QString& text) {
  label_ = text;
  // The label's width is part of sizeHint, so the layout must ask for it again.
  updateGeometry();
  update();
}

void LedWidget::SetOnColor(const QColor& c) {
  onColor_ = c;
  update();
}

void LedWidget::SetTextColor(const QColor& c) {
  textColor_ = c;
  update();
}

void LedWidget::SetBold(bool bold) {
  QFont f = font();
  f.setBold(bold);
  setFont(f);
  // Bold text is wider, which changes the size hint.
  updateGeometry();
  update();
}

QSize LedWidget::sizeHint() const {
  const QFontMetrics fm(font());
  // The height is the font height, at least 16, plus 4. With a 13 px font, h = 20 and the width is
  // 20 + 6 + text advance + 4.
  const int h = std::max(fm.height(), 16) + 4;
  return {h + 6 + fm.horizontalAdvance(label_) + 4, h};
}

void LedWidget::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  // The lamp keeps a 2 px margin and never exceeds 16 px. A 20 px tall widget gives a 16 px lamp
  // from x 2 to 18, centred vertically.
  const int d = std::min(height() - 4, 16);
  const QRectF lamp(2, (height() - d) / 2.0, d, d);
  QColor fill = on_ ? onColor_ : QColor(60, 70, 60);
  // When disabled, a lit lamp turns paler and an unlit one turns flat grey, so on and off can
  // still be told apart.
  if (!isEnabled()) fill = on_ ? onColor_.lighter(160) : QColor(170, 170, 170);
  // The gradient centre is shifted up and left by a fifth of the diameter, which gives a highlight
  // on the lamp.
  QRadialGradient g(lamp.center() - QPointF(d / 5.0, d / 5.0), d / 1.2);
  g.setColorAt(0, fill.lighter(on_ ? 170 : 130));
  g.setColorAt(1, fill);
  p.setBrush(g);
  p.setPen(QPen(QColor(40, 40, 40), 1));
  p.drawEllipse(lamp);
  // A default, invalid colour means no colour was set, so the palette's text colour is used.
  QColor text = textColor_.isValid() ? textColor_ : palette().color(QPalette::WindowText);
  if (!isEnabled()) text = palette().color(QPalette::Disabled, QPalette::WindowText);
  p.setPen(text);
  // The label starts 6 px right of the lamp and fills the rest of the width.
  p.drawText(QRectF(lamp.right() + 6, 0, width() - lamp.right() - 6, height()),
             Qt::AlignVCenter | Qt::AlignLeft, label_);
}

// ---- Group marker ---------------------------------------------------------------------------

MarkerWidget::MarkerWidget(QWidget* parent) : QWidget(parent) {
  setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
}

void MarkerWidget::SetOn(bool on) {
  if (on_ == on) return;
  on_ = on;
  update();
}

void MarkerWidget::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  // A 3 px inset; the triangle points right, from the top-left corner to the middle of the right
  // edge to the bottom-left corner.
  const QRectF r = QRectF(rect()).adjusted(3, 3, -3, -3);
  QPolygonF arrow;
  arrow << r.topLeft() << QPointF(r.right(), r.center().y()) << r.bottomLeft();
  QColor c = on_ ? QColor(0, 120, 215) : QColor(150, 160, 175);
  // Being disabled overrides the on state.
  if (!isEnabled()) c = QColor(205, 205, 205);
  p.setPen(Qt::NoPen);
  p.setBrush(c);
  p.drawPolygon(arrow);
}

// ---- One-line text ------------------------------------------------------------------------

ElidedLabel::ElidedLabel(const QString& text, QWidget* parent) : QLabel(text, parent) {
  // Plain text keeps markup from being interpreted, and the text is never wrapped.
  setTextFormat(Qt::PlainText);
  setWordWrap(false);
  setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
}

QString ElidedLabel::OneLine() const {
  QString line = text();
  // Newlines become spaces, so multi-line text is shown and measured as one line.
  line.replace(QLatin1Char('\n'), QLatin1Char(' '));
  return line;
}

QString ElidedLabel::Shown() const {
  return fontMetrics().elidedText(OneLine(), Qt::ElideRight, contentsRect().width());
}

// True whenever the available width forced the text to be cut with an ellipsis.
bool ElidedLabel::Elided() const { return Shown() != OneLine(); }

QSize ElidedLabel::minimumSizeHint() const {
  // The minimum width is about eight average characters, so layouts can shrink the label far below
  // its text while it keeps QLabel's height.
  return {fontMetrics().averageCharWidth() * 8, QLabel::minimumSizeHint().height()};
}

void ElidedLabel::paintEvent(QPaintEvent*) {
  QPainter p(this);
  // Draws the elided text rather than QLabel's full text. visualAlignment mirrors the alignment
  // for right-to-left layouts.
  style()->drawItemText(&p, contentsRect(),
                        static_cast<int>(QStyle::visualAlignment(layoutDirection(), alignment())) |
                            Qt::TextSingleLine,
                        palette(), isEnabled(), Shown(), foregroundRole());
}

bool ElidedLabel::event(QEvent* e) {
  // Only when no tooltip was set explicitly does the label supply its own: the full line if it is
  // elided, otherwise any tooltip showing is hidden. Returning true keeps QLabel from handling the
  // event. An explicit tooltip goes through QLabel as usual.
  if (e->type() == QEvent::ToolTip && toolTip().isEmpty()) {
    if (Elided()) {
      QToolTip::showText(static_cast<QHelpEvent*>(e)->globalPos(), OneLine(), this);
    } else {
      QToolTip::hideText();
    }
    return true;
  }
  return QLabel::event(e);
}

// ---- The instrument's front -----------------------------------------------------------------

InstrumentPicture::InstrumentPicture(bool fourKeys, QWidget* parent)
    : QWidget(parent), fourKeys_(fourKeys) {
  setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Expanding);
}

namespace {

// The orange that marks the selected switch position, its pointer and the keys to press.
const QColor kHighlight(255, 140, 0);

// The halo is drawn before the key, so the key body covers its centre. The label font is 32% of
// the key height but at least 6 points, so a 26-unit key gets 8.32 points.
void DrawKey(QPainter& p, const QRectF& r, const QString& text, bool pressed, bool round) {
  if (pressed) {
    // A halo around the keys the operator must hold.
    p.setPen(Qt::NoPen);
    p.setBrush(QColor(255, 160, 0, 110));
    if (round) {
      p.drawEllipse(r.adjusted(-6, -6, 6, 6));
    } else {
      p.drawRoundedRect(r.adjusted(-5, -5, 5, 5), 8, 8);
    }
  }
  QLinearGradient g(r.topLeft(), r.bottomLeft());
  g.setColorAt(0, pressed ? QColor(255, 200, 120) : QColor(235, 238, 242));
  g.setColorAt(1, pressed ? kHighlight : QColor(180, 186, 194));
  p.setBrush(g);
  p.setPen(QPen(QColor(50, 55, 60), 1.5));
  if (round) {
    p.drawEllipse(r);
  } else {
    p.drawRoundedRect(r, 5, 5);
  }
  p.setPen(QColor(30, 30, 30));
  QFont f = p.font();
  f.setBold(true);
  f.setPointSizeF(std::max(6.0, r.height() * 0.32));
  p.setFont(f);
  p.drawText(r, Qt::AlignCenter, text);
}

}  // namespace

void InstrumentPicture::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  p.setRenderHint(QPainter::TextAntialiasing);

  // Everything is drawn on a 250 x 330 design and scaled to the widget, keeping proportions.
  const double sx = width() / 250.0, sy = height() / 330.0;
  // One factor for both axes keeps the proportions, and the translation centres the design. A 500
  // x 330 widget gives s = 1 and a 125-unit left offset.
  const double s = std::min(sx, sy);
  p.translate((width() - 250 * s) / 2.0, (height() - 330 * s) / 2.0);
  p.scale(s, s);

  // Housing
  QLinearGradient body(0, 0, 250, 330);
  body.setColorAt(0, QColor(58, 74, 96));
  body.setColorAt(1, QColor(30, 40, 56));
  p.setBrush(body);
  p.setPen(QPen(QColor(20, 24, 30), 2));
  p.drawRoundedRect(QRectF(10, 5, 230, 320), 22, 22);
  p.setBrush(QColor(230, 120, 20));
  p.setPen(Qt::NoPen);
  // An orange strip across the top 18 units of the housing.
  p.drawRoundedRect(QRectF(10, 5, 230, 18), 9, 9);

  // Display
  p.setBrush(QColor(25, 30, 35));
  p.drawRoundedRect(QRectF(35, 32, 180, 78), 6, 6);
  p.setBrush(QColor(170, 205, 160));
  p.drawRect(QRectF(42, 39, 166, 64));
  p.setPen(QColor(30, 50, 30));
  QFont f = p.font();
  f.setPointSizeF(11);
  f.setBold(true);
  p.setFont(f);
  p.drawText(QRectF(42, 39, 166, 34), Qt::AlignCenter, QStringLiteral("R.L 4093"));
  f.setPointSizeF(8);
  f.setBold(false);
  p.setFont(f);
  p.drawText(QRectF(42, 68, 166, 30), Qt::AlignCenter,
             fourKeys_ ? QStringLiteral("bootloader") : QStringLiteral("OK \u2192 bootloader"));

  // Rotary switch, its positions around it and its pointer on 'Zs'
  const QPointF c(125, 170);
  const double r = 36;
  const char* positions[] = {"OFF", "Zs", "Zi", "RCD", "RISO", "RLO", "U"};
  const int count = 7;
  const int zs = 1;
  f.setPointSizeF(7);
  p.setFont(f);
  for (int i = 0; i < count; ++i) {
    // Angle = -150° + 50° per position, so the seven positions run from -150° to +150°. With sin
    // and -cos, 0° points straight up. Labels sit at r + 17 = 53 from the centre, and ticks run
    // from r + 2 to r + 7.
    const double a = qDegreesToRadians(-150.0 + i * 50.0);  // spread over the upper arc
    const QPointF dir(std::sin(a), -std::cos(a));
    const QPointF at = c + dir * (r + 17);
    p.setPen(i == zs ? kHighlight : QColor(220, 225, 230));
    QFont pf = f;
    pf.setBold(i == zs);
    pf.setPointSizeF(i == zs ? 9 : 7);
    p.setFont(pf);
    p.drawText(QRectF(at.x() - 18, at.y() - 8, 36, 16), Qt::AlignCenter, positions[i]);
    p.setPen(QPen(QColor(200, 205, 210), 1.5));
    p.drawLine(c + dir * (r + 2), c + dir * (r + 7));
  }
  // The knob is painted after the labels and ticks. They lie outside radius r, so it does not
  // cover them.
  QRadialGradient knob(c - QPointF(10, 10), r * 1.3);
  knob.setColorAt(0, QColor(120, 125, 130));
  knob.setColorAt(1, QColor(35, 38, 42));
  p.setBrush(knob);
  p.setPen(QPen(QColor(15, 15, 15), 2));
  p.drawEllipse(c, r, r);
  // Uses the same angle formula as the labels, so the pointer lines up with "Zs" at -100°. The
  // line starts 0.35 r behind the centre and ends 6 units inside the rim.
  const double za = qDegreesToRadians(-150.0 + zs * 50.0);
  const QPointF zdir(std::sin(za), -std::cos(za));
  p.setPen(QPen(kHighlight, 6, Qt::SolidLine, Qt::RoundCap));
  p.drawLine(c - zdir * (r * 0.35), c + zdir * (r - 6));

  // The four keys and the OK key
  const double keyY = 232, keyW = 40, keyH = 26, gap = 10;
  // The row is 4 x 40 + 3 x 10 = 190 units wide, centred on x 125, so it runs from 30 to 220.
  const double rowX = 125 - (4 * keyW + 3 * gap) / 2.0;
  const QString keyNames[] = {QStringLiteral("F1"), QStringLiteral("F2"), QStringLiteral("F3"),
                              QStringLiteral("F4")};
  // The F keys are highlighted only in four-key mode, while the OK key below is always
  // highlighted.
  for (int i = 0; i < 4; ++i)
    DrawKey(p, QRectF(rowX + i * (keyW + gap), keyY, keyW, keyH), keyNames[i], fourKeys_, false);
  DrawKey(p, QRectF(125 - 24, 272, 48, 40), QStringLiteral("OK"), true, true);
}

// ---- Flags ----------------------------------------------------------------------------------

namespace {

// A filled disc with one white glyph centred in it, at two sizes for normal and high-DPI screens.
QIcon GlyphIcon(const QString& glyph, const QColor& fill) {
  QIcon icon;
  // Two pixmap sizes let QIcon pick the nearer one. The transparent fill leaves the corners
  // outside the disc see-through. The glyph is two-thirds of the size: 16 px at 24 and 32 px at
  // 48.
  for (const int size : {24, 48}) {
    QPixmap pm(size, size);
    pm.fill(Qt::transparent);
    QPainter p(&pm);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(Qt::NoPen);
    p.setBrush(fill);
    p.drawEllipse(QRectF(1, 1, size - 2, size - 2));
    QFont f = p.font();
    f.setBold(true);
    f.setPixelSize(size * 2 / 3);
    p.setFont(f);
    p.setPen(Qt::white);
    p.drawText(QRect(0, 0, size, size), Qt::AlignCenter, glyph);
    // The painter is ended before the pixmap is added to the icon.
    p.end();
    icon.addPixmap(pm);
  }
  return icon;
}

}  // namespace

QIcon AboutIcon() { return GlyphIcon(QStringLiteral("i"), QColor(0x1E, 0x6F, 0xC8)); }
QIcon HelpIcon() { return GlyphIcon(QStringLiteral("?"), QColor(0x2E, 0x8B, 0x57)); }
// The glyph is the multiplication sign U+00D7.
QIcon ExitIcon() { return GlyphIcon(QString(QChar(0x00D7)), QColor(0xC0, 0x39, 0x2B)); }

// A 36 x 24 pixmap with a grey 1 px border. Only 0 and 2 have their own flags; any other value,
// including 1, gets the United Kingdom flag.
QIcon FlagIcon(int language) {
  QPixmap pm(36, 24);
  pm.fill(Qt::white);
  QPainter p(&pm);
  p.setRenderHint(QPainter::Antialiasing);
  switch (language) {
    case 0:  // France
      p.fillRect(QRectF(0, 0, 12, 24), QColor(0, 35, 149));
      p.fillRect(QRectF(12, 0, 12, 24), Qt::white);
      p.fillRect(QRectF(24, 0, 12, 24), QColor(237, 41, 57));
      break;
    case 2:  // Germany
      p.fillRect(QRectF(0, 0, 36, 8), Qt::black);
      p.fillRect(QRectF(0, 8, 36, 8), QColor(221, 0, 0));
      p.fillRect(QRectF(0, 16, 36, 8), QColor(255, 206, 0));
      break;
    default: {  // United Kingdom
      const QColor blue(1, 33, 105), red(200, 16, 46);
      p.fillRect(QRectF(0, 0, 36, 24), blue);
      // Wide white diagonals are drawn first with thin red lines over them. The white and then red
      // upright cross is painted over both, so the diagonals show only outside the cross.
      p.setPen(QPen(Qt::white, 5));
      p.drawLine(QPointF(0, 0), QPointF(36, 24));
      p.drawLine(QPointF(36, 0), QPointF(0, 24));
      p.setPen(QPen(red, 1.6));
      p.drawLine(QPointF(0, 0), QPointF(36, 24));
      p.drawLine(QPointF(36, 0), QPointF(0, 24));
      p.fillRect(QRectF(14, 0, 8, 24), Qt::white);
      p.fillRect(QRectF(0, 8, 36, 8), Qt::white);
      p.fillRect(QRectF(15.5, 0, 5, 24), red);
      p.fillRect(QRectF(0, 9.5, 36, 5), red);
      break;
    }
  }
  p.setPen(QPen(QColor(90, 90, 90), 1));
  p.setBrush(Qt::NoBrush);
  // The half-pixel offsets put the 1 px border exactly on the outermost pixels.
  p.drawRect(QRectF(0.5, 0.5, 35, 23));
  p.end();
  return QIcon(pm);
}

}  // namespace rl::qt
