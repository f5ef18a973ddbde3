// About and Help, available at any time, also while an update runs.
#include "shell/about.h"

#include <algorithm>
#include <cstdio>
#include <vector>

#include "platform/files.h"
#include "platform/ui.h"
#include "shell/catalogue.h"
#include "shell/log.h"
#include "shell/startup.h"

namespace rl {

namespace {

constexpr int kEnglish = 1;
constexpr int kGerman = 2;

// Tells the operator, and the run's log, what went wrong with the notice.
void HelpFailed(RunContext& run, const std::string& message) {
  MessagePopup(Msg(Erreur), message);
  Write_LogLine(run, Msg(Erreur) + " : " + message);
}

}  // namespace

std::string ProgramDateText(const RunContext& run) {
  int month = 0, day = 0, year = 0;
  // The window still tells the version when the program file's date cannot be read.
  if (GetFileDate(ProgramFilePath(run), &month, &day, &year) != 0 || year <= 0) return "----.--.--";
  char date[32];
  std::snprintf(date, sizeof date, "%04d.%02d.%02d", year, month, day);
  return date;
}

int About_version(int, int, int event, void*, int, int) {
  if (event != EVENT_COMMIT) return 0;
  RunContext& run = CurrentRun();
  MessagePopup(Msg(Titre), MsgWith(AProposTexte, {LoaderVersionText(), ProgramDateText(run)}));
  return 0;
}

int Help(int, int, int event, void*, int, int) {
  if (event != EVENT_COMMIT) return 0;
  RunContext& run = CurrentRun();
  // The notice of the operator's language, else the English one, which every delivery holds.
  // Each is looked for beside the program first: a program started from a shortcut with another
  // working directory still finds its notice; a copy in the current directory comes next, then
  // the notices installed with the program.
  const int language = run.langue.load();
  std::vector<std::string> names{
      FichierAide[language >= 0 && language <= kGerman ? language : kEnglish]};
  if (names.front() != FichierAide[kEnglish]) names.push_back(FichierAide[kEnglish]);
  std::vector<std::string> folders{run.RepBuff.str()};
  if (const std::string current = GetDir(); !current.empty() && current != folders.front())
    folders.push_back(current);
  // An installed loader keeps its notices with its other shared files, not in the user's folder.
  if (const std::string installed = InstalledDataFolder(); !installed.empty())
    folders.push_back(installed);

  std::vector<std::string> lookedFor;
  for (const std::string& name : names)
    for (const std::string& folder : folders) lookedFor.push_back(JoinPath(folder, name));
  const auto found = std::find_if(lookedFor.begin(), lookedFor.end(),
                                  [](const std::string& path) { return GetFileInfo(path) == 1; });
  if (found == lookedFor.end()) {
    std::string paths;
    for (const std::string& path : lookedFor) paths += (paths.empty() ? "" : "\n") + path;
    HelpFailed(run, MsgWith(AideIntrouvable, {paths}));
    return 0;
  }
  // Windows says when no viewer is associated with PDF documents; elsewhere only a missing
  // launcher is seen.
  if (OpenDocumentInDefaultViewer(*found, 0) < 0)
    HelpFailed(run, MsgWith(AideSansLecteur, {*found}));
  return 0;
}

}  // namespace rl
