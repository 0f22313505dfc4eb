// pcximport --update stopped while it writes its folder's record: in the
// middle of the record's bytes (as an unnamed file, and as the named
// temporary file of file systems without unnamed files), and just before
// the complete record is renamed over the older one. Each stop signal
// there leaves the folder consistent: the older record or a whole new one,
// each output its older form or its complete new one, nothing else. And
// whatever it left, the next --update makes exactly what converting
// everything gives, and the one after it converts nothing: at worst an
// output is converted again needlessly.
#include "tests/support/interrupt.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "importer/kinds.h"
#include "importer/program.h"
#include "records/import_records.h"
#include "records/record_file.h"
#include "tests/support/images.h"
#include "tests/support/support.h"
#include "version/version.h"

namespace {

using namespace testsupport;

const std::string PCXIMPORT = PCXIMPORT_PATH;

Bytes Pcx(int width, int height, int seed) {
  Bytes pixels(static_cast<std::size_t>(width) * static_cast<std::size_t>(height));
  for (std::size_t i = 0; i < pixels.size(); ++i) pixels[i] = static_cast<std::uint8_t>(i * 37 + seed * 11);
  return MakePcx(width, height, pixels, RampPalette());
}

bool WholeRecord(const Bytes& bytes) {
  std::vector<OutputRecord> records;
  return DecodeRecord(bytes.data(), bytes.size(), TEXTURE_TOOLKIT_VERSION, records) == RecordStatus::Ok;
}

// pcximport --update on the folder's PCX files, in this process.
int UpdateInProcess() {
  std::string name = "pcximport", update = "--update", a = "a.pcx", b = "b.pcx", c = "c.pcx";
  char* argv[] = {name.data(), update.data(), a.data(), b.data(), c.data(), nullptr};
  const ImporterProgram program{"pcximport", "", KindBit(ImageKind::Pcx), {".pcx"}};
  return RunImporter(5, argv, program);
}

// Set before the child is forked: stop once the record is about to be
// committed, at the OutputFile hook that comes next.
bool g_record_committing = false;

void StopInTheRecord(const char*) { StopHere(nullptr); }
void MarkCommitting(const char*) { g_record_committing = true; }
void StopIfTheRecord(const char* temp_name) {
  if (g_record_committing) StopHere(temp_name);
}

struct StopPoint {
  const char* when;
  RecordTestHooks record_hooks;
  OutputFileTestHooks file_hooks;
  const std::vector<StopSignal>* signals;
};

TEST(UpdateInterrupted, WhileTheRecordIsWritten) {
  // An earlier run's folder, then an input rewritten and an output edited,
  // so that the run converts two inputs and writes its record anew.
  TempFolder earlier;
  WriteBytes(earlier / "a.pcx", Pcx(6, 5, 1));
  WriteBytes(earlier / "b.pcx", Pcx(7, 4, 2));
  WriteBytes(earlier / "c.pcx", Pcx(5, 5, 3));
  ASSERT_EQ(RunProgram(PCXIMPORT, earlier.path(), 0, {"--update", "a.pcx", "b.pcx", "c.pcx"}).exit_code, 0);
  WriteBytes(earlier / "b.pcx", Pcx(9, 3, 4));
  Bytes edited = ReadBytes(earlier / "c.m8");
  edited.back() ^= 1;
  WriteBytes(earlier / "c.m8", edited);
  const FolderContents before = ReadFolder(earlier.path());
  ASSERT_TRUE(WholeRecord(before.at(RECORD_NAME)));

  // What converting everything gives.
  TempFolder fresh;
  for (const char* name : {"a.pcx", "b.pcx", "c.pcx"}) WriteBytes(fresh / name, before.at(name));
  ASSERT_EQ(RunProgram(PCXIMPORT, fresh.path(), 0, {"a.pcx", "b.pcx", "c.pcx"}).exit_code, 0);
  FolderContents complete = ReadFolder(fresh.path());

  OutputFileTestHooks named;
  named.unnamed_file_error = EOPNOTSUPP;
  OutputFileTestHooks at_rename;
  at_rename.before_rename = StopIfTheRecord;
  OutputFileTestHooks at_rename_named = at_rename;
  at_rename_named.unnamed_file_error = EOPNOTSUPP;
  const StopPoint moments[] = {
      {"halfway through the record", {StopInTheRecord, nullptr}, {}, &STOP_SIGNALS},
      {"halfway through the record, a named temporary file",
       {StopInTheRecord, nullptr},
       named,
       &CAUGHT_SIGNALS},
      {"before the record's rename", {nullptr, MarkCommitting}, at_rename, &STOP_SIGNALS},
      {"before the record's rename, a named temporary file",
       {nullptr, MarkCommitting},
       at_rename_named,
       &STOP_SIGNALS},
  };
  for (const StopPoint& moment : moments) {
    for (const StopSignal& signal : *moment.signals) {
      SCOPED_TRACE(Moment(signal, moment.when));
      TempFolder folder;
      WriteFolder(folder.path(), before);
      const RecordTestHooks record_hooks = moment.record_hooks;
      EXPECT_EQ(StopAtHook(folder.path(), moment.file_hooks, signal.number,
                           [record_hooks] {
                             SetRecordTestHooks(record_hooks);
                             return UpdateInProcess();
                           }),
                128 + signal.number);
      // The folder: each file as it was or complete; the record the older
      // one or whole; SIGKILL before a rename may leave the temporary file
      // of a whole record.
      for (const auto& [name, bytes] : ReadFolder(folder.path())) {
        SCOPED_TRACE(name);
        if (name.rfind(".texture-", 0) == 0) {
          EXPECT_TRUE(signal.number == SIGKILL && moment.file_hooks.before_rename != nullptr);
          EXPECT_TRUE(WholeRecord(bytes));
          fs::remove(folder / name);
        } else if (name == RECORD_NAME) {
          EXPECT_TRUE(bytes == before.at(RECORD_NAME) || WholeRecord(bytes));
        } else {
          EXPECT_TRUE(before.count(name) == 1 || complete.count(name) == 1) << "left behind";
          EXPECT_TRUE((before.count(name) == 1 && bytes == before.at(name)) ||
                      (complete.count(name) == 1 && bytes == complete.at(name)));
        }
      }
      // Whatever was left, the next run makes what converting everything
      // makes, and the one after converts nothing.
      const ProgramRun next =
          RunProgram(PCXIMPORT, folder.path(), 0, {"--update", "a.pcx", "b.pcx", "c.pcx"});
      EXPECT_EQ(next.exit_code, 0);
      FolderContents after = ReadFolder(folder.path());
      after.erase(RECORD_NAME);
      EXPECT_EQ(after, complete);
      EXPECT_EQ(RunProgram(PCXIMPORT, folder.path(), 0, {"--update", "a.pcx", "b.pcx", "c.pcx"}).output, "");
    }
  }
}

}  // namespace
