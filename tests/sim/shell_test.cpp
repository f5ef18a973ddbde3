// The instrument's shell as the loader's readers see it: echo, prompt, version answers read at the
// loader's fixed positions, complaints, files and mounts.
#include <gtest/gtest.h>

#include "sim/instrument.h"
#include "tests/sim/line.h"

namespace rl::sim {
namespace {

using testing::AfterEcho;
using testing::Alnum;
using testing::Condense;
using testing::ContainsNoCase;
using testing::Line;

// Reads a decimal field at a fixed position of a compacted answer, as the loader does. std::stoi
// takes the leading digits of the slice and throws std::invalid_argument when the slice starts
// with no digit, so a misplaced field fails the test instead of giving a wrong number.
int Field(const std::string& s, std::size_t pos, std::size_t len) {
  return std::stoi(s.substr(pos, len));
}

// The empty command is the loader's probe. The echo of "\r" comes back as "\r\n", the prompt
// follows it directly, and no '$' appears anywhere in the answer.
TEST(SimShell, EchoesEachLineAndAnswersWithThePrompt) {
  Instrument ins;
  Line line(ins);
  const std::string probe = line.Command("");
  EXPECT_EQ(probe, "\r\n" + std::string(kPrompt));
  EXPECT_EQ(probe.find('$'), std::string::npos);

  // "\r\n" is one empty line, not two.
  line.Send("\r\n");
  // Run collects whatever arrives in two simulated seconds, so a second echoed line or a second
  // prompt would show up in this comparison.
  EXPECT_EQ(line.Run(2.0), "\r\n" + std::string(kPrompt));

  const std::string unknown = line.Command("frobnicate now");
  // rfind with position 0 checks that the answer starts with the echoed command and its line end;
  // the complaint comes after the echo.
  EXPECT_EQ(unknown.rfind("frobnicate now\r\n", 0), 0u);
  EXPECT_NE(unknown.find("not found"), std::string::npos);

  // Answers come well within the loader's 5-s pause, after a realistic delay.
  const double before = line.Now();
  // Now is the simulated clock, so the window between 0 and 0.5 s measures the instrument's
  // modelled reply delay, not wall time.
  line.Command("stty -ixon");
  EXPECT_GT(line.Now() - before, 0.0);
  EXPECT_LT(line.Now() - before, 0.5);
}

// The loader compacts the "cat" answer (echo included) before the prompt and reads V, R and B at
// positions 21-22, 24-25 and 27-28.
TEST(SimShell, BuildFilesReadAtTheLoadersPositions) {
  // The cases mix one- and two-digit fields. Each field is written with two digits, so {1, 0, 9}
  // must read back as 01, 00 and 09, and {12, 34, 56} shows that no field spills into the next.
  const Version cases[] = {{2, 0, 20}, {2, 5, 0}, {4, 5, 2}, {1, 0, 9}, {12, 34, 56}};
  for (const Version& v : cases) {
    InstrumentConfig cfg;
    cfg.application = v;
    // The data image gets a build one higher, so the two files differ and mixing up /usr and /mnt
    // fails the test.
    cfg.dataImage = Version{v.v, v.r, v.b + 1};
    Instrument ins(cfg);
    Line line(ins);
    for (const auto& [query, want] : {std::pair{"cat /usr/etc/.build", cfg.application},
                                      std::pair{"cat /mnt/etc/.build", cfg.dataImage}}) {
      const std::string answer = line.Command(query);
      const std::size_t prompt = answer.find("tarvik#");
      ASSERT_NE(prompt, std::string::npos);
      // Worked example for {2, 0, 20}. The compacted echo "catusretcbuild" takes positions 0-13
      // and "Version02r00b20" starts at 14. That puts 02 at 21-22, 00 at 24-25 and 20 at 27-28.
      const std::string c = Alnum(answer.substr(0, prompt));
      // 29 characters reach the last build digit at 28; with a shorter answer, substr would throw.
      ASSERT_GE(c.size(), 29u) << answer;
      EXPECT_EQ(c.substr(0, 14), Alnum(query));
      EXPECT_EQ(Field(c, 21, 2), want.v) << answer;
      EXPECT_EQ(Field(c, 24, 2), want.r) << answer;
      EXPECT_EQ(Field(c, 27, 2), want.b) << answer;
    }
  }
}

// "btb" answers after the echo; the loader compacts the first 25 characters of that answer and
// reads V at 12, R at 13-14, B at 15; a letter at 15 means an old format.
TEST(SimShell, BtbAnswersCarryBootloaderSerialAndModel) {
  const struct {
    const char* fault;
    int model;
    Version boot;
    const char* modelHex;
  } cases[] = {
      {nullptr, 4093, {3, 0, 0}, "4093"},
      {"model-4092", 4092, {3, 0, 0}, "4092"},
      {"old-bootloader-1", 4093, {1, 5, 3}, "4093"},
      {"old-bootloader-2", 4093, {2, 10, 1}, "4093"},
  };
  for (const auto& tc : cases) {
    InstrumentConfig cfg;
    if (tc.fault != nullptr) cfg.AddFault(tc.fault);
    // The fault presets change the defaults. With no fault the model is 4093 and the bootloader
    // 3.00.0. "model-4092" changes only the model, and each old-bootloader fault changes only the
    // bootloader version.
    EXPECT_EQ(cfg.model, tc.model);
    EXPECT_EQ(cfg.bootloader, tc.boot);
    Instrument ins(cfg);
    Line line(ins);

    // AfterEcho drops the echoed command, so the compacted answer starts with "bootversion" at
    // positions 0-10.
    const std::string boot = AfterEcho(line.Command("btb -f /usr/share/btb/.boot boot.version"));
    ASSERT_NE(boot.find("boot.version"), std::string::npos) << boot;
    // Worked example for {2, 10, 1}: "boot.version=v2.10.1" compacts to "bootversionv2101". That
    // gives 'v' at 11, V at 12, R "10" at 13-14 and B at 15, so R must be written with two digits
    // for every case.
    const std::string c = Alnum(boot.substr(0, 25));
    EXPECT_EQ(c.substr(0, 11), "bootversion");
    // A letter at 15 would mark the old format, so every case, the old bootloaders included, must
    // keep a digit there.
    EXPECT_FALSE(std::isalpha(static_cast<unsigned char>(c[15])));
    EXPECT_EQ(Field(c, 12, 1), tc.boot.v);
    EXPECT_EQ(Field(c, 13, 2), tc.boot.r);
    EXPECT_EQ(Field(c, 15, 1), tc.boot.b);

    const std::string snum = AfterEcho(line.Command("btb -f /usr/share/btb/.fsetup snum.val"));
    ASSERT_EQ(snum.rfind("snum.val=", 0), 0u) << snum;
    // The serial number follows the 9-character "snum.val=" as a decimal number.
    EXPECT_EQ(std::stol(snum.substr(9)), cfg.serialNumber);

    const std::string model = AfterEcho(line.Command("btb -f /usr/share/btb/.fsetup setup.model"));
    ASSERT_EQ(model.rfind("setup.model=", 0), 0u) << model;
    char hex[16];
    // setup.model is a decimal whose hexadecimal spelling is the model number, so it is printed
    // with %lX and compared as text. For example, FsetupFileText stores 4091 as 16529, which is
    // 0x4091.
    std::snprintf(hex, sizeof hex, "%lX", std::stol(model.substr(12)));
    EXPECT_STREQ(hex, tc.modelHex);
  }
}

// The loader scans the compacted dump (echo, dump and prompt) for "v", "r", "b" followed by digits.
TEST(SimShell, CoprocessorDumpYieldsItsVersionToTheLoadersScan) {
  // 1.4.20 and 1.4.19 differ only in the build, so the scan must read the build's two digits
  // exactly; 2.0.0 checks that zeros read back as zeros.
  for (const Version v : {Version{1, 4, 20}, Version{1, 4, 19}, Version{2, 0, 0}}) {
    InstrumentConfig cfg;
    cfg.coprocessor = v;
    Instrument ins(cfg);
    Line line(ins);
    const std::string answer = line.Command("od -hc /var/.idm16c");
    const std::size_t prompt = answer.find("tarvik#");
    ASSERT_NE(prompt, std::string::npos);
    const std::string c = Alnum(answer);
    // Starting every field at -1 makes any field the scan never finds fail the comparison.
    Version got{-1, -1, -1};
    for (std::size_t i = 0; i < c.size() && i < prompt; ++i) {
      // take consumes the letter when it matches at i. If a digit follows, it reads two digits and
      // steps past them. It reports a match even when no digit follows, so the loop stops only at
      // a 'b' once a build has been read. For example, "v01r04b20" gives 1, 4 and 20.
      auto take = [&](char letter, int& into) {
        if (i < c.size() && c[i] == letter) {
          ++i;
          if (i < c.size() && std::isdigit(static_cast<unsigned char>(c[i]))) {
            into = Field(c, i, 2);
            i += 2;
          }
          return true;
        }
        return false;
      };
      take('v', got.v);
      take('r', got.r);
      if (take('b', got.b) && got.b >= 0) break;
    }
    EXPECT_EQ(got, v) << answer;
  }
}

TEST(SimShell, MissingFilesAreReportedWithCannot) {
  InstrumentConfig cfg;
  // Without a value, the fault makes every listed command answer with a complaint containing
  // "cannot", in any case. This covers the version reads and also rm, cd and ls, and each answer
  // still ends with the prompt.
  cfg.AddFault("cannot-version-files");
  Instrument ins(cfg);
  Line line(ins);
  for (const char* cmd :
       {"cat /usr/etc/.build", "cat /mnt/etc/.build", "od -hc /var/.idm16c",
        "btb -f /usr/share/btb/.boot boot.version", "btb -f /usr/share/btb/.fsetup snum.val",
        "rm /etc/key.cfg", "cd /nowhere", "ls -al /nowhere"}) {
    const std::string answer = line.Command(cmd);
    EXPECT_TRUE(ContainsNoCase(answer, "cannot")) << cmd << ": " << answer;
    EXPECT_NE(answer.find("tarvik#"), std::string::npos) << cmd;
  }

  InstrumentConfig some;
  // A value names what fails. Here the /usr build file complains, while the /mnt build file and
  // the boot version answer normally.
  some.AddFault("cannot-version-files=appli,m16c");
  Instrument partial(some);
  Line l2(partial);
  EXPECT_TRUE(ContainsNoCase(l2.Command("cat /usr/etc/.build"), "cannot"));
  EXPECT_FALSE(ContainsNoCase(l2.Command("cat /mnt/etc/.build"), "cannot"));
  EXPECT_FALSE(ContainsNoCase(l2.Command("btb -f /usr/share/btb/.boot boot.version"), "cannot"));
}

TEST(SimShell, MarkerFilesAndListings) {
  Instrument ins;
  Line line(ins);
  // touch on /etc succeeds without a complaint. The listing must then show each default file and
  // both new ones, each as a space, the name and a line end.
  EXPECT_EQ(line.Command("touch /etc/key.cfg").find("cannot"), std::string::npos);
  line.Command("touch /etc/.no_mdbfsd");
  line.Command("cd /etc");
  const std::string listing = line.Command("ls -al");
  for (const char* name : {".setup", ".bsetup", ".adjust", ".oldadj", "key.cfg", ".no_mdbfsd"}) {
    EXPECT_NE(listing.find(std::string(" ") + name + "\r\n"), std::string::npos) << name;
  }
  // Even condensed, the listing after the echo must still contain "setup".
  EXPECT_NE(Condense(Line::AfterEcho(listing)).find("setup"), std::string::npos);

  // Removing an existing file works and takes it out of the instrument's files; removing it a
  // second time complains.
  EXPECT_EQ(line.Command("rm /etc/key.cfg").find("cannot"), std::string::npos);
  EXPECT_FALSE(ins.FileContents("/etc/key.cfg").has_value());
  EXPECT_NE(line.Command("rm /etc/key.cfg").find("cannot"), std::string::npos);

  // The root file system is read-only: nothing lands in /etc while it is unmounted.
  line.Command("cd /");
  // The files of /etc live on the mounted partition. After umount the listing shows no .setup, and
  // the directory on the root is empty.
  line.Command("umount /etc");
  EXPECT_NE(line.Command("touch /etc/.prod").find("cannot"), std::string::npos);
  EXPECT_EQ(line.Command("ls -al /etc").find(" .setup"), std::string::npos);
  EXPECT_TRUE(ins.ListDir("/etc").empty());
}

TEST(SimShell, RestorationOfMemoryConfigurationAndAdjustment) {
  Instrument ins;
  Line line(ins);
  // mkfs refuses a mounted device.
  EXPECT_NE(line.Command("mkfs -t ufsx -n 13000 -b 32768 -s 256 -d /dev/hd/sd0").find("cannot"),
            std::string::npos);
  // With /mem unmounted, df complains. mkfs followed by mount then gives an empty file system.
  line.Command("umount /mem");
  EXPECT_FALSE(ins.IsMounted("/mem"));
  EXPECT_NE(line.Command("df /mem").find("cannot"), std::string::npos);
  line.Command("mkfs -t ufsx -n 13000 -b 32768 -s 256 -d /dev/hd/sd0");
  EXPECT_EQ(line.Command("mount -t ufsx /dev/hd/sd0 /mem").find("error"), std::string::npos);
  EXPECT_TRUE(ins.ListDir("/mem").empty());

  // The loader skips the first line of " " + answer, then the first number and two tabs.
  const std::string df = " " + Line::AfterEcho(line.Command("df /mem"));
  // The first line of the df answer ends at lf. strtol reads the first number of the second line
  // and leaves end on the two tabs, and the number after them must equal the configured memory in
  // KiB.
  const std::size_t lf = df.find('\n');
  ASSERT_NE(lf, std::string::npos);
  char* end = nullptr;
  std::strtol(df.c_str() + lf + 1, &end, 10);
  ASSERT_EQ(std::string(end, 2), "\t\t");
  EXPECT_EQ(std::strtol(end + 2, nullptr, 10), ins.Config().memoryKiB);

  line.Command("umount /etc");
  // Remounting /etc from its partition after umount works without "error:mount".
  EXPECT_EQ(line.Command("mount -t ufs /dev/hd/hdb /etc").find("error:mount"), std::string::npos);
  line.Command("umount /etc");
  // mkfs on hdb wipes what /etc held, so the adjustment no longer counts as surviving until it is
  // copied back from /mnt.
  line.Command("mkfs -t ufs -n 120 -b 1000 -d /dev/hd/hdb");
  line.Command("mount -t ufs /dev/hd/hdb /etc");
  EXPECT_FALSE(ins.AdjustmentSurvived());
  // /mnt is still mounted from the boot: mounting it again is no "error:mount".
  EXPECT_EQ(line.Command("mount -t ufs /dev/hd/hdc /mnt").find("error:mount"), std::string::npos);
  line.Command("cp /mnt/.adjust /etc");
  line.Command("cp /etc/.adjust /etc/.oldadj");
  // After both copies the adjustment counts as restored, and .oldadj holds exactly the configured
  // adjustment.
  EXPECT_TRUE(ins.AdjustmentSurvived());
  EXPECT_EQ(ins.FileContents("/etc/.oldadj"), ins.Config().adjustment);
}

TEST(SimShell, MountAndSizeFaults) {
  InstrumentConfig cfg;
  // Each fault hits one thing. error-mount=/etc fails the /etc mount and leaves it unmounted.
  // df-size puts 8300000 in df's size field between its tabs. no-adjust-in-mnt makes the copy from
  // /mnt complain.
  cfg.AddFault("error-mount=/etc");
  cfg.AddFault("df-size=8300000");
  cfg.AddFault("no-adjust-in-mnt");
  Instrument ins(cfg);
  Line line(ins);
  line.Command("umount /etc");
  EXPECT_NE(line.Command("mount -t ufs /dev/hd/hdb /etc").find("error:mount"), std::string::npos);
  EXPECT_FALSE(ins.IsMounted("/etc"));
  EXPECT_NE(line.Command("df /mem").find("\t\t8300000\t\t"), std::string::npos);
  EXPECT_NE(line.Command("cp /mnt/.adjust /etc").find("cannot"), std::string::npos);
  // Another mount point is not affected.
  line.Command("umount /mnt");
  EXPECT_EQ(line.Command("mount -t ufs /dev/hd/hdc /mnt").find("error"), std::string::npos);
}

TEST(SimShell, DateSetsTheClockToTheMinute) {
  Instrument ins;  // 2025-12-15 10:00:00 at time 0
  Line line(ins);
  EXPECT_NE(line.Command("date").find("Mon Dec 15 10:00:00 2025"), std::string::npos);
  // The argument is month, day, hour, minute and four-digit year. So 01 05 17 03 2012 sets Thu Jan
  // 05 17:03, with the seconds at 0.
  const std::string set = line.Command("date 010517032012");
  EXPECT_NE(set.find("Thu Jan 05 17:03:00 2012"), std::string::npos) << set;
  // 61 simulated seconds past 17:03:00 lands in 17:04, so the clock keeps running from the time
  // that was set.
  line.Run(61.0);
  EXPECT_EQ(ins.ClockText(line.Now()).substr(0, 16), "2012-01-05 17:04");
  // Month 13, a ten-digit string starting with February 30, and a trailing letter are each refused
  // with "bad date". The final check shows the date set earlier stays.
  for (const char* bad : {"date 133117032012", "date 0230170320", "date 02301703201x"}) {
    EXPECT_NE(line.Command(bad).find("bad date"), std::string::npos) << bad;
  }
  EXPECT_EQ(ins.ClockText(line.Now()).substr(0, 10), "2012-01-05");
}

TEST(SimShell, NulBytesInterleavedInAnswers) {
  InstrumentConfig cfg;
  // With nul-bytes=2, NUL bytes are mixed into the output, so "tarvik#" never appears whole in the
  // raw bytes. The wait ends on '#' followed by a NUL, built with an explicit length because a
  // plain literal would stop at the NUL.
  cfg.AddFault("nul-bytes=2");
  Instrument ins(cfg);
  Line line(ins);
  line.Send("\r");
  const std::string raw = line.Until(std::string("#\0", 2), 5.0);
  EXPECT_NE(raw.find('\0'), std::string::npos);
  // Dropping every NUL restores the prompt, so the fault inserts bytes but changes none.
  std::string clean;
  for (char c : raw) {
    if (c != '\0') clean.push_back(c);
  }
  EXPECT_NE(clean.find("tarvik#"), std::string::npos);
  EXPECT_EQ(raw.find("tarvik#"), std::string::npos);
}

TEST(SimShell, PulledCableFailsEveryLaterReadAndWrite) {
  InstrumentConfig cfg;
  // The link drops once the instrument has received 40 bytes. The log then holds exactly those 40
  // bytes, and later input gets no answer.
  cfg.AddFault("pull-cable=40");
  Instrument ins(cfg);
  Line line(ins);
  // The 39 characters and the "\r" make 40 bytes: the echo never comes back.
  EXPECT_TRUE(line.Command("btb -f /usr/share/btb/.boot boot.version", 5.0).empty());
  EXPECT_FALSE(ins.LinkUp());
  EXPECT_EQ(ins.ReceivedLog().size(), 40u);
  line.Send("\r");
  EXPECT_TRUE(line.Run(5.0).empty());

  Instrument other;
  Line l2(other);
  // PullCable at time 0 cuts the link before anything is sent, so even the empty probe gets
  // nothing back.
  other.PullCable(0.0);
  EXPECT_TRUE(l2.Command("").empty());
  EXPECT_FALSE(other.LinkUp());
}

TEST(SimConfig, RejectsUnknownAndMalformedFaults) {
  // Each string is refused as it is added: unknown names, missing or non-numeric values, zero
  // counts, a count pair on can, a file set cannot-version-files does not know, and a value on
  // ok-split.
  for (const char* bad :
       {"no-such-fault", "nak", "nak=x", "nak=0", "can=3x2", "error-mount", "df-size=big",
        "pull-cable", "ok-split=1", "cannot-version-files=kernel", "nul-bytes=0"}) {
    InstrumentConfig cfg;
    EXPECT_THROW(cfg.AddFault(bad), std::invalid_argument) << bad;
  }
  InstrumentConfig direct;
  direct.faults.push_back(Fault{"nonsense", ""});
  // Faults put straight into the struct skip AddFault, so the Instrument constructor checks them
  // again and throws. It also rejects a start clock with a day that February lacks.
  EXPECT_THROW(Instrument{direct}, std::invalid_argument);
  InstrumentConfig badClock;
  badClock.clockStart = "2025-02-30 10:00:00";
  EXPECT_THROW(Instrument{badClock}, std::invalid_argument);
  // A fault put straight into the struct gets its preset too.
  InstrumentConfig preset;
  preset.faults.push_back(Fault{"model-4092", ""});
  EXPECT_EQ(Instrument(preset).Config().model, 4092);
}

TEST(SimConfig, VersionFileTextsAndConverter) {
  // These are the texts the loader's readers parse: "v3.00.0" in the boot file, "02r00b20" in the
  // build file and "v01r04b20" in the co-processor file.
  EXPECT_EQ(BootFileText({3, 0, 0}).substr(0, 21), "boot.version=v3.00.0\n");
  EXPECT_EQ(BuildFileText({2, 0, 20}).substr(0, 17), "Version 02r00b20\n");
  EXPECT_EQ(Idm16cFileText({1, 4, 20}), "v01r04b20\n");
  EXPECT_NE(FsetupFileText(42, 4091).find("setup.model=16529\n"), std::string::npos);
  InstrumentConfig cfg;
  cfg.usbDescription = std::string(kDescription4092N);
  // The converter's description comes from the configured USB description, and the device path is
  // passed through unchanged.
  const Converter c = DescribeConverter(cfg, "/dev/pts/9");
  EXPECT_EQ(c.description, "RL 4092N");
  EXPECT_EQ(c.devicePath, "/dev/pts/9");
  EXPECT_EQ(c.vendorId, kFtdiVendorId);
}

}  // namespace
}  // namespace rl::sim
