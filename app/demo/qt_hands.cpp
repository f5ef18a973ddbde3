#include "app/demo/qt_hands.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QMessageBox>
#include <QMetaObject>
#include <QPainter>
#include <QPixmap>
#include <QPushButton>
#include <QString>
#include <QThread>
#include <QTimer>
#include <QWidget>
#include <memory>

#include "platform/clock.h"

namespace rl::demo {
namespace {

// How long a picture waits for a window on its way or a blinking line, in real milliseconds.
constexpr int kPatienceMs = 3000;
constexpr int kPollMs = 20;

bool OnGui() { return QThread::currentThread() == qApp->thread(); }

bool Save(QWidget* w, const std::string& path) {
  return w != nullptr && w->grab().save(QString::fromStdString(path));
}

// Lets the GUI thread work for a moment (timers, queued display changes).
void Pump(int ms) {
  QEventLoop loop;
  QTimer::singleShot(ms, &loop, &QEventLoop::quit);
  loop.exec();
}

void TryBox(const std::string& path, int triesLeft) {
  auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
  if (!box || !box->isVisible()) {
    if (triesLeft > 0)
      QTimer::singleShot(kPollMs, qApp, [path, triesLeft] { TryBox(path, triesLeft - 1); });
    return;
  }
  Save(box, path);
  // The first answer, whichever one Enter would give.
  if (auto* answer = box->findChild<QPushButton*>(QStringLiteral("BUTTON_1"))) answer->click();
}

}  // namespace

void LaterOnGui(double programSeconds, std::function<void()> fn) {
  const int ms = static_cast<int>(CurrentClock().RealSeconds(programSeconds) * 1000.0);
  // The timer must belong to the GUI thread, whatever thread asks for it.
  QMetaObject::invokeMethod(
      qApp, [ms, fn = std::move(fn)] { QTimer::singleShot(ms, qApp, fn); }, Qt::QueuedConnection);
}

void OnGuiAndWait(const std::function<void()>& fn) {
  if (OnGui()) {
    fn();
    return;
  }
  // Queued behind the display changes the worker has already sent, so the picture shows them.
  QMetaObject::invokeMethod(qApp, fn, Qt::BlockingQueuedConnection);
}

QWidget* MainWindow() {
  QWidget* best = nullptr;
  for (QWidget* w : QApplication::topLevelWidgets()) {
    if (!w->isVisible()) continue;
    if (!best || w->width() * w->height() > best->width() * best->height()) best = w;
  }
  return best;
}

bool SaveMainWindow(const std::string& path) { return Save(MainWindow(), path); }

bool SaveScreen(const std::string& path) {
  QWidget* main = MainWindow();
  if (!main) return false;
  QPixmap screen = main->grab();
  QPainter painter(&screen);
  for (QWidget* w : QApplication::topLevelWidgets()) {
    if (w == main || !w->isVisible()) continue;
    painter.drawPixmap(w->geometry().topLeft() - main->geometry().topLeft(), w->grab());
  }
  painter.end();
  return screen.save(QString::fromStdString(path));
}

bool SaveAtMinimumSize(const std::string& path) {
  QWidget* main = MainWindow();
  if (!main) return false;
  const QSize size = main->size();
  main->resize(main->minimumSize());
  Pump(kPollMs);
  const bool saved = Save(main, path);
  main->resize(size);
  Pump(kPollMs);
  return saved;
}

bool SaveModal(const std::string& path, bool blinking) {
  QElapsedTimer waited;
  waited.start();
  QWidget* modal = QApplication::activeModalWidget();
  while ((!modal || !modal->isVisible()) && waited.elapsed() < kPatienceMs) {
    Pump(kPollMs);
    modal = QApplication::activeModalWidget();
  }
  if (!modal) return false;
  // A blinking hint is pictured while it shows.
  if (blinking) {
    for (QWidget* child : modal->findChildren<QWidget*>(QStringLiteral("USBINSTR_HINT")))
      while (!child->isVisible() && waited.elapsed() < kPatienceMs) Pump(kPollMs);
  }
  return Save(modal, path);
}

void SaveAndAnswerBox(const std::string& path) {
  QMetaObject::invokeMethod(
      qApp, [path] { TryBox(path, kPatienceMs / kPollMs); }, Qt::QueuedConnection);
}

}  // namespace rl::demo
