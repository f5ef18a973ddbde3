// The run record on its own: versions in image names, the JSON form and its reading back, and the
// current run's bookkeeping (steps, failure, what is left erased, files never overwritten).
#include "update/run_record.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <string>
#include <utility>

#include "platform/cp1252.h"
#include "shell/catalogue.h"
#include "shell/run_context.h"
#include "tests/support/fixture.h"

namespace rl {
namespace {

namespace fs = std::filesystem;

// Both namings give major, minor and build: the letter form "vNNrNNbNN" and the underscore form
// "V_N_NN_N". Names with no version, a single number or no build part give no triplet.
TEST(VersionInImageName, ReadsBothNamingsAndNothingElse) {
  const struct {
    const char* name;
    std::optional<VersionTriplet> version;
  } cases[] = {
      {"application_v02r00b20.elf", VersionTriplet{2, 0, 20}},
      {"tarvik_mixt_stdln-v01r04b20.mot", VersionTriplet{1, 4, 20}},
      {"bootloader_V_3_00_0.elf", VersionTriplet{3, 0, 0}},
      {"bootloader_V_5_55_5.elf", VersionTriplet{5, 55, 5}},
      {"hddimg_a0568.bin", std::nullopt},
      {"bootstrap-v2.bin", std::nullopt},
      {"application_v02r00.elf", std::nullopt},
  };
  // EXPECT_EQ on optionals compares presence as well as value, so a name that yields a version
  // where none is expected fails too.
  for (const auto& c : cases) EXPECT_EQ(VersionInImageName(c.name), c.version) << c.name;
}

// The record of an aborted update, with every optional section filled except release and recovery.
// Accented texts go in through Cp1252FromUtf8, as the record holds them in the loader's code page.
RunRecord FailedRecord() {
  RunRecord r;
  r.loader_version = "6.20";
  r.started = "2025-12-15T10:00:00+01:00";
  r.ended = "2025-12-15T10:42:00+01:00";
  r.kind = "update";
  r.result = "aborted";
  r.port = "/dev/ttyUSB0";
  r.host = "atelier";
  r.language = "fr";
  r.instrument.serial = 4093117;
  r.instrument.model = 4093;
  r.instrument.usb_description = "R.L 4093 Installation Controller";
  r.versions_before.bootloader = VersionTriplet{3, 0, 0};
  r.versions_before.application = VersionTriplet{2, 0, 20};
  r.images = {{"hddimg_a0568.bin", 196608, std::string(64, 'a'), false}};
  r.steps = {{"data", "2025-12-15T10:20:00+01:00", 53.5, "failed"}};
  r.warnings = {Cp1252FromUtf8("Données : la version n'a pas pu être lue")};
  r.failure = RunRecord::Failure{"data", Cp1252FromUtf8("L'image n'a pas été écrite")};
  // "data" is listed as erased and not rewritten, and markers may remain. The JSON's pieces table
  // is derived from these: data comes out "erased" and markers "erase-asked".
  r.instrument_state = RunRecord::State{{"data"}, true, "/etc/.adjust", {}};
  // Each estimate is a triple; the JSON names the second's middle field "percent" (61) and its
  // last "left" (135).
  r.estimates = {{1.5, 0, 1140}, {1200.25, 61, 135}, {1260.5, 61, 0}};
  return r;
}

// RunRecordJson and ParseRunRecord are checked against each other: the JSON is read with a
// separate parser for its names and encodings, then parsed back and written again to compare the
// text.
TEST(RunRecordJson, HoldsUtf8AndNullsAndReadsBackWhole) {
  RunRecord r = FailedRecord();
  r.release = RunRecord::Release{"signed", "0123456789abcdef", Cp1252FromUtf8("Version d'été")};
  const std::string text = RunRecordJson(r);
  const nlohmann::json j = nlohmann::json::parse(text);
  EXPECT_EQ(j["release"]["verdict"], "signed");
  EXPECT_EQ(j["release"]["key"], "0123456789abcdef");
  EXPECT_EQ(j["release"]["name"], "Version d'été");
  // The record holds Cp1252 text but the file holds UTF-8, so the parsed value equals the UTF-8
  // literal.
  EXPECT_EQ(j["warnings"][0], "Données : la version n'a pas pu être lue") << "UTF-8 in the file";
  // A version the record does not know is written as JSON null rather than left out.
  EXPECT_TRUE(j["versions_before"]["data"].is_null());
  EXPECT_EQ(j["versions_before"]["application"], "2.0.20");
  EXPECT_EQ(j["instrument_state"]["erased_not_rewritten"][0], "data");
  EXPECT_EQ(j["images"][0]["size"], 196608);
  // The pieces' table, under the names the record keeps stable.
  EXPECT_EQ(j["pieces"]["data"]["state"], "erased");
  EXPECT_EQ(j["pieces"]["application"]["version_found"], "2.0.20");
  EXPECT_EQ(j["pieces"]["markers"]["state"], "erase-asked");
  EXPECT_TRUE(j["recovery"].is_null());
  EXPECT_EQ(j["estimates"][1]["left"], 135);

  RunRecord back;
  std::string why;
  ASSERT_TRUE(ParseRunRecord(text, &back, &why)) << why;
  // Writing the parsed record again must give the same text byte for byte, so every field and its
  // order survive the reading.
  EXPECT_EQ(RunRecordJson(back), text);
  EXPECT_EQ(back.failure->cause, r.failure->cause) << "back in the loader's code page";
}

// A record written before the pieces' table was kept still reads, and its table comes from what
// it says: its erased pieces erased, the pieces of its written images written; a later run takes
// those as to be rewritten.
TEST(RunRecordJson, OlderRecordWithoutPiecesReadsAndGivesItsTable) {
  // ordered_json keeps the written key order, so removing the newer sections leaves text shaped
  // like an older record's.
  nlohmann::ordered_json j = nlohmann::ordered_json::parse(RunRecordJson(FailedRecord()));
  j.erase("pieces");
  j.erase("recovery");
  j.erase("estimates");
  j.erase("release");
  j["instrument_state"].erase("erase_not_confirmed");
  // The added image is marked written and its name carries 2.0.20, which the rebuilt table takes
  // as the application's written version.
  j["images"].push_back(
      {{"name", "application_v02r00b20.elf"}, {"size", 1}, {"sha256", ""}, {"written", true}});
  RunRecord r;
  std::string why;
  ASSERT_TRUE(ParseRunRecord(j.dump(), &r, &why)) << why;
  EXPECT_EQ(r.pieces.State(Piece::kData), PieceState::kErased);
  EXPECT_EQ(r.pieces.State(Piece::kApplication), PieceState::kWritten);
  EXPECT_EQ(r.pieces[Piece::kApplication].written, (VersionTriplet{2, 0, 20}));
  EXPECT_EQ(r.pieces.State(Piece::kBootloader), PieceState::kAsFound);
  EXPECT_TRUE(r.pieces.MarkersMayRemain());
  // The written application and the erased data both come back as to be rewritten, in this order.
  EXPECT_EQ(r.pieces.ToRewrite(), (std::vector<Piece>{Piece::kApplication, Piece::kData}));
  EXPECT_TRUE(r.estimates.empty());
  EXPECT_FALSE(r.release);

  // A state this loader does not know is refused by name.
  nlohmann::ordered_json bad = nlohmann::ordered_json::parse(RunRecordJson(FailedRecord()));
  // An unknown state name fails the parse, and the reason names the field's path in the JSON.
  bad["pieces"]["data"]["state"] = "half-erased";
  EXPECT_FALSE(ParseRunRecord(bad.dump(), &r, &why));
  EXPECT_NE(why.find("pieces.data.state"), std::string::npos) << why;
}

TEST(RunRecordJson, ParseRefusesWhatIsNotARecord) {
  std::string good = RunRecordJson(FailedRecord());
  // Only the first occurrence is replaced. If `from` is absent, find gives npos and replace throws
  // out_of_range, so every `from` must be in the good text.
  const auto replaced = [&](const std::string& from, const std::string& to) {
    std::string s = good;
    s.replace(s.find(from), from.size(), to);
    return s;
  };
  // The texts are not JSON, an empty object, the record cut in half, a two-part version, a serial
  // given as a string, and a percent above 100.
  for (const std::string& text :
       {std::string("not json"), std::string("{}"), good.substr(0, good.size() / 2),
        replaced("\"2.0.20\"", "\"2.0\""), replaced("\"serial\": 4093117", "\"serial\": \"x\""),
        replaced("\"percent\": 61", "\"percent\": 161")}) {
    RunRecord r;
    std::string why;
    EXPECT_FALSE(ParseRunRecord(text, &r, &why)) << text;
    EXPECT_FALSE(why.empty());
  }
}

// Numbers a record holds are taken whole into their fields or refused, naming the field: a
// converted 1e10 or 4294971389 would come out as another model, 2^64 - 1 as serial -1.
TEST(RunRecordJson, NumbersThatDoNotFitTheirFieldAreRefusedByName) {
  const std::string good = RunRecordJson(FailedRecord());
  const struct {
    const char* from;
    const char* to;
    const char* field;
  } cases[] = {
      {"\"model\": 4093", "\"model\": 1e10", "instrument.model"},
      {"\"model\": 4093", "\"model\": 4294971389", "instrument.model"},
      {"\"model\": 4093", "\"model\": 4093.5", "instrument.model"},
      {"\"model\": 4093", "\"model\": \"4093\"", "instrument.model"},
      {"\"model\": 4093", "\"model\": -1", "instrument.model"},
      {"\"serial\": 4093117", "\"serial\": 18446744073709551615", "instrument.serial"},
      {"\"serial\": 4093117", "\"serial\": -1", "instrument.serial"},
      {"\"size\": 196608", "\"size\": -1", "images[0].size"},
      {"\"size\": 196608", "\"size\": 1.5", "images[0].size"},
      {"\"size\": 196608", "\"size\": 18446744073709551616", "images[0].size"},
      {"\"seconds\": 53.5", "\"seconds\": -2", "steps[0].seconds"},
      {"\"seconds\": 53.5", "\"seconds\": \"53.5\"", "steps[0].seconds"},
  };
  // Each case edits a fresh copy of the same good text, so exactly one field is wrong at a time.
  for (const auto& c : cases) {
    std::string text = good;
    ASSERT_NE(text.find(c.from), std::string::npos) << c.from;
    text.replace(text.find(c.from), std::string(c.from).size(), c.to);
    RunRecord r;
    // The target's model is preset to 7, and a refused parse must leave it at 7: nothing is
    // written into the caller's record.
    r.instrument.model = 7;
    std::string why;
    EXPECT_FALSE(ParseRunRecord(text, &r, &why)) << c.to;
    // The field name is looked for between quotes, so the reason must quote it, e.g.
    // "instrument.model".
    EXPECT_NE(why.find(std::string("\"") + c.field + "\""), std::string::npos)
        << c.to << ": " << why;
    EXPECT_EQ(r.instrument.model, 7) << "nothing of a refused record is kept";
  }

  // The largest values each field holds come back whole.
  std::string text = good;
  // All three edits go into one text, each at its field's limit: int32 maximum for the model,
  // int64 maximum for the serial, uint64 maximum for the size.
  for (const auto& [from, to] :
       {std::pair<std::string, std::string>{"\"model\": 4093", "\"model\": 2147483647"},
        {"\"serial\": 4093117", "\"serial\": 9223372036854775807"},
        {"\"size\": 196608", "\"size\": 18446744073709551615"}})
    text.replace(text.find(from), from.size(), to);
  RunRecord back;
  std::string why;
  ASSERT_TRUE(ParseRunRecord(text, &back, &why)) << why;
  EXPECT_EQ(back.instrument.model, 2147483647);
  EXPECT_EQ(back.instrument.serial, 9223372036854775807LL);
  EXPECT_EQ(back.images[0].size, 18446744073709551615ULL);
}

// The record of the test's run, written into the test's folder as the dated log's neighbour.
class CurrentRecordTest : public test::LoaderTest {
 protected:
  void SetUp() override {
    ASSERT_NO_FATAL_FAILURE(LoaderTest::SetUp());
    run.langue = 1;
    fs::create_directories(dir_ / "logs");
    // The record is written beside this dated log, with the log's stem and a .json extension.
    run.TitreLog = (dir_ / "logs" / "RL4093_12_15_10_00.log").string();
  }
  // An empty suffix gives the plain name; the suffixes "-2" and "-3" name the files written when
  // earlier ones already exist.
  fs::path Json(const std::string& suffix = "") const {
    return dir_ / "logs" / ("RL4093_12_15_10_00" + suffix + ".json");
  }
  RunRecord Read(const fs::path& path) const {
    RunRecord r;
    std::string why;
    EXPECT_TRUE(ParseRunRecord(test::ReadAll(path), &r, &why)) << path << ": " << why;
    return r;
  }
  RunContext& run = CurrentRun();
};

TEST_F(CurrentRecordTest, NeverOverwritesAnEarlierRecord) {
  // A file already holds the plain name. Pass one must go to "-2" and pass two to "-3", with the
  // earlier content left as it was.
  std::ofstream(Json()) << "earlier";
  for (int pass = 0; pass < 2; ++pass) {
    BeginRunRecord(run, RunKind::kCleanup);
    RecordInstrument(run, 0);
    EXPECT_NE(FinishRunRecord(run, kResultSuccess), "");
    // A second FinishRunRecord in the same run returns an empty string, because the record has
    // already been written.
    EXPECT_EQ(FinishRunRecord(run, kResultAborted), "") << "written once";
  }
  EXPECT_EQ(test::ReadAll(Json()), "earlier");
  EXPECT_EQ(Read(Json("-2")).result, "success");
  EXPECT_EQ(Read(Json("-3")).kind, "cleanup");
}

// With no RecordInstrument call, nothing is written and FinishRunRecord returns an empty string.
TEST_F(CurrentRecordTest, RunWithoutInstrumentLeavesNoRecord) {
  BeginRunRecord(run, RunKind::kUpdate);
  EXPECT_EQ(FinishRunRecord(run, kResultAborted), "");
  EXPECT_FALSE(fs::exists(Json()));
}

TEST_F(CurrentRecordTest, FailureIsChargedToTheInnermostStepAndErasedPiecesAreListed) {
  BeginRunRecord(run, RunKind::kUpdate);
  RecordInstrument(run, 0);
  // The application is erased and then written, so only data remains erased and not rewritten. No
  // marker is ever recorded, which leaves markers_may_remain false.
  RecordPiece(run, Piece::kApplication, PieceState::kErased);
  RecordWritten(run, Piece::kApplication, kImageApplication);
  RecordPiece(run, Piece::kData, PieceState::kErased);
  {
    StepScope outer(run, kStepRestoration);
    StepScope inner(run, kStepReboot4);
    // The virtual clock moves 12 s while both scopes are open, so the inner step's recorded
    // duration is exactly 12.
    clock_->Advance(12.0);
    RecordFailure(run, "first cause");
    // Only the first cause is kept. The failure is charged to the innermost open step,
    // kStepReboot4, not the outer restoration.
    RecordFailure(run, "a consequence");
  }
  // The result set here, "impossible", is what the file holds, not the aborted result passed to
  // FinishRunRecord.
  RecordEndResult(run, kResultImpossible);
  FinishRunRecord(run, kResultAborted);

  const RunRecord r = Read(Json());
  EXPECT_EQ(r.result, "impossible");
  ASSERT_TRUE(r.failure.has_value());
  EXPECT_EQ(r.failure->step, kStepReboot4);
  EXPECT_EQ(r.failure->cause, "first cause");
  ASSERT_EQ(r.steps.size(), 2u);
  EXPECT_EQ(r.steps[1].result, "failed");
  EXPECT_DOUBLE_EQ(r.steps[1].seconds, 12.0);
  ASSERT_TRUE(r.instrument_state.has_value());
  EXPECT_EQ(r.instrument_state->erased_not_rewritten, std::vector<std::string>{"data"});
  EXPECT_FALSE(r.instrument_state->markers_may_remain);
}

TEST_F(CurrentRecordTest, RefusedIdentityEndsTheRunRefused) {
  BeginRunRecord(run, RunKind::kUpdate);
  // The refusal writes the record itself, since it is read with no FinishRunRecord call. With the
  // language set to 1 in SetUp, the cause is Ident4092's entry at index 1.
  RecordIdentityRefusal(run, 2);
  const RunRecord r = Read(Json());
  EXPECT_EQ(r.result, "refused");
  ASSERT_TRUE(r.failure.has_value());
  EXPECT_EQ(r.failure->step, kStepIdentification);
  EXPECT_EQ(r.failure->cause, Ident4092[1]);
}

}  // namespace
}  // namespace rl
