// About and Help, available at any time, also while an update runs.
#include "shell/about.h"

#include <cstdio>

#include "platform/files.h"
#include "platform/ui.h"
#include "shell/catalogue.h"
#include "shell/run_context.h"
#include "shell/startup.h"

namespace rl {

namespace {

// The loader's own version, distinct from the firmware figures shown in the window title.
constexpr int kLoaderVersion = 6;
constexpr int kLoaderRevision = 20;

}  // namespace

std::string AboutText(int year, int month, int day) {
  char date[32];
  if (year > 0) {
    std::snprintf(date, sizeof date, "%04d.%02d.%02d", year, month, day);
  } else {
    // The pop-up still tells the version when the program file's date cannot be read.
    std::snprintf(date, sizeof date, "----.--.--");
  }
  char text[128];
  std::snprintf(text, sizeof text, "Loader version number :   v%d.%02d \nDate :  %s",
                kLoaderVersion, kLoaderRevision, date);
  return text;
}

int About_version(int, int, int event, void*, int, int) {
  if (event != EVENT_COMMIT) return 0;
  int month = 0, day = 0, year = 0;
  if (GetFileDate(ProgramFilePath(CurrentRun()), &month, &day, &year) != 0) year = 0;
  MessagePopup(Msg(Titre), AboutText(year, month, day));
  return 0;
}

int Help(int, int, int event, void*, int, int) {
  RunContext& run = CurrentRun();
  if (event != EVENT_COMMIT) return 0;
  // The English name whatever the language: the document is delivered under that name only.
  // It is delivered beside the program; a copy in the current directory is the fallback, so a
  // program started from a shortcut with another working directory still finds its notice.
  // Nothing is shown or logged when it is missing or no viewer is associated with it.
  const std::string& name = FichierAide[1];
  const std::string beside = JoinPath(run.RepBuff.str(), name);
  OpenDocumentInDefaultViewer(GetFileInfo(beside) == 1 ? beside : name, 0);
  return 0;
}

}  // namespace rl
