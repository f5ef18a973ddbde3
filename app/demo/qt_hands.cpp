#include "app/demo/qt_hands.h"

#include <QApplication>
#include <QMetaObject>
#include <QPixmap>
#include <QString>
#include <QTimer>
#include <QWidget>

#include "platform/clock.h"

namespace rl::demo {

void LaterOnGui(double programSeconds, std::function<void()> fn) {
  const int ms = static_cast<int>(CurrentClock().RealSeconds(programSeconds) * 1000.0);
  // The timer must belong to the GUI thread, whatever thread asks for it.
  QMetaObject::invokeMethod(
      qApp, [ms, fn = std::move(fn)] { QTimer::singleShot(ms, qApp, fn); }, Qt::QueuedConnection);
}

QWidget* MainWindow() {
  QWidget* best = nullptr;
  for (QWidget* w : QApplication::topLevelWidgets()) {
    if (!w->isVisible()) continue;
    if (!best || w->width() * w->height() > best->width() * best->height()) best = w;
  }
  return best;
}

bool SaveMainWindow(const std::string& path) {
  QWidget* window = MainWindow();
  return window != nullptr && window->grab().save(QString::fromStdString(path));
}

}  // namespace rl::demo
