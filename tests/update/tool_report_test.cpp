// rl4093-tool report as a technician runs it on a record a run left.
#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <vector>

#include "platform/cp1252.h"
#include "tests/support/child_process.h"
#include "tests/support/fixture.h"
#include "update/run_record.h"

namespace rl {
namespace {

// Starts the tool with the given arguments and returns its exit code as filled in by Finish, with
// stdout and stderr in out and err; -1 means the process could not be started.
int RunTool(const std::vector<std::string>& args, std::string* out, std::string* err) {
  std::vector<std::string> argv{RL_TOOL_PATH};
  argv.insert(argv.end(), args.begin(), args.end());
  test::ChildProcess tool(argv);
  if (!tool.Started()) return -1;
  return tool.Finish(out, err);
}

class ToolReportTest : public ::testing::Test {
 protected:
  void SetUp() override { dir_ = test::MakeTestFolder(); }
  void TearDown() override { test::RemoveTestFolder(dir_); }
  std::string Write(const std::string& name, const std::string& text) const {
    const std::string path = (dir_ / name).string();
    // Binary mode writes the text byte for byte, and the temporary stream is closed at the end of
    // the statement, so the file is complete before the tool reads it.
    std::ofstream(path, std::ios::binary) << text;
    return path;
  }
  test::TestFolder dir_;
  // Both buffers are reused by every RunTool call within one test.
  std::string out_, err_;
};

TEST_F(ToolReportTest, PrintsTheRecordAsText) {
  RunRecord r;
  r.loader_version = "6.20";
  r.kind = "update";
  r.result = "aborted";
  r.language = "de";
  r.instrument.serial = 4093117;
  r.versions_before.application = VersionTriplet{2, 0, 20};
  r.images = {{"hddimg_a0568.bin", 196608, std::string(64, 'b'), false}};
  r.steps = {{"data", "2025-12-15T10:20:00+01:00", 53.5, "failed"}};
  // The message is stored in CP1252, while the expected line below holds it as UTF-8, so the
  // report must convert it back.
  r.failure = RunRecord::Failure{"data", Cp1252FromUtf8("Übertragung abgebrochen")};
  r.instrument_state = RunRecord::State{{"data"}, true, "/mnt/.adjust", {}};
  r.release = RunRecord::Release{"unsigned", "", ""};
  const std::string path = Write("run.json", RunRecordJson(r));

  ASSERT_EQ(RunTool({"report", path}, &out_, &err_), 0) << err_;
  // Each line is looked for anywhere in the output, so order is not checked; the image line stops
  // after four hash characters and has no newline. Fields left unset (model, versions after) must
  // print as "not read".
  for (const char* line :
       {"Result:           aborted\n", "Serial number:    4093117\n",
        "Model:            not read\n", "  application     2.0.20 -> not read\n",
        "  hddimg_a0568.bin  196608 bytes  sha256 bbbb",
        "  data  2025-12-15T10:20:00+01:00  53.5 s  failed\n",
        "Failure:          step data: Übertragung abgebrochen\n",
        "  erased, not rewritten:    data\n", "  marker files may remain:  yes\n",
        "  adjustment file:          /mnt/.adjust\n", "Signature:        UNSIGNED\n",
        "Signing key:      none\n"})
    EXPECT_NE(out_.find(line), std::string::npos) << line << "\n" << out_;
}

TEST_F(ToolReportTest, FailsOnWhatIsNotARecordAndOnBadUsage) {
  // A record that cannot be read, or one that is not valid, exits with 1; wrong argument counts
  // exit with 2.
  EXPECT_EQ(RunTool({"report", Write("bad.json", "{\"kind\": \"update\"}")}, &out_, &err_), 1);
  EXPECT_NE(err_.find("not a run record"), std::string::npos) << err_;
  EXPECT_EQ(RunTool({"report", (dir_ / "absent.json").string()}, &out_, &err_), 1);
  EXPECT_EQ(RunTool({"report"}, &out_, &err_), 2);
  EXPECT_EQ(RunTool({"report", "a.json", "b.json"}, &out_, &err_), 2);
}

// A number that does not fit its field is named, and no wrapped figure is printed.
TEST_F(ToolReportTest, ANumberThatDoesNotFitIsNamedAndNotPrinted) {
  RunRecord r;
  r.instrument.model = 4093;
  std::string text = RunRecordJson(r);
  const std::string from = "\"model\": 4093";
  // 4294971389 is 2^32 + 4093, so a 32-bit wrap would read back as the value just replaced.
  text.replace(text.find(from), from.size(), "\"model\": 4294971389");
  EXPECT_EQ(RunTool({"report", Write("wrapped.json", text)}, &out_, &err_), 1);
  EXPECT_NE(err_.find("\"instrument.model\""), std::string::npos) << err_;
  EXPECT_EQ(out_.find("Model:"), std::string::npos) << out_;
}

}  // namespace
}  // namespace rl
