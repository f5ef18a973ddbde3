#include "update/service_report.h"

#include <cmath>
#include <cstdio>
#include <map>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "platform/document.h"
#include "platform/files.h"
#include "platform/ui.h"
#include "platform/uir.h"
#include "shell/catalogue.h"
#include "shell/log.h"
#include "shell/run_context.h"

namespace rl {

namespace {

constexpr int kFrench = 0;
constexpr int kEnglish = 1;
constexpr int kGerman = 2;
constexpr const char* kDash = " \x96 ";  // an en dash in Windows-1252

// The last report this run wrote.
struct LastReport {
  std::mutex lock;
  std::string path;
};

LastReport& Last(RunContext& run) { return run.Part<LastReport>(); }

using Tone = DocBlock::Tone;

class Report {
 public:
  Report(const RunRecord& r, int lang) : r_(r), lang_(lang) {}

  Document Build() {
    const std::string serial =
        r_.instrument.serial ? std::to_string(*r_.instrument.serial) : T(RecNonLu);
    d_.title = T(RapTitre) + kDash + serial;
    d_.footer = T(RapTitre) + kDash + T(RapNumSerie) + " " + serial + kDash + When(r_.started);

    d_.Title(T(RapTitre));
    d_.Paragraph((r_.kind == kKindCleanup ? T(RecNettoyage) : T(RapMiseAJour)) + kDash +
                 When(r_.started));
    Verdict();

    d_.Heading(T(RapAppareil));
    d_.Table(Facts(), {{{T(RapNumSerie), serial}},
                       {{T(RapModele), ModelText()}},
                       {{T(RapUsb), OrNotRead(r_.instrument.usb_description)}}});
    Versions();
    Release();
    Images();
    Steps();
    Warnings();
    Failure();
    NextSteps();

    // Two facts a line: the report keeps to one page where the run allows.
    d_.Heading(T(RapOperation));
    d_.Table({{"", 21, true, false},
              {"", 29, false, false},
              {"", 23, true, false},
              {"", 27, false, false}},
             {{{T(RapDebut), When(r_.started), T(RapPoste), OrNotRead(r_.host)}},
              {{T(RapFin), When(r_.ended), T(RapPort), OrNotRead(r_.port)}},
              {{T(RapVersionLoader), OrNotRead(r_.loader_version), "", ""}}});
    return std::move(d_);
  }

 private:
  const std::string& T(const MessageTable& table) const { return table[lang_]; }

  std::string OrNotRead(const std::string& s) const { return s.empty() ? T(RecNonLu) : s; }

  static std::vector<DocColumn> Facts() { return {{"", 32, true, false}, {"", 0, false, false}}; }

  // "2024-05-03T10:15:02.5+02:00" is shown "2024-05-03 10:15:02 +02:00": the technician reads the
  // day and the time, and the zone tells a report sent from abroad apart.
  std::string When(const std::string& iso) const {
    if (iso.size() < 19 || iso[10] != 'T') return OrNotRead(iso);
    std::size_t zone = 19;
    while (zone < iso.size() && (iso[zone] == '.' || (iso[zone] >= '0' && iso[zone] <= '9')))
      ++zone;
    std::string text = iso.substr(0, 10) + " " + iso.substr(11, 8);
    if (zone < iso.size()) text += " " + iso.substr(zone);
    return text;
  }

  // Only the time of day: the steps of a run share its date.
  static std::string TimeOfDay(const std::string& iso) {
    return iso.size() >= 19 && iso[10] == 'T' ? iso.substr(11, 8) : iso;
  }

  // As the window's chronometer shows it: m:ss, h:mm:ss past an hour.
  static std::string Duration(double seconds) {
    const long total = seconds > 0 ? std::lround(seconds) : 0;
    char text[32];
    if (total >= 3600)
      std::snprintf(text, sizeof text, "%ld:%02ld:%02ld", total / 3600, total / 60 % 60,
                    total % 60);
    else
      std::snprintf(text, sizeof text, "%ld:%02ld", total / 60, total % 60);
    return text;
  }

  std::string ModelText() const {
    if (!r_.instrument.model) return T(RecNonLu);
    const int model = *r_.instrument.model;
    // The model read as 4091 is the R.L 4092N, as the inventory names it.
    if (model == 4091) return "R.L 4092N";
    if (model == 4092 || model == 4093) return "R.L " + std::to_string(model);
    return std::to_string(model);
  }

  // The record names steps and pieces in English; the report in the operator's language, with
  // the names the log's summary uses.
  std::string Named(const std::string& name) const {
    const MessageTable* table = RecordNameTable(name);
    return table == nullptr ? name : T(*table);
  }

  std::string Triplet(const std::optional<VersionTriplet>& v) const {
    if (!v) return T(RecNonLu);
    return std::to_string(v->v) + "." + std::to_string(v->r) + "." + std::to_string(v->b);
  }

  void Verdict() {
    const std::string& result = r_.result;
    if (result == kResultSuccess)
      d_.Verdict(T(RapSucces), Tone::kGood);
    else if (result == kResultWarnings)
      d_.Verdict(T(RapSuccesAvert), Tone::kCaution);
    else if (result == kResultAborted)
      d_.Verdict(T(RapInterrompu), Tone::kBad);
    else if (result == kResultRefused)
      d_.Verdict(T(RapRefuse), Tone::kBad);
    else if (result == kResultImpossible)
      d_.Verdict(T(RapImpossible), Tone::kBad);
    else
      d_.Verdict(OrNotRead(result), Tone::kPlain);
  }

  void Versions() {
    d_.Heading(T(RapVersions));
    const InstrumentVersions& b = r_.versions_before;
    const InstrumentVersions& a = r_.versions_after;
    d_.Table({{T(RapLogiciel), 40, true, false},
              {T(RapAvant), 30, false, true},
              {T(RapApres), 30, false, true}},
             {{{T(RecBootloader), Triplet(b.bootloader), Triplet(a.bootloader)}},
              {{T(RecApplication), Triplet(b.application), Triplet(a.application)}},
              {{T(RecDonnees), Triplet(b.data), Triplet(a.data)}},
              {{T(RecCoprocesseur), Triplet(b.coprocessor), Triplet(a.coprocessor)}}});
  }

  // Whose firmware went out: signed by which maker key, or plainly unsigned (a maker's lab).
  void Release() {
    if (!r_.release) return;
    d_.Heading(T(RapVersionLogiciel));
    const bool unsignedRelease = ReleaseUnsigned(r_);
    d_.Table(Facts(), {{{T(RapVersionLogiciel), ReleaseText(*r_.release, lang_)}}});
    if (unsignedRelease && r_.result != kResultRefused)
      d_.Verdict(T(RelNonSigneeAutorisee), Tone::kCaution);
  }

  void Images() {
    d_.Heading(T(RapImages));
    if (r_.images.empty()) {
      d_.Paragraph(T(RapAucuneImage));
      return;
    }
    std::vector<DocRow> rows;
    for (const RecordedImage& image : r_.images) {
      rows.push_back(
          {{image.name, std::to_string(image.size), T(image.written ? MsgOui : MsgNon)}});
      rows.push_back({{"SHA-256  " + (image.sha256.empty() ? T(RecNonLu) : image.sha256)}, true});
    }
    d_.Table({{T(RapFichier), 56, false, false},
              {T(RapTaille), 26, false, true},
              {T(RapEcrite), 18, false, false}},
             std::move(rows));
  }

  void Steps() {
    d_.Heading(T(RapEtapes));
    if (r_.steps.empty()) {
      d_.Paragraph(T(RapAucuneEtape));
      return;
    }
    std::vector<DocRow> rows;
    for (const RecordedStep& step : r_.steps) {
      const std::string result = step.result == kStepOk       ? T(RecReussie)
                                 : step.result == kStepFailed ? T(RecEchouee)
                                                              : step.result;
      rows.push_back({{Named(step.name), TimeOfDay(step.started), Duration(step.seconds), result}});
    }
    d_.Table({{T(RapEtape), 46, false, false},
              {T(RapDebut), 20, false, true},
              {T(duree), 16, false, true},
              {T(RapResultat), 18, false, false}},
             std::move(rows));
  }

  void Warnings() {
    d_.Heading(T(RapAvertissements));
    if (r_.warnings.empty()) {
      d_.Paragraph(T(RapAucun));
      return;
    }
    for (const std::string& w : r_.warnings) d_.Item(w);
  }

  // What a failed run left, from its pieces; nothing for a run that did not fail.
  PieceTable Left() const { return r_.instrument_state ? PiecesOf(r_) : PieceTable{}; }

  std::string Names(const std::vector<Piece>& pieces, bool withVersions = false) const {
    const PieceTable table = PiecesOf(r_);
    std::string names;
    for (Piece piece : pieces) {
      names += (names.empty() ? "" : ", ") + Named(std::string(PieceName(piece)));
      if (withVersions && table[piece].written) names += " " + table[piece].written->Text();
    }
    return names;
  }

  // The facts of a failed run, label and value, as the report's table and the end message give
  // them.
  std::vector<std::pair<std::string, std::string>> LeftFacts() const {
    std::vector<std::pair<std::string, std::string>> facts;
    if (!r_.instrument_state) return facts;
    const PieceTable left = Left();
    if (const auto erased = left.ErasedNotRewritten(); !erased.empty())
      facts.emplace_back(T(RapEfface), Names(erased));
    if (const auto asked = left.EraseUnconfirmed(); !asked.empty())
      facts.emplace_back(T(RapEffaceNonConfirme), Names(asked));
    if (const auto written = left.Written(); !written.empty()) {
      facts.emplace_back(T(RapEcrits), Names(written, true));
      if (const auto todo = left.RestorationLeft(); !todo.empty())
        facts.emplace_back(T(RapAFaire), Names(todo));
    }
    if (!r_.instrument_state->adjustment_file.empty())
      facts.emplace_back(T(RapAjustement), r_.instrument_state->adjustment_file);
    return facts;
  }

  // "/etc" re-created and the adjustment file not copied back: the warning with the command that
  // copies it back.
  bool AdjustmentNotBack() const { return r_.instrument_state && Left().AdjustmentOnlyInMnt(); }

  void Failure() {
    if (!r_.failure && !r_.instrument_state) return;
    d_.Heading(T(RapEchec));
    std::vector<DocRow> facts;
    if (r_.failure) {
      facts.push_back({{T(RapEtape), OrNotRead(Named(r_.failure->step))}});
      facts.push_back({{T(RapCause), OrNotRead(r_.failure->cause)}});
    }
    for (const auto& [label, value] : LeftFacts()) facts.push_back({{label, value}});
    if (!facts.empty()) d_.Table(Facts(), std::move(facts));
    if (AdjustmentNotBack()) d_.Paragraph(T(RecAjustNonRestaure));
    if (r_.instrument_state && r_.instrument_state->markers_may_remain)
      d_.Paragraph(T(RapMarqueurs));
  }

  const MessageTable& Advice() const {
    const std::string& result = r_.result;
    const bool succeeded = result == kResultSuccess || result == kResultWarnings;
    if (r_.kind == kKindCleanup) return succeeded ? RapSuiteNettoyage : RapSuiteNettoyageEchec;
    if (result == kResultSuccess) return RapSuiteSucces;
    if (result == kResultWarnings) return RapSuiteAvert;
    if (result == kResultRefused) return RapSuiteRefus;
    // Aborted or impossible: what the run left of the instrument's pieces decides.
    const bool impossible = result == kResultImpossible;
    const PieceTable left = PiecesOf(r_);
    if (!left.ErasedNotRewritten().empty()) return RapSuiteEfface;
    if (!left.EraseUnconfirmed().empty()) return RapSuiteNonConfirme;
    if (!left.Written().empty()) return impossible ? RapSuiteImpossibleEcrit : RapSuiteEcrit;
    if (impossible) return RapSuiteImpossible;
    // Only a run that changed nothing may say that nothing was erased.
    return left.NothingChanged() ? RapSuiteInterrompu : RapSuiteEcrit;
  }

  // The failure in a few plain lines, for the message that ends a failed run and the trace.
 public:
  std::string Explanation() const {
    std::string text;
    auto line = [&text](const std::string& l) { text += (text.empty() ? "" : "\n") + l; };
    if (r_.failure) {
      if (!r_.failure->cause.empty()) line(T(RapCause) + " : " + r_.failure->cause);
      if (!r_.failure->step.empty()) line(T(RapEtape) + " : " + Named(r_.failure->step));
    }
    for (const auto& [label, value] : LeftFacts()) line(label + " : " + value);
    if (AdjustmentNotBack()) line(T(RecAjustNonRestaure));
    const bool markers = r_.instrument_state && r_.instrument_state->markers_may_remain;
    if (markers) line(T(RapMarqueurs));
    line(T(RapSuite) + " : " + T(Advice()));
    if (markers) line(T(RapSuiteMarqueurs));
    return text;
  }

 private:

  void NextSteps() {
    d_.Heading(T(RapSuite));
    d_.Paragraph(T(Advice()));
    if (r_.instrument_state && r_.instrument_state->markers_may_remain)
      d_.Paragraph(T(RapSuiteMarqueurs));
  }

  const RunRecord& r_;
  const int lang_;
  Document d_;
};

int LanguageOf(RunContext& run, const RunRecord& record) {
  if (record.language == "fr") return kFrench;
  if (record.language == "en") return kEnglish;
  if (record.language == "de") return kGerman;
  const int current = run.langue.load();
  return current >= kFrench && current <= kGerman ? current : kEnglish;
}

}  // namespace

std::string FailureExplanation(RunContext& run, const RunRecord& record) {
  const int current = run.langue.load();
  return Report(record, current >= kFrench && current <= kGerman ? current : kEnglish)
      .Explanation();
}

std::string WriteServiceReport(RunContext& run, const RunRecord& record,
                               const std::string& pdfPath) {
  const std::string failure =
      WriteDocumentPdf(Report(record, LanguageOf(run, record)).Build(), pdfPath);
  if (!failure.empty()) return failure;
  {
    LastReport& last = Last(run);
    std::lock_guard<std::mutex> guard(last.lock);
    last.path = pdfPath;
  }
  // The run may have ended with the window (closed by the operator): then there is no button.
  if (const int panel = run.panel1.load(); panel > 0)
    SetCtrlAttribute(panel, PANEL_REPORT, ATTR_DIMMED, 0);
  return "";
}

std::string LastServiceReport(RunContext& run) {
  LastReport& last = Last(run);
  std::lock_guard<std::mutex> guard(last.lock);
  return last.path;
}

int Rapport(int panel, int, int event, void*, int, int) {
  if (event != EVENT_COMMIT) return 0;
  // Registered by name without callback data: the run of the panel, else the window's run.
  OpenServiceReport(RunOfPanel(panel));
  return 0;
}

void OpenServiceReport(RunContext& run) {
  const std::string path = LastServiceReport(run);
  if (path.empty()) return;
  // The technician may have moved the report away since, or the PC may have no PDF viewer: either
  // way the message names the file, so that it can be found and sent all the same.
  std::string failure;
  if (GetFileInfo(path) != 1)
    failure = Msg(MsgErreurOuvertureFichier) + "\n" + path;
  else if (OpenDocumentInDefaultViewer(path, 0) < 0)
    failure = MsgWith(RapportSansLecteur, {path});
  if (!failure.empty()) {
    MessagePopup(Msg(Erreur), failure);
    Write_LogLine(run, Msg(Erreur) + " : " + failure);
  }
}

}  // namespace rl
