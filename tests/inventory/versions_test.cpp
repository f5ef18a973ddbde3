// The version inventory against simulated instruments.
#include "inventory/versions.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "platform/ui.h"
#include "platform/uir.h"
#include "shell/catalogue.h"
#include "shell/run_context.h"
#include "sim/instrument.h"
#include "tests/link/link_fixture.h"

namespace rl::test {
namespace {

using VersionsTest = LinkTest;

// version is what the simulated instrument reports. flag is the value the matching Prog* variable
// must hold after the reader runs.
struct VersionCase {
  sim::Version version;
  int flag;
};

// The cases set ProgAppli to 1 for versions below 2.2.0 and for any version with revision 5,
// whatever its major number; 2.2.0 and 2.3.1 give 0.
TEST_F(VersionsTest, ApplicationMinimumAndRevisionFive) {
  for (const VersionCase& c : std::vector<VersionCase>{{{2, 2, 0}, 0},
                                                       {{2, 3, 1}, 0},
                                                       {{2, 1, 9}, 1},
                                                       {{2, 5, 0}, 1},
                                                       {{4, 5, 2}, 1},
                                                       {{3, 5, 0}, 1},
                                                       {{1, 9, 99}, 1}}) {
    RunContext& run = CurrentRun();
    sim::InstrumentConfig config;
    config.application = c.version;
    // Each case gets a new simulated instrument, and CloseCom at the end releases the port so the
    // next case can open it again.
    Sim(config);
    // Presetting 7 proves the reader writes the flag in both directions, 0 as well as 1.
    run.ProgAppli = 7;
    EXPECT_EQ(Lect_Num_Appli(run).code, 0);
    EXPECT_EQ(run.versAppliV.load(), c.version.v);
    EXPECT_EQ(run.versAppliR.load(), c.version.r);
    EXPECT_EQ(run.versAppliB.load(), c.version.b);
    EXPECT_EQ(run.ProgAppli.load(), c.flag)
        << c.version.v << "." << c.version.r << "." << c.version.b;
    CloseCom(kPort);
  }
  EXPECT_NE(Trace().find("\nAppli v 1 9 99\n"), std::string::npos);
}

TEST_F(VersionsTest, DataImageMinimum) {
  RunContext& run = CurrentRun();
  // The threshold is 1.0.9: 1.0.8 and 0.9.9 are flagged, 1.0.9 and 1.1.0 are not. Because the
  // cases alternate 0 and 1, ProgData is shown to be rewritten each time, not only set.
  for (const VersionCase& c :
       std::vector<VersionCase>{{{1, 0, 9}, 0}, {{1, 0, 8}, 1}, {{1, 1, 0}, 0}, {{0, 9, 9}, 1}}) {
    sim::InstrumentConfig config;
    config.dataImage = c.version;
    Sim(config);
    EXPECT_EQ(Lect_Num_Data(run).code, 0);
    EXPECT_EQ(run.versDataV.load(), c.version.v);
    EXPECT_EQ(run.versDataR.load(), c.version.r);
    EXPECT_EQ(run.versDataB.load(), c.version.b);
    EXPECT_EQ(run.ProgData.load(), c.flag)
        << c.version.v << "." << c.version.r << "." << c.version.b;
    CloseCom(kPort);
  }
  EXPECT_NE(Trace().find("Data v 0 9 9\n"), std::string::npos);
}

TEST_F(VersionsTest, CoprocessorMinimum) {
  RunContext& run = CurrentRun();
  // The threshold is 1.4.20: 1.4.19 is flagged, while 1.5.0 and 2.0.0 are not, so a higher major
  // or revision passes regardless of the build.
  for (const VersionCase& c :
       std::vector<VersionCase>{{{1, 4, 20}, 0}, {{1, 4, 19}, 1}, {{1, 5, 0}, 0}, {{2, 0, 0}, 0}}) {
    sim::InstrumentConfig config;
    config.coprocessor = c.version;
    Sim(config);
    EXPECT_EQ(Lect_Num_idm16C(run).code, 0);
    EXPECT_EQ(run.versM16CV.load(), c.version.v);
    EXPECT_EQ(run.versM16CR.load(), c.version.r);
    EXPECT_EQ(run.versM16CB.load(), c.version.b);
    EXPECT_EQ(run.ProgM16C.load(), c.flag)
        << c.version.v << "." << c.version.r << "." << c.version.b;
    // After each coprocessor read, the port's com time stands at 3.0.
    EXPECT_DOUBLE_EQ(GetComTime(kPort), 3.0);
    CloseCom(kPort);
  }
  EXPECT_NE(Trace().find("\n version M16C =  2 0 0\n"), std::string::npos);
}

TEST_F(VersionsTest, BootloaderMinimumAndTheStepWithout555) {
  RunContext& run = CurrentRun();
  struct Case {
    const char* fault;  // "" for the configured 3.0.0
    int v, progBoot, sans555;
  };
  for (const Case& c : std::vector<Case>{
           {"", 3, 0, 7}, {"old-bootloader-2", 2, 1, 1}, {"old-bootloader-1", 1, 1, 0}}) {
    sim::InstrumentConfig config;
    // An empty fault string means the configured bootloader is used unchanged.
    if (*c.fault) config.AddFault(c.fault);
    Sim(config);
    run.ProgSans555 = 7;  // left alone from 3.0.0 on
    EXPECT_EQ(Lect_Num_Bootloader(run).code, 0);
    EXPECT_EQ(run.versBootV.load(), c.v) << c.fault;
    EXPECT_EQ(run.ProgBoot.load(), c.progBoot) << c.fault;
    EXPECT_EQ(run.ProgSans555.load(), c.sans555) << c.fault;
    CloseCom(kPort);
  }
  EXPECT_NE(Trace().find("BootLoader v 3 0 0\n"), std::string::npos);
  EXPECT_NE(Trace().find("BootLoader v 2 10 1\n"), std::string::npos);
}

TEST_F(VersionsTest, ALetterWhereTheBuildStandsFlagsTheBootloader) {
  RunContext& run = CurrentRun();
  sim::Instrument& instrument = Sim();
  // "v3.00x" has a letter where the build digits belong. The reader flags the bootloader but
  // writes no version field and prints no trace line.
  instrument.WriteFile("/usr/share/btb/.boot", "boot.version=v3.00x\nboot.date=2009-01-01\n");
  run.ProgBoot = 0;
  run.versBootV = 5;
  EXPECT_EQ(Lect_Num_Bootloader(run).code, 0);
  EXPECT_EQ(run.ProgBoot.load(), 1);
  EXPECT_EQ(run.versBootV.load(), 5) << "nothing parsed";
  EXPECT_EQ(Trace().find("BootLoader v"), std::string::npos);
}

// When the exchange fails the buffer still holds the command, which names "boot.version" itself:
// it must not be read as an answer.
TEST_F(VersionsTest, AFailedBootloaderQueryReadsNothing) {
  RunContext& run = CurrentRun();
  ScriptShell& shell = Script();
  // The query gets an empty answer. The reader must fail with -1 and leave ProgBoot and the trace
  // untouched, even though the buffer still contains "boot.version".
  shell.On("btb -f /usr/share/btb/.boot boot.version", {});
  shell.On("", {}, -1, false);
  run.ProgBoot = 0;
  EXPECT_EQ(Lect_Num_Bootloader(run).code, -1);
  EXPECT_EQ(run.ProgBoot.load(), 0);
  EXPECT_EQ(Trace().find("BootLoader v"), std::string::npos);
}

TEST_F(VersionsTest, MissingFilesAndUnreadableFields) {
  RunContext& run = CurrentRun();
  sim::InstrumentConfig config;
  // The fault makes the application, coprocessor and bootloader files unreadable on the simulated
  // instrument.
  config.AddFault("cannot-version-files=appli,m16c,boot");
  sim::Instrument& instrument = Sim(config);
  run.versAppliV = 9;
  run.versAppliR = 9;
  run.versAppliB = 9;
  run.ProgAppli = 0;
  // The application reader succeeds but keeps the preset 9 and 0, so a missing file changes
  // neither the version nor the flag.
  EXPECT_EQ(Lect_Num_Appli(run).code, 0) << "a missing application file is no failure";
  EXPECT_EQ(run.versAppliV.load(), 9);
  EXPECT_EQ(run.ProgAppli.load(), 0);
  // The failed reads say which command and what the shell answered.
  const Result coprocessor = Lect_Num_idm16C(run);
  EXPECT_EQ(coprocessor.code, -1);
  EXPECT_EQ(coprocessor.cause, &ResRefusShell);
  ASSERT_EQ(coprocessor.detail.size(), 2u);
  EXPECT_EQ(coprocessor.detail[0], "od -hc /var/.idm16c");
  EXPECT_NE(coprocessor.detail[1].find("cannot"), std::string::npos);
  const Result bootloader = Lect_Num_Bootloader(run);
  EXPECT_EQ(bootloader.code, -1);
  // Here the detail holds the command, then the key that was looked for.
  EXPECT_EQ(bootloader.cause, &ResSansChamp);
  ASSERT_GE(bootloader.detail.size(), 2u);
  EXPECT_EQ(bootloader.detail[0], "btb -f /usr/share/btb/.boot boot.version");
  EXPECT_EQ(bootloader.detail[1], "boot.version");

  // Fields that do not begin with a digit leave their variables as they were.
  instrument.WriteFile("/mnt/etc/.build", "Version xxr03bzz\n");
  run.versDataV = 4;
  run.versDataB = 4;
  EXPECT_EQ(Lect_Num_Data(run).code, 0);
  EXPECT_EQ(run.versDataV.load(), 4);
  EXPECT_EQ(run.versDataR.load(), 3);
  EXPECT_EQ(run.versDataB.load(), 4);
}

TEST_F(VersionsTest, WholeInventoryOfA4093) {
  RunContext& run = CurrentRun();
  sim::InstrumentConfig config;
  // Application 2.1.9 lies below the 2.2.0 minimum, so ProgAppli ends at 1. The other versions are
  // the simulator's defaults, with data build 9 and coprocessor build 20.
  config.application = {2, 1, 9};
  sim::Instrument& instrument = Sim(config);
  EXPECT_EQ(Recup_num_versions(run).code, 0);
  EXPECT_EQ(run.NumModel.load(), 4093);
  EXPECT_EQ(run.NumSerie.load(), 4093117);
  EXPECT_EQ(run.versAppliR.load(), 1);
  EXPECT_EQ(run.ProgAppli.load(), 1);
  EXPECT_EQ(run.versDataB.load(), 9);
  EXPECT_EQ(run.versM16CB.load(), 20);
  // After the inventory, /etc/key.cfg is absent with flag_key_cfg at 0, and /etc/.no_mdbfsd is
  // present with flag_mdbfs at 1.
  EXPECT_EQ(run.flag_key_cfg.load(), 0);
  EXPECT_EQ(run.flag_mdbfs.load(), 1);
  EXPECT_EQ(run.firstpass.load(), 0);
  EXPECT_FALSE(instrument.FileContents("/etc/key.cfg").has_value());
  EXPECT_TRUE(instrument.FileContents("/etc/.no_mdbfsd").has_value());
  EXPECT_NE(Trace().find(Msg(ValSNum) + " 4093117 \n"), std::string::npos);
  const std::string trace = Trace();
  // The first model line follows "  \n" and carries the number read. "  \n" is three characters,
  // so searching from hex + 4 starts past that first match and must find the second model line
  // further on.
  const std::size_t hex = trace.find("  \n" + Msg(ValModel) + " 4093 ");
  ASSERT_NE(hex, std::string::npos);
  EXPECT_NE(trace.find(Msg(ValModel) + " 4093 ", hex + 4), std::string::npos) << "second line";
  // The wait cursor must be back to 0 once the inventory ends.
  EXPECT_EQ(ui_->WaitCursor(), 0);
}

// The setup file holds the number whose hexadecimal digits spell the model (16531 = 0x4093). Only
// those digits, whole, name a model: a longer number that contains them, the model written in
// decimal, a figure too large or not a number leave the model unknown, and the readers do not run.
TEST_F(VersionsTest, TheModelIsTheInstrumentsSpellingMatchedWhole) {
  // hex is the figure read, printed as the trace prints it: 16531 shows as 4093.
  struct Case {
    const char* value;        // after "setup.model="
    int model;                // NumModel afterwards
    const char* hex;          // the number read, as the trace shows it; nullptr: not a number
    const char* shown;        // the model's line; nullptr: no model
    const MessageTable* why;  // the log line of a refused figure
  };
  // 82067 is 0x14093 and 264496 is 0x40930: both contain 4093 but are not exactly it. Decimal 4093
  // reads as 0xFFD and 4091 as 0xFFB. 16529 (0x4091) is read as 4091 but shown as "4092N". The
  // last entries are refused before any model lookup.
  for (const Case& c :
       std::vector<Case>{{"16531", 4093, "4093", "4093", nullptr},
                         {"16530", 4092, "4092", "4092", nullptr},
                         {"16529", 4091, "4091", "4092N", nullptr},
                         {"82067", 0, "14093", nullptr, &LogModeleInconnu},
                         {"264496", 0, "40930", nullptr, &LogModeleInconnu},
                         {"4093", 0, "FFD", nullptr, &LogModeleInconnu},
                         {"4091", 0, "FFB", nullptr, &LogModeleInconnu},
                         {"4294983827", 0, nullptr, nullptr, &LogTropGrand},  // 2^32 + 0x4093
                         {"16531x", 0, nullptr, nullptr, &LogPasUnNombre},
                         {"0x4093", 0, nullptr, nullptr, &LogPasUnNombre},
                         {"-16531", 0, nullptr, nullptr, &LogTropGrand},
                         {"", 0, nullptr, nullptr, &LogPasUnNombre}}) {
    RunContext& run = CurrentRun();
    SCOPED_TRACE(c.value);
    // Deleting the log file and clearing the trace panel means each case's searches see only its
    // own output.
    std::filesystem::remove(run.TitreLog.str());
    ResetTextBox(run.panel1.load(), PANEL_TRACE, "");
    sim::Instrument& instrument = Sim();
    instrument.WriteFile("/usr/share/btb/.fsetup",
                         std::string("snum.val=4093117\nsetup.model=") + c.value + "\n");
    // Starting from 4093 shows that a refused figure resets NumModel to 0 rather than leaving it
    // as it was.
    run.NumModel = 4093;
    EXPECT_EQ(Recup_num_versions(run).code, 0);
    EXPECT_EQ(run.NumModel.load(), c.model);
    // The version readers run, and "cat /usr/etc/.build" is sent, exactly when a model is shown.
    EXPECT_EQ(instrument.ReceivedLog().find("cat /usr/etc/.build") != std::string::npos,
              c.shown != nullptr);
    const std::string trace = Trace();
    const std::string entry = std::string("setup.model=") + c.value;
    if (c.hex != nullptr) {
      EXPECT_NE(trace.find("  \n" + Msg(ValModel) + " " + c.hex + " "), std::string::npos) << trace;
    }
    if (c.shown != nullptr) {
      EXPECT_NE(trace.find(Msg(ValModel) + " " + c.hex + " " + Msg(ValModel) + " " + c.shown + " "),
                std::string::npos)
          << trace;
      EXPECT_NE(Log().find(" " + Msg(ValModel) + " " + c.shown + " "), std::string::npos);
    } else if (c.why == &LogModeleInconnu) {
      EXPECT_NE(Log().find(MsgWith(LogModeleInconnu,
                                   {"setup.model", entry, c.hex, Msg(LogModeleIllisible)})),
                std::string::npos)
          << Log();
    } else {
      EXPECT_NE(Log().find(MsgWith(*c.why, {"setup.model", entry, Msg(LogModeleIllisible)})),
                std::string::npos)
          << Log();
    }
    CloseCom(kPort);
  }
}

// Answers the simulated instrument never gives. The shell's answer to a command is what stands
// before its prompt: text after the prompt is never read as a version field.
TEST_F(VersionsTest, FieldsAreReadOnlyBeforeThePrompt) {
  RunContext& run = CurrentRun();
  struct Case {
    const char* name;
    Result (*reader)(RunContext&);
    const char* query;
    const char* answer;  // after the echo
    int result;
    VersionCase read;  // -1: not read; flag: -1 when not checked
  };
  // In these answers "tarvik#2 " is the prompt. A field after it is ignored: "v01r04\r\ntarvik#2
  // b20" reads 1.4 but leaves the build at -1 and sets the flag. Text after the prompt that is no
  // version ("cannot") does not stop a complete read. A bootloader answer after the prompt fails
  // the reader outright.
  const std::vector<Case> cases{
      {"co-processor",
       Lect_Num_idm16C,
       "od -hc /var/.idm16c",
       "v01r04b20\r\ntarvik#2 ",
       0,
       {{1, 4, 20}, 0}},
      {"co-processor version after the prompt",
       Lect_Num_idm16C,
       "od -hc /var/.idm16c",
       "0000000\r\ntarvik#2 v01r04b20",
       0,
       {{-1, -1, -1}, 1}},
      {"co-processor build after the prompt",
       Lect_Num_idm16C,
       "od -hc /var/.idm16c",
       "v01r04\r\ntarvik#2 b20",
       0,
       {{1, 4, -1}, 1}},
      {"co-processor dump after an early prompt",
       Lect_Num_idm16C,
       "od -hc /var/.idm16c",
       "tarvik#2 \r\nv01r04b20\r\ntarvik#2 ",
       0,
       {{-1, -1, -1}, 1}},
      {"application",
       Lect_Num_Appli,
       "cat /usr/etc/.build",
       "Version 02r03b04\r\ntarvik#2 ",
       0,
       {{2, 3, 4}, 0}},
      {"application after the prompt",
       Lect_Num_Appli,
       "cat /usr/etc/.build",
       "tarvik#2 Version 02r03b04\r\n",
       0,
       {{-1, -1, -1}, 1}},
      {"text of no command after the prompt",
       Lect_Num_Appli,
       "cat /usr/etc/.build",
       "Version 02r03b04\r\ntarvik#2 cannot",
       0,
       {{2, 3, 4}, 0}},
      {"bootloader after the prompt",
       Lect_Num_Bootloader,
       "btb -f /usr/share/btb/.boot boot.version",
       "tarvik#2 boot.version=v3.00.0\r\n",
       -1,
       {{-1, -1, -1}, -1}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The coprocessor's variables are the default; the two branches below switch to the
    // application or bootloader variables.
    std::atomic<int>* fields[3] = {&run.versM16CV, &run.versM16CR, &run.versM16CB};
    std::atomic<int>* flag = &run.ProgM16C;
    if (c.reader == Lect_Num_Appli) {
      fields[0] = &run.versAppliV;
      fields[1] = &run.versAppliR;
      fields[2] = &run.versAppliB;
      flag = &run.ProgAppli;
    } else if (c.reader == Lect_Num_Bootloader) {
      fields[0] = &run.versBootV;
      fields[1] = &run.versBootR;
      fields[2] = &run.versBootB;
      flag = &run.ProgBoot;
    }
    // Presetting -1 and 7 lets a test tell an untouched variable from a written one: a read of -1
    // means "not written", and a flag of -1 means the 7 must remain.
    for (std::atomic<int>* f : fields) *f = -1;
    *flag = 7;
    ScriptShell& shell = Script();
    shell.On(c.query, {{0.05, c.answer}});
    EXPECT_EQ(c.reader(run).code, c.result);
    EXPECT_EQ(fields[0]->load(), c.read.version.v);
    EXPECT_EQ(fields[1]->load(), c.read.version.r);
    EXPECT_EQ(fields[2]->load(), c.read.version.b);
    EXPECT_EQ(flag->load(), c.read.flag == -1 ? 7 : c.read.flag);
    CloseCom(kPort);
  }
}

TEST_F(VersionsTest, WithoutModelTheReadersAreSkipped) {
  RunContext& run = CurrentRun();
  sim::InstrumentConfig config;
  // With the setup file unreadable, NumModel drops to 0 and NumSerie keeps its 12. Neither the
  // application nor the coprocessor command is sent.
  config.AddFault("cannot-version-files=fsetup");
  sim::Instrument& instrument = Sim(config);
  run.NumModel = 4092;
  run.NumSerie = 12;
  EXPECT_EQ(Recup_num_versions(run).code, 0);
  EXPECT_EQ(run.NumModel.load(), 0);
  EXPECT_EQ(run.NumSerie.load(), 12);
  EXPECT_EQ(instrument.ReceivedLog().find("cat /usr/etc/.build"), std::string::npos);
  EXPECT_EQ(instrument.ReceivedLog().find("od -hc"), std::string::npos);
}

// Ten-digit figures must not wrap into plausible ones: 4294983827 is 2^32 + 0x4093.
TEST_F(VersionsTest, FiguresTooLargeForTheirVariableAreUnreadable) {
  struct Case {
    const char* fsetup;
    int serial;    // NumSerie afterwards (12 = left as it was)
    int model;     // NumModel afterwards
    bool readers;  // the version readers ran
    const MessageTable* logged;  // what is done with a figure that does not fit
  };
  // 2147483647 is the largest int and is accepted. 9999999999 does not fit: it leaves the serial
  // at 12, but the model is still read and the readers still run. 2147483648 and 4294983827 leave
  // the model unknown and skip the readers.
  for (const Case& c : std::vector<Case>{
           {"snum.val=9999999999\nsetup.model=16531\n", 12, 4093, true, &LogNumSerieIllisible},
           {"snum.val=2147483647\nsetup.model=16531\n", 2147483647, 4093, true, nullptr},
           {"snum.val=4093117\nsetup.model=4294983827\n", 4093117, 0, false,
            &LogModeleIllisible},
           {"snum.val=4093117\nsetup.model=2147483648\n", 4093117, 0, false,
            &LogModeleIllisible}}) {
    RunContext& run = CurrentRun();
    std::filesystem::remove(run.TitreLog.str());
    ResetTextBox(run.panel1.load(), PANEL_TRACE, "");
    sim::Instrument& instrument = Sim();
    instrument.WriteFile("/usr/share/btb/.fsetup", c.fsetup);
    run.NumSerie = 12;
    EXPECT_EQ(Recup_num_versions(run).code, 0) << c.fsetup;
    EXPECT_EQ(run.NumSerie.load(), c.serial) << c.fsetup;
    EXPECT_EQ(run.NumModel.load(), c.model) << c.fsetup;
    EXPECT_EQ(instrument.ReceivedLog().find("cat /usr/etc/.build") != std::string::npos, c.readers)
        << c.fsetup;
    if (c.logged != nullptr) {
      // The line names the key, the answer as it came and the effect, in the run's language.
      const std::string figure = std::string(c.fsetup).substr(
          c.logged == &LogNumSerieIllisible ? 0 : std::string(c.fsetup).find("setup.model"));
      const std::string key = figure.substr(0, figure.find('='));
      EXPECT_NE(Log().find(MsgWith(LogTropGrand, {key, figure.substr(0, figure.find('\n')),
                                                  Msg(*c.logged)})),
                std::string::npos)
          << c.fsetup << "\n"
          << Log();
    }
    // The 2147483647 case also reaches 12 != serial, so it too must print the serial line.
    EXPECT_EQ(Trace().find(Msg(ValSNum)) != std::string::npos, c.serial != 12)
        << "a serial number is shown only when read";
    CloseCom(kPort);
  }
}

TEST_F(VersionsTest, AFailingReaderStopsTheReadersAfterIt) {
  RunContext& run = CurrentRun();
  sim::Instrument& instrument = Sim();
  // An application file longer than the 1000 characters collected: the prompt is not among them.
  instrument.WriteFile("/usr/etc/.build", "Version 02r03b04\n" + std::string(1100, 'x') + "\n");
  EXPECT_EQ(Recup_num_versions(run).code, 0) << "the result is that of the last command";
  EXPECT_EQ(run.NumModel.load(), 4093);
  EXPECT_NE(instrument.ReceivedLog().find("cat /usr/etc/.build"), std::string::npos);
  EXPECT_EQ(instrument.ReceivedLog().find("cat /mnt/etc/.build"), std::string::npos);
  EXPECT_EQ(instrument.ReceivedLog().find("od -hc"), std::string::npos);
}

}  // namespace
}  // namespace rl::test
