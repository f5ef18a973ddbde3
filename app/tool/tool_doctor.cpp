// rl4093-tool doctor: what stands between this system and the instrument's port, each problem on
// a line with its fix. Nothing is sent on any line.
#include <array>
#include <cstdint>
#include <iostream>
#include <string>
#include <vector>

#include "app/tool/tool.h"
#include "link/discovery.h"
#include "link/doctor.h"
#include "platform/cp1252.h"
#include "platform/port_facts.h"
#include "platform/serial.h"
#include "shell/run_context.h"

namespace rl::tool {
namespace {

// The languages of the catalogue, by the name a technician gives.
constexpr std::array<const char*, 3> kLanguages{"fr", "en", "de"};
constexpr int kEnglish = 1;

// The maker's converters the loader would see, each with its serial device ("" when none).
std::vector<ListedConverter> ListConverters(bool* listed) {
  const ConverterListing listing = ListMakersConverters();
  *listed = listing.listed;
  std::vector<ListedConverter> found;
  for (const ConverterListing::Converter& c : listing.converters)
    found.push_back(
        ListedConverter{c.description, c.comNumber > 0 ? PortDisplayName(c.comNumber) : ""});
  return found;
}

int Doctor(const std::vector<std::string>& args) {
  Options o = ParseOptions(args, {{"--lang", true}});
  if (!o.error.empty()) return UsageError("doctor", o.error);
  if (o.positional.size() > 1) return UsageError("doctor", "give at most one PORT");
  int language = -1;
  const std::string wanted = o.Get("--lang", kLanguages[kEnglish]);
  for (int i = 0; i < static_cast<int>(kLanguages.size()); ++i)
    if (wanted == kLanguages[static_cast<std::size_t>(i)]) language = i;
  if (language < 0) return UsageError("doctor", "--lang is fr, en or de");
  CurrentRun().langue = language;

  SystemFacts facts;
  if (!o.positional.empty()) {
    facts = GatherFacts({o.positional[0]});
  } else {
    bool listed = false;
    const std::vector<ListedConverter> converters = ListConverters(&listed);
    if (!listed) std::cerr << "rl4093-tool: the converters could not be listed\n";
    // Only the ports of the converters the loader would take are examined.
    std::vector<std::string> devices;
    for (const ListedConverter& c : converters)
      if (!c.device.empty() && ClassifyDescription(c.description.c_str()) == 0)
        devices.push_back(c.device);
    facts = GatherFacts(devices);
    facts.convertersSought = true;
    facts.converters = converters;
  }

  const std::vector<Finding> findings = Diagnose(facts);
  // The catalogue's texts are Windows-1252; a terminal reads UTF-8.
  for (const Finding& f : findings) std::cout << Utf8FromCp1252(f.text) << "\n";
  if (findings.empty()) std::cout << Utf8FromCp1252(AllIsWell(facts)) << "\n";
  std::cout.flush();
  return findings.empty() ? kExitOk : kExitFailed;
}

const RegisterSubcommand kDoctor(
    "doctor",
    "doctor [--lang fr|en|de] [PORT]   (checks the instrument's converters, or PORT: each "
    "problem on a line with its fix; status 0 when all is well)",
    Doctor);

}  // namespace
}  // namespace rl::tool
