/*
 * Reserves, completes and discards downloads in a scratch folder on the real file system, then
 * compares what the folder holds. A reservation carries a number and the path of a partial file;
 * the tests write that file themselves, as a downloader would, and completion returns the final
 * name it got. Collisions are staged by putting files or links under candidate names before the
 * reservation, or between reservation and completion.
 */
#include "src/platform/linux/download_file.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <string>

namespace qorva::platform {
namespace {

namespace fs = std::filesystem;

class DownloadFile : public ::testing::Test {
 protected:
  void SetUp() override {
    // The process id and the test's name keep concurrent runs apart. An earlier process may have
    // had the same id, so leftovers are cleared before the folder is made.
    dir_ = fs::temp_directory_path() / ("download-file-" + std::to_string(::getpid()) + "-" +
                                        ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(dir_);
    fs::create_directories(dir_);
  }
  void TearDown() override { fs::remove_all(dir_); }

  void write(const std::string& name, const std::string& data) { std::ofstream(dir_ / name) << data; }
  // Reading follows links, so a dangling link still yields an entry, with empty text because the
  // stream fails to open.
  std::map<std::string, std::string> files() const {
    std::map<std::string, std::string> out;
    for (const auto& entry : fs::directory_iterator(dir_)) {
      std::ifstream in(entry.path());
      out[entry.path().filename().string()] = std::string(std::istreambuf_iterator<char>(in), {});
    }
    return out;
  }

  fs::path dir_;
  const shell::DownloadName report_{"report", ".txt"};
};

TEST_F(DownloadFile, TakenNamesAreSkippedAndNothingExistingIsTouched) {
  write("report.txt", "mine");
  write("report (1).txt.part", "someone else's partial file");
  write("report (2).txt.part.wkdownload", "a file under the writer's own name");
  // Each lower number is blocked in a different way: 0 by the final name, 1 by a partial file, 2
  // by a partial file with the extra suffix passed here. That leaves 3.
  auto reserved = reserve_download(dir_.string(), report_, {".wkdownload"});
  ASSERT_TRUE(reserved) << reserved.error().message;
  EXPECT_EQ(reserved->number, 3U);
  EXPECT_EQ(reserved->part_path, (dir_ / "report (3).txt.part").string());
  write("report (3).txt.part", "downloaded");
  auto saved = complete_download(*reserved);
  ASSERT_TRUE(saved) << saved.error().message;
  EXPECT_EQ(*saved, "report (3).txt");
  EXPECT_EQ(files(), (std::map<std::string, std::string>{
                         {"report.txt", "mine"},
                         {"report (1).txt.part", "someone else's partial file"},
                         {"report (2).txt.part.wkdownload", "a file under the writer's own name"},
                         {"report (3).txt", "downloaded"}}));
}

TEST_F(DownloadFile, AFileThatAppearsUnderTheFinalNameMeanwhileIsKept) {
  auto first = reserve_download(dir_.string(), report_);
  auto second = reserve_download(dir_.string(), report_);
  ASSERT_TRUE(first && second);
  EXPECT_EQ(first->number, 0U);
  EXPECT_EQ(second->number, 1U);  // the first one's partial file holds number 0
  write("report.txt", "appeared during the download");
  write("report.txt.part", "first");
  write("report (1).txt.part", "second");
  // The order matters: the second download takes "report (1).txt", its own number, so the first
  // then finds both 0 and 1 taken and moves on to 2.
  EXPECT_EQ(complete_download(*second).value_or(""), "report (1).txt");
  EXPECT_EQ(complete_download(*first).value_or(""), "report (2).txt");
  EXPECT_EQ(files(), (std::map<std::string, std::string>{{"report.txt", "appeared during the download"},
                                                         {"report (1).txt", "second"},
                                                         {"report (2).txt", "first"}}));
}

TEST_F(DownloadFile, ADanglingLinkCountsAsTakenAndDiscardRemovesOnlyThePartialFile) {
  fs::create_symlink(dir_ / "elsewhere", dir_ / "report.txt");
  fs::create_symlink(dir_ / "elsewhere2", dir_ / "report (1).txt.part");
  auto reserved = reserve_download(dir_.string(), report_);
  ASSERT_TRUE(reserved);
  EXPECT_EQ(reserved->number, 2U);
  discard_download(*reserved);
  // Opening a dangling link for writing could create its target, so the targets are checked as
  // well as the links.
  EXPECT_FALSE(fs::exists(dir_ / "elsewhere"));
  EXPECT_FALSE(fs::exists(dir_ / "elsewhere2"));
  EXPECT_EQ(files().size(), 2U);  // the two links, nothing else
}

TEST_F(DownloadFile, FailuresSayWhat) {
  EXPECT_NE(
      reserve_download((dir_ / "missing").string(), report_).error().message.find("cannot open the folder"),
      std::string::npos);
  // Fills numbers 0 up to the limit less one, so no candidate is left; the message names candidate
  // 0.
  for (unsigned n = 0; n < shell::kMaxDownloadCandidates; ++n) write(report_.candidate(n), "x");
  EXPECT_EQ(reserve_download(dir_.string(), report_).error().message, "no free file name for report.txt");
}

}  // namespace
}  // namespace qorva::platform
