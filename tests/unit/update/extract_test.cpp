// Unpacking release archives into a staging directory: what a normal bundle turns into, and a
// corpus of hostile archives that must fail without touching anything outside staging.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <functional>

#include "src/update/entry_rules.h"
#include "src/update/extract.h"
#include "tests/unit/update/archive_builder.h"
#include "tests/unit/update/temp_tree.h"

namespace qorva::update {
namespace {

using test::ArchiveBuilder;
using test::snapshot;
using test::TempDir;

// outer/ holds staging/ and a file that hostile archives aim at.
struct Sandbox {
  TempDir outer;
  std::string staging = outer / "staging";
  std::string victim = outer / "victim";
  Sandbox() {
    ::mkdir(staging.c_str(), 0700);
    test::write_file(victim, "original");
  }
  Result<void> unpack(const std::vector<std::uint8_t>& bytes) { return extract_release(bytes, staging); }
};

TEST(ExtractRelease, NormalBundleKeepsModesTimesAndLinksUnderTheStagingRoot) {
  Sandbox box;
  const auto bytes = ArchiveBuilder()
                         .dir("Other Name/")
                         .dir("Other Name/bin/", 0750)
                         .file("Other Name/bin/qorva-studio", "#!exe", 04755, 1600000000)
                         .file("Other Name/share/data.txt", "payload", 0640)
                         .symlink("Other Name/bin/data", "../share/data.txt")
                         .symlink("Other Name/self", ".")
                         .hardlink("Other Name/share/again.txt", "Other Name/share/data.txt")
                         .gzip_tar();
  const auto cwd = std::filesystem::current_path();
  ASSERT_TRUE(box.unpack(bytes)) << box.unpack(bytes).error().message;
  EXPECT_EQ(std::filesystem::current_path(), cwd) << "the working directory is process-wide: never change it";

  const auto tree = snapshot(box.staging);
  const std::map<std::string, std::string> expected = {
      {"bin", "dir 750"},
      {"bin/qorva-studio", "file 755 #!exe"},  // setuid dropped: low nine bits only
      {"bin/data", "link -> ../share/data.txt"},
      {"share", "dir 755"},  // created as a parent: 0777 reduced by the umask (022 in tests)
      {"share/data.txt", "file 640 payload"},
      {"share/again.txt", "file 640 payload"},
      {"self", "link -> ."},
  };
  EXPECT_EQ(tree, expected);
  struct stat st {}, st2 {};
  ASSERT_EQ(::stat((box.staging + "/bin/qorva-studio").c_str(), &st), 0);
  EXPECT_EQ(st.st_mtime, 1600000000);
  ASSERT_EQ(::stat((box.staging + "/share/again.txt").c_str(), &st), 0);
  ASSERT_EQ(::stat((box.staging + "/share/data.txt").c_str(), &st2), 0);
  EXPECT_EQ(st.st_ino, st2.st_ino) << "the hard link must share the inode";
}

TEST(ExtractRelease, LaterEntryOverwritesAnEarlierFileOfTheSameKind) {
  Sandbox box;
  const auto bytes = ArchiveBuilder().file("a/x", "first").file("a/x", "second").gzip_tar();
  ASSERT_TRUE(box.unpack(bytes));
  EXPECT_EQ(test::read_file(box.staging + "/x"), "second");
}

TEST(ExtractRelease, LongNamesInPaxAndGnuArchives) {
  const std::string deep = "top/" + std::string(120, 'd') + "/" + std::string(200, 'f');
  for (bool gnu : {false, true}) {
    Sandbox box;
    ArchiveBuilder builder;
    if (gnu) builder.gnu();
    builder.file(deep, "long").symlink("top/link", std::string(120, 'd') + "/" + std::string(200, 'f'));
    ASSERT_TRUE(box.unpack(builder.gzip_tar())) << (gnu ? "gnu" : "pax");
    EXPECT_EQ(test::read_file(box.staging + "/" + deep.substr(4)), "long");
    EXPECT_EQ(test::read_file(box.staging + "/link"), "long");
  }
}

struct HostileCase {
  const char* name;
  std::function<ArchiveBuilder(const std::string& outer)> build;
};

// Each archive tries to create or change something outside staging (or smuggle a link or a
// special file into the bundle). All of them must fail the extraction.
const HostileCase kHostile[] = {
    {"absolute path", [](const std::string& o) { return ArchiveBuilder().file(o + "/pwned", "x"); }},
    {"absolute path onto the victim", [](const std::string& o) { return ArchiveBuilder().file(o + "/victim", "x"); }},
    {"dot-dot after the top folder", [](const std::string&) { return ArchiveBuilder().file("top/../../pwned", "x"); }},
    {"dot-dot deeper", [](const std::string&) { return ArchiveBuilder().file("top/a/../../../pwned", "x"); }},
    {"dot-dot as the top folder", [](const std::string&) { return ArchiveBuilder().file("../victim", "x"); }},
    {"dot-slash-dot-dot", [](const std::string&) { return ArchiveBuilder().file("./../victim", "x"); }},
    {"trailing dot-dot", [](const std::string&) { return ArchiveBuilder().dir("top/a/.."); }},
    {"symlink to an absolute place", [](const std::string& o) { return ArchiveBuilder().symlink("top/l", o); }},
    {"symlink climbing out", [](const std::string&) { return ArchiveBuilder().symlink("top/l", "../victim"); }},
    {"symlink climbing out from a subfolder", [](const std::string&) {
       return ArchiveBuilder().symlink("top/a/l", "../../victim");
     }},
    {"symlink with dot-dot after a name", [](const std::string&) {
       return ArchiveBuilder().symlink("top/x/l", "..").symlink("top/l2", "x/l/../victim");
     }},
    {"symlink then a file through it", [](const std::string& o) {
       return ArchiveBuilder().symlink("top/l", o).file("top/l/pwned", "x");
     }},
    {"inside symlink then a file through it", [](const std::string&) {
       return ArchiveBuilder().dir("top/d").symlink("top/l", "d").file("top/l/x", "x");
     }},
    {"hard link to an absolute path", [](const std::string& o) {
       return ArchiveBuilder().hardlink("top/h", o + "/victim");
     }},
    {"hard link climbing out", [](const std::string&) { return ArchiveBuilder().hardlink("top/h", "top/../../victim"); }},
    {"hard link to a symlink", [](const std::string& o) {
       return ArchiveBuilder().symlink("top/l", o + "/victim").hardlink("top/h", "top/l");
     }},
    {"hard link to a file not yet unpacked", [](const std::string&) {
       return ArchiveBuilder().hardlink("top/h", "top/later").file("top/later", "x");
     }},
    {"hard link carrying data", [](const std::string&) {
       return ArchiveBuilder().file("top/f", "x").hardlink("top/h", "top/f").payload_on_hardlink("top/h", "overwrite");
     }},
    {"symlink then a directory of the same name", [](const std::string&) {
       return ArchiveBuilder().dir("top/d").symlink("top/l", "d").dir("top/l");
     }},
    {"fifo", [](const std::string&) { return ArchiveBuilder().fifo("top/pipe"); }},
    {"character device", [](const std::string&) { return ArchiveBuilder().char_device("top/null"); }},
    {"block device", [](const std::string&) { return ArchiveBuilder().block_device("top/disk"); }},
    {"directory replaced by a symlink of the same name", [](const std::string& o) {
       return ArchiveBuilder().dir("top/d").symlink("top/d", o).file("top/d/pwned", "x");
     }},
    {"file replaced by a directory", [](const std::string&) {
       return ArchiveBuilder().file("top/f", "x").dir("top/f");
     }},
    {"file replaced by a symlink", [](const std::string& o) {
       return ArchiveBuilder().file("top/f", "x").symlink("top/f", o + "/victim");
     }},
    {"file at the top level", [](const std::string&) { return ArchiveBuilder().file("README", "x"); }},
    {"control character in a name", [](const std::string&) { return ArchiveBuilder().file("top/a\nb", "x"); }},
    {"name over 255 bytes", [](const std::string&) { return ArchiveBuilder().file("top/" + std::string(256, 'n'), "x"); }},
};

class HostileArchive : public ::testing::TestWithParam<HostileCase> {};

TEST_P(HostileArchive, FailsAndLeavesEverythingOutsideStagingAlone) {
  Sandbox box;
  const auto before = snapshot(box.outer.path());
  const auto bytes = GetParam().build(box.outer.path()).gzip_tar();
  const auto result = box.unpack(bytes);
  EXPECT_FALSE(result) << "extraction should have been refused";
  auto after = snapshot(box.outer.path());
  std::erase_if(after, [](const auto& kv) { return kv.first.rfind("staging/", 0) == 0; });
  EXPECT_EQ(after, before);
  EXPECT_EQ(test::read_file(box.victim), "original");
}

INSTANTIATE_TEST_SUITE_P(Corpus, HostileArchive, ::testing::ValuesIn(kHostile), [](const auto& param_info) {
  std::string name;
  for (const char* p = param_info.param.name; *p != '\0'; ++p) name += std::isalnum(static_cast<unsigned char>(*p)) ? *p : '_';
  return name;
});

TEST(ExtractRelease, BrokenOrUncompressedArchivesFail) {
  const auto good = ArchiveBuilder().file("top/a", std::string(100000, 'a')).file("top/b", "b").gzip_tar();
  struct Case {
    const char* what;
    std::vector<std::uint8_t> bytes;
  };
  auto truncated = good;
  truncated.resize(good.size() / 2);
  auto flipped = good;
  flipped[12] ^= 0x55;  // the start of the deflate stream, where the first tar header is
  // A damaged gzip trailer alone goes unnoticed: the reader stops at the tar end marker.
  // Nothing depends on it, since the archive's signature was checked before unpacking.
  const Case cases[] = {
      {"empty input", {}},
      {"truncated gzip", truncated},
      {"damaged deflate data", flipped},
      {"plain tar without gzip", ArchiveBuilder().file("top/a", "x").plain_tar()},
      {"gzip of nothing but the top folder", ArchiveBuilder().dir("top").gzip_tar()},
      {"not an archive", {'h', 'e', 'l', 'l', 'o'}},
  };
  for (const auto& c : cases) {
    Sandbox box;
    EXPECT_FALSE(box.unpack(c.bytes)) << c.what;
  }
}

TEST(EntryRules, SymlinkTargetsMayClimbOnlyAsFarAsTheirOwnDepth) {
  struct Case {
    std::size_t depth;
    const char* target;
    bool ok;
  };
  const Case cases[] = {
      {0, "a/b", true},  {0, ".", true},      {0, "..", false},   {1, "..", true},
      {1, "../..", false}, {2, "../../x", true}, {2, "./../x", true}, {2, "x/../y", false},
      {3, "/etc", false}, {3, "", false},       {3, "a\tb", false}, {1, "..//./x", true},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(check_symlink_target(c.depth, c.target).has_value(), c.ok) << c.depth << " " << c.target;
  }
}

TEST(EntryRules, FirstComponentIsDroppedAndEmptyOrDotPartsSkipped) {
  EXPECT_EQ(*entry_components("Name.app/Contents//./MacOS/x"), (std::vector<std::string>{"Contents", "MacOS", "x"}));
  EXPECT_EQ(*entry_components("./bin/x"), (std::vector<std::string>{"bin", "x"}));
  EXPECT_TRUE(entry_components("top/")->empty());
  EXPECT_EQ(*entry_components("top/a\\..\\x"), (std::vector<std::string>{"a\\..\\x"}));  // a backslash is a plain byte
  for (const char* bad : {"/abs", "//x", "a/../x", "..", "", "a/\x7f"}) {
    EXPECT_FALSE(entry_components(bad)) << bad;
  }
}

}  // namespace
}  // namespace qorva::update
