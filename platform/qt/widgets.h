// Widgets of the loader's windows that Qt does not offer as such: the LED with its label, the
// operation-group marker, the one-line text cut to its width, the drawing of the instrument's front
// and the language flags.
#pragma once

#include <QColor>
#include <QFont>
#include <QIcon>
#include <QLabel>
#include <QString>
#include <QWidget>

namespace rl::qt {

// True when every character of the font advances by the same width ("iii" as wide as "WWW"). The
// fixed-pitch flag is not enough: some systems answer the "monospace" request with a proportional
// family and still report it as fixed.
bool IsMonospaced(const QFont& font);
// A font of `pointSize` (0: the system's size) that is monospaced whatever fonts are installed:
// the system's fixed font when it really is, else the first monospaced family found.
QFont MonospaceFont(double pointSize = 0);

// A round lamp followed by its label; value 0/1.
class LedWidget : public QWidget {
 public:
  explicit LedWidget(QWidget* parent = nullptr);
  void SetOn(bool on);
  bool On() const { return on_; }
  void SetLabel(const QString& text);
  QString Label() const { return label_; }
  void SetOnColor(const QColor& c);
  void SetTextColor(const QColor& c);
  void SetBold(bool bold);
  QSize sizeHint() const override;
  QSize minimumSizeHint() const override { return sizeHint(); }

 protected:
  void paintEvent(QPaintEvent*) override;

 private:
  bool on_ = false;
  QString label_;
  QColor onColor_{0, 200, 0};
  QColor textColor_;
};

// The arrow that marks an operation group; lit while its value is 1.
class MarkerWidget : public QWidget {
 public:
  explicit MarkerWidget(QWidget* parent = nullptr);
  void SetOn(bool on);
  bool On() const { return on_; }
  QSize sizeHint() const override { return {18, 18}; }

 protected:
  void paintEvent(QPaintEvent*) override;

 private:
  bool on_ = false;
};

// A text kept on one line: what does not fit its width ends in an ellipsis, and the whole text is
// offered as the tooltip while it is cut (unless the program gave the control a tooltip of its
// own). A row of the bench stays one line high whatever an instrument reports.
class ElidedLabel : public QLabel {
 public:
  explicit ElidedLabel(const QString& text, QWidget* parent = nullptr);
  // The text as shown on its one line, and whether it had to be cut.
  QString Shown() const;
  bool Elided() const;
  QSize minimumSizeHint() const override;

 protected:
  void paintEvent(QPaintEvent*) override;
  bool event(QEvent* e) override;

 private:
  QString OneLine() const;
};

// The front of the R.L 4093 as the instructions need it: rotary switch on 'Zs', the four keys
// and the OK key. `fourKeys` highlights the four keys held together with OK (four-key start);
// otherwise only the OK key is highlighted.
class InstrumentPicture : public QWidget {
 public:
  InstrumentPicture(bool fourKeys, QWidget* parent = nullptr);
  QSize sizeHint() const override { return {250, 330}; }
  QSize minimumSizeHint() const override { return {190, 250}; }

 protected:
  void paintEvent(QPaintEvent*) override;

 private:
  bool fourKeys_;
};

// Flags of the three languages, painted (0 French, 1 English, 2 German).
QIcon FlagIcon(int language);
// The About, Help and Exit buttons' icons, drawn here so that they look the same on every system
// (some styles have no help icon and show a broken-image placeholder instead).
QIcon AboutIcon();
QIcon HelpIcon();
QIcon ExitIcon();

}  // namespace rl::qt
