// Unpacking release archives into a staging directory: what a normal bundle turns into, and a
// corpus of hostile archives that must fail without touching anything outside staging.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <functional>
#include <thread>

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
  // Declared after outer because members are initialised in declaration order and both paths are
  // built from it.
  std::string staging = outer / "staging";
  std::string victim = outer / "victim";
  // Staging starts empty with mode 0700 and the victim holds "original", so a snapshot of outer
  // taken right after construction is the baseline for a failed extraction.
  Sandbox() {
    ::mkdir(staging.c_str(), 0700);
    test::write_file(victim, "original");
  }
  // The result is handed back unchecked, since many tests expect a failure. With no options given,
  // the defaults of ExtractOptions apply, and the test of the default entry limit depends on that.
  Result<void> unpack(const std::vector<std::uint8_t>& bytes, ExtractOptions options = {}) {
    return extract_release(bytes, staging, options);
  }
};

// The process umask as the kernel reports it, read without calling umask().
std::string umask_now() {
  // umask() can report the mask only by replacing it, which other threads would notice until it is
  // put back. Reading /proc changes nothing.
  std::ifstream in("/proc/self/status");
  for (std::string line; std::getline(in, line);) {
    // The whole line is returned, for example "Umask:", a tab and "0022". Comparing two such lines
    // needs no parsing; a caller that wants the number must cut the first seven characters.
    if (line.rfind("Umask:", 0) == 0) return line;
  }
  return "no Umask line";
}

TEST(ExtractRelease, NormalBundleKeepsModesTimesAndLinksUnderTheStagingRoot) {
  Sandbox box;
  // The top folder is dropped, so "Other Name/bin/data" becomes "bin/data" in staging. The links
  // cover a relative climb that stays inside, a link to the root itself, and hard links between
  // files in the same and in different folders.
  const auto bytes = ArchiveBuilder()
                         .dir("Other Name/")
                         .dir("Other Name/bin/", 0750)
                         .file("Other Name/bin/qorva-studio", "#!exe", 04755, 1600000000)
                         .file("Other Name/share/data.txt", "payload", 0640)
                         .symlink("Other Name/bin/data", "../share/data.txt")
                         .symlink("Other Name/self", ".")
                         .hardlink("Other Name/share/again.txt", "Other Name/share/data.txt")
                         .file("Other Name/top.txt", "top")
                         .hardlink("Other Name/share/top-again.txt", "Other Name/top.txt")
                         .gzip_tar();
  const auto cwd = std::filesystem::current_path();
  const std::string umask_before = umask_now();
  const auto done = box.unpack(bytes);
  ASSERT_TRUE(done) << done.error().message;
  EXPECT_EQ(std::filesystem::current_path(), cwd) << "the working directory is process-wide: never change it";
  EXPECT_EQ(umask_now(), umask_before);

  // Comparing whole maps also catches a path too many or too few, such as a leftover "Other Name"
  // folder or a temporary file.
  const auto tree = snapshot(box.staging);
  const std::map<std::string, std::string> expected = {
      {"bin", "dir 750"},
      {"bin/qorva-studio", "file 755 #!exe"},  // setuid dropped: low nine bits only
      {"bin/data", "link -> ../share/data.txt"},
      {"share", "dir 755"},  // created as a parent the archive does not list: 0755 whatever the umask
      {"share/data.txt", "file 640 payload"},
      {"share/again.txt", "file 640 payload"},
      {"self", "link -> ."},
      {"top.txt", "file 644 top"},
      {"share/top-again.txt", "file 644 top"},
  };
  EXPECT_EQ(tree, expected);
  // The snapshot text shows neither times nor inodes, so these are read with stat.
  struct stat st {}, st2 {};
  ASSERT_EQ(::stat((box.staging + "/bin/qorva-studio").c_str(), &st), 0);
  EXPECT_EQ(st.st_mtime, 1600000000);
  ASSERT_EQ(::stat((box.staging + "/share/again.txt").c_str(), &st), 0);
  ASSERT_EQ(::stat((box.staging + "/share/data.txt").c_str(), &st2), 0);
  EXPECT_EQ(st.st_ino, st2.st_ino) << "the hard link must share the inode";
}

// Both entries map to "x" and the second one wins. This holds for a regular file over a regular
// file; the corpus below expects a change of kind, or a repeated symlink, to be refused.
TEST(ExtractRelease, LaterEntryOverwritesAnEarlierFileOfTheSameKind) {
  Sandbox box;
  const auto bytes = ArchiveBuilder().file("a/x", "first").file("a/x", "second").gzip_tar();
  ASSERT_TRUE(box.unpack(bytes));
  EXPECT_EQ(test::read_file(box.staging + "/x"), "second");
}

TEST(ExtractRelease, LongNamesInPaxAndGnuArchives) {
  // The path is 4 + 120 + 1 + 200 = 325 bytes, and its last part alone overflows the 100-byte name
  // field of a tar header, so the name has to travel in an extension record. Both parts stay below
  // the 255-byte limit for one name.
  const std::string deep = "top/" + std::string(120, 'd') + "/" + std::string(200, 'f');
  for (bool gnu : {false, true}) {
    Sandbox box;
    ArchiveBuilder builder;
    if (gnu) builder.gnu();
    // The link target, 321 bytes, is too long for its header field as well. It is relative to the
    // link's folder, which is the staging root once "top" is gone, so reading through the link
    // reaches the file only if the target survived complete.
    builder.file(deep, "long").symlink("top/link", std::string(120, 'd') + "/" + std::string(200, 'f'));
    ASSERT_TRUE(box.unpack(builder.gzip_tar())) << (gnu ? "gnu" : "pax");
    // substr(4) cuts "top/", the part that extraction drops.
    EXPECT_EQ(test::read_file(box.staging + "/" + deep.substr(4)), "long");
    EXPECT_EQ(test::read_file(box.staging + "/link"), "long");
  }
}

struct HostileCase {
  const char* name;
  // A function rather than finished bytes, because several archives embed the absolute path of the
  // sandbox, which is known only when the test runs.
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
       // Without "top" the link sits one folder deep: the first ".." reaches the staging root and
       // the second leaves it, ending at the victim.
       return ArchiveBuilder().symlink("top/a/l", "../../victim");
     }},
    {"symlink with dot-dot after a name", [](const std::string&) {
       // The first link is acceptable by itself, as ".." from x is the staging root. Read as text,
       // "x/l/../victim" is just "x/victim", but the kernel follows l to the staging root first,
       // so the next ".." lands in outer. Counting dots is therefore not enough once a name comes
       // before them.
       return ArchiveBuilder().symlink("top/x/l", "..").symlink("top/l2", "x/l/../victim");
     }},
    {"symlink then a file through it", [](const std::string& o) {
       // If the link were created and followed, the second entry would write outer/pwned. Refusing
       // either entry satisfies the case.
       return ArchiveBuilder().symlink("top/l", o).file("top/l/pwned", "x");
     }},
    {"inside symlink then a file through it", [](const std::string&) {
       // The link's target is permitted, since it stays inside staging, so the refusal has to come
       // from the file's path passing through a symlink, wherever that leads.
       return ArchiveBuilder().dir("top/d").symlink("top/l", "d").file("top/l/x", "x");
     }},
    {"hard link to an absolute path", [](const std::string& o) {
       // A hard link shares the inode of its target, so a later write or mode change through it
       // would alter the victim itself.
       return ArchiveBuilder().hardlink("top/h", o + "/victim");
     }},
    {"hard link climbing out", [](const std::string&) { return ArchiveBuilder().hardlink("top/h", "top/../../victim"); }},
    {"hard link to a symlink", [](const std::string& o) {
       return ArchiveBuilder().symlink("top/l", o + "/victim").hardlink("top/h", "top/l");
     }},
    {"hard link to a file not yet unpacked", [](const std::string&) {
       // Order matters: a hard link's target must already have been unpacked by an earlier entry,
       // as in the normal bundle above.
       return ArchiveBuilder().hardlink("top/h", "top/later").file("top/later", "x");
     }},
    {"hard link carrying data", [](const std::string&) {
       // The names h and f share one inode, so writing the link's own data would silently replace
       // the contents of f.
       return ArchiveBuilder().file("top/f", "x").hardlink("top/h", "top/f").payload_on_hardlink("top/h", "overwrite");
     }},
    {"symlink then a directory of the same name", [](const std::string&) {
       // The link leads to a real directory, so a check that follows links would take "top/l" for
       // an existing folder and accept the entry.
       return ArchiveBuilder().dir("top/d").symlink("top/l", "d").dir("top/l");
     }},
    {"fifo", [](const std::string&) { return ArchiveBuilder().fifo("top/pipe"); }},
    {"character device", [](const std::string&) { return ArchiveBuilder().char_device("top/null"); }},
    {"block device", [](const std::string&) { return ArchiveBuilder().block_device("top/disk"); }},
    {"directory replaced by a symlink of the same name", [](const std::string& o) {
       // If the link took the directory's place, the file entry after it would be written into
       // outer.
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
    {"nested deeper than 128 levels", [](const std::string&) {
       std::string deep = "top";
       // With "top" dropped, 129 folders remain above f, which is past 128 whether or not the file
       // itself is counted.
       for (int i = 0; i < 129; ++i) deep += "/d";
       return ArchiveBuilder().file(deep + "/f", "x");
     }},
    {"file through an earlier file", [](const std::string&) {
       return ArchiveBuilder().file("top/f", "x").file("top/f/g", "y");
     }},
    {"symlink onto an earlier symlink", [](const std::string&) {
       // Even an identical symlink is refused the second time, unlike a repeated regular file.
       return ArchiveBuilder().dir("top/d").symlink("top/l", "d").symlink("top/l", "d");
     }},
    {"hard link onto an earlier directory", [](const std::string&) {
       return ArchiveBuilder().file("top/f", "x").dir("top/d").hardlink("top/d", "top/f");
     }},
};

class HostileArchive : public ::testing::TestWithParam<HostileCase> {};

TEST_P(HostileArchive, FailsAndLeavesEverythingOutsideStagingAlone) {
  Sandbox box;
  // Taken while staging is still empty, so the baseline holds the staging folder itself and the
  // victim.
  const auto before = snapshot(box.outer.path());
  const auto bytes = GetParam().build(box.outer.path()).gzip_tar();
  const auto result = box.unpack(bytes);
  EXPECT_FALSE(result) << "extraction should have been refused";
  auto after = snapshot(box.outer.path());
  // A refused archive may leave behind what was unpacked before the bad entry, so the contents of
  // staging are ignored. The slash in the prefix keeps the entry for "staging" itself in the
  // comparison, so its own mode must not change either.
  std::erase_if(after, [](const auto& kv) { return kv.first.rfind("staging/", 0) == 0; });
  EXPECT_EQ(after, before);
  EXPECT_EQ(test::read_file(box.victim), "original");
}

INSTANTIATE_TEST_SUITE_P(Corpus, HostileArchive, ::testing::ValuesIn(kHostile), [](const auto& param_info) {
  std::string name;
  // Test names may hold only letters, digits and underscores, so "dot-dot deeper" becomes
  // "dot_dot_deeper". Case names must stay distinct after this replacement. The cast is needed
  // because isalnum is undefined for negative char values.
  for (const char* p = param_info.param.name; *p != '\0'; ++p) name += std::isalnum(static_cast<unsigned char>(*p)) ? *p : '_';
  return name;
});

// A readable archive with only its top folder counts as broken too: once that folder is dropped
// there is nothing to install.
TEST(ExtractRelease, BrokenOrUncompressedArchivesFail) {
  const auto good = ArchiveBuilder().file("top/a", std::string(100000, 'a')).file("top/b", "b").gzip_tar();
  struct Case {
    const char* what;
    std::vector<std::uint8_t> bytes;
  };
  auto truncated = good;
  // Keeping the first half cuts the data inside the deflate stream, with the gzip header still
  // intact.
  truncated.resize(good.size() / 2);
  auto flipped = good;
  // XOR with a non-zero value changes the byte whatever it was, so the damage cannot turn out to
  // be a no-op.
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

TEST(ExtractRelease, EntryCountAndUnpackedSizeAreBounded) {
  struct Case {
    const char* what;
    std::uint64_t max_bytes, max_entries;
    const char* error;  // null: fits
  };
  // Three entries (the top folder's own included) holding 100 bytes of file data.
  const auto bytes = ArchiveBuilder().dir("top/").file("top/a", std::string(60, 'a')).file("top/b", std::string(40, 'b')).gzip_tar();
  // The limits are inclusive: 60 + 40 bytes and three entries still fit 100 and 3. The failing
  // rows tighten one limit and leave the other at an exact fit, so the message shows which check
  // stopped the extraction.
  const Case cases[] = {
      {"exactly at both limits", 100, 3, nullptr},
      {"one byte too many", 99, 3, "the release archive unpacks to more than 99 bytes"},
      {"one entry too many", 100, 2, "the release archive holds more than 2 entries"},
  };
  for (const auto& c : cases) {
    Sandbox box;
    ExtractOptions options;
    options.max_unpacked_bytes = c.max_bytes;
    options.max_entries = c.max_entries;
    const auto result = box.unpack(bytes, options);
    if (c.error == nullptr) {
      // The streamed text is evaluated only when the expectation fails, so error() is not called
      // on a successful result.
      EXPECT_TRUE(result) << c.what << ": " << result.error().message;
    } else {
      // An assertion rather than an expectation, because the next line reads the error and needs a
      // failed result.
      ASSERT_FALSE(result) << c.what;
      EXPECT_EQ(result.error().message, c.error) << c.what;
    }
  }
}

TEST(ExtractRelease, DefaultLimitRefusesTheHundredThousandAndFirstEntry) {
  ArchiveBuilder builder;
  builder.dir("top/");
  // The top folder plus 100,000 files makes 100,001 entries. The files are empty, so the limit on
  // unpacked bytes plays no part.
  for (int i = 0; i < 100'000; ++i) builder.file("top/f" + std::to_string(i), "");
  Sandbox box;
  const auto result = box.unpack(builder.gzip_tar());
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().message, "the release archive holds more than 100000 entries");
}

TEST(ExtractRelease, DeclaredSizesCountBeforeAnythingIsWritten) {
  // A gzip bomb: 64 MiB of zeros compress to some 64 KiB.
  Sandbox box;
  ExtractOptions options;
  // 16 MiB against the 64 MiB declared in the entry's header. A limit in whole MiB is reported in
  // that unit, while the 99 above is reported in bytes.
  options.max_unpacked_bytes = 16 << 20;
  const auto result = box.unpack(ArchiveBuilder().file("top/zeros", std::string(64 << 20, '\0')).gzip_tar(), options);
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().message, "the release archive unpacks to more than 16 MiB");
  EXPECT_FALSE(std::filesystem::exists(box.staging + "/zeros")) << "nothing of the oversized file is written";
}

TEST(ExtractRelease, OwnerAndStrippedModesForTheSuperusersInstallation) {
  if (::geteuid() != 0) GTEST_SKIP() << "giving entries another owner needs root";
  Sandbox box;
  ExtractOptions options;
  // Owner and group differ from each other and from root, so swapped or ignored values show up.
  options.owner = 4242;
  options.group = 4343;
  // The mask is 022: 0777 and 0775 both become 0755, and 0666 becomes 0644.
  options.strip_bits = S_IWGRP | S_IWOTH;
  const auto bytes = ArchiveBuilder()
                         .dir("top/d", 0777)
                         .file("top/d/f", "f", 0666)
                         .file("top/x", "x", 0775)
                         .symlink("top/l", "d/f")
                         .hardlink("top/h", "top/d/f")
                         .file("top/implied/g", "g")
                         .gzip_tar();
  const auto done = box.unpack(bytes, options);
  ASSERT_TRUE(done) << done.error().message;
  // The folder "implied" has no entry in the archive, yet it must get the same owner and a
  // stripped mode. "h" shares its inode with "d/f" and so shows the same mode.
  const std::map<std::string, mode_t> modes = {{"d", 0755}, {"d/f", 0644}, {"x", 0755}, {"h", 0644},
                                               {"implied", 0755}, {"implied/g", 0644}};
  for (const auto& [path, mode] : modes) {
    struct stat st {};
    ASSERT_EQ(::lstat((box.staging + "/" + path).c_str(), &st), 0) << path;
    // The wider mask 07777 also demands that the setuid, setgid and sticky bits are clear.
    EXPECT_EQ(st.st_mode & 07777, mode) << path;
    EXPECT_EQ(st.st_uid, 4242u) << path;
    EXPECT_EQ(st.st_gid, 4343u) << path;
  }
  struct stat link {};
  ASSERT_EQ(::lstat((box.staging + "/l").c_str(), &link), 0);
  EXPECT_TRUE(S_ISLNK(link.st_mode));
  EXPECT_EQ(link.st_uid, 4242u) << "the link itself, not its target";
}

TEST(ExtractRelease, OtherThreadsKeepTheirUmaskWhileAnArchiveUnpacks) {
  // Another thread of the process creates files with mode 0666 all the time; under the test's
  // umask they must come out 0644, never 0666, however many entries are unpacked meanwhile.
  TempDir other;
  ArchiveBuilder builder;
  // The 3000 files spread over 30 folders, 100 in each, none of them listed, so creating parent
  // folders is exercised as well as creating files.
  for (int i = 0; i < 3000; ++i) builder.file("top/d" + std::to_string(i % 30) + "/f" + std::to_string(i), "x", 0644);
  const auto bytes = builder.gzip_tar();
  // Skips "Umask:" and the tab, then reads the digits as octal. A umask of 0022 gives 0666 & ~0022
  // = 0644, and 0077 would give 0600.
  const mode_t expected = 0666 & ~static_cast<mode_t>(std::stoul(umask_now().substr(7), nullptr, 8));
  std::atomic<bool> stop{false};
  std::atomic<int> made{0}, wrong{0};
  std::thread creator([&] {
    for (int i = 0; !stop.load(); ++i) {
      const std::string path = other / ("p" + std::to_string(i % 64));
      ::unlink(path.c_str());
      // The mode argument counts only when a file is created, hence the unlink before it and
      // O_EXCL here. Reusing 64 names keeps the folder small.
      const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
      if (fd < 0) continue;
      struct stat st {};
      ::fstat(fd, &st);
      ::close(fd);
      ++made;
      if ((st.st_mode & 0777) != expected) ++wrong;
    }
  });
  for (int round = 0; round < 3; ++round) {
    Sandbox box;
    const auto done = box.unpack(bytes);
    // Must not be an assertion: that would leave the test while the creator thread is still
    // joinable, and destroying such a thread ends the process.
    EXPECT_TRUE(done) << done.error().message;
  }
  stop = true;
  creator.join();
  // Failed opens are skipped without being counted, so zero wrong modes would prove nothing unless
  // some files were really made.
  EXPECT_GT(made.load(), 0);
  EXPECT_EQ(wrong.load(), 0) << "files of another thread were created with a changed umask";
}

TEST(ExtractRelease, FullDiskNamesTheFileAndTheSystemsReason) {
  // A real full disk: a 256 KiB tmpfs in a mount namespace of a child process.
  TempDir dir;
  const std::string mount_point = dir / "small";
  ::mkdir(mount_point.c_str(), 0700);
  const auto bytes = ArchiveBuilder().file("top/big.bin", std::string(1 << 20, 'x')).gzip_tar();
  // Expectations that fail in a forked child do not reach the parent's test result, so the child
  // sends its message through a pipe and the parent judges it.
  int report[2];
  ASSERT_EQ(::pipe(report), 0);
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    ::close(report[0]);
    // This text stands unless the namespace, the private remount and the tmpfs mount all succeed.
    std::string message = "SKIP";
    // Making the mount tree private first keeps the tmpfs from spreading to the host's namespace.
    // The mount disappears with the child, so nothing has to be unmounted.
    if (::unshare(CLONE_NEWNS) == 0 && ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) == 0 &&
        ::mount("tmpfs", mount_point.c_str(), "tmpfs", 0, "size=256k") == 0) {
      // Created after mounting, because the mount hides whatever the folder held before.
      const std::string staging = mount_point + "/staging";
      ::mkdir(staging.c_str(), 0700);
      const auto result = extract_release(bytes, staging);
      message = result ? "no error" : result.error().message;
    }
    // The child then leaves through _exit, so destructors and exit handlers inherited from the
    // parent do not run twice.
    const ssize_t n = ::write(report[1], message.data(), message.size());
    ::_exit(n >= 0 ? 0 : 1);
  }
  ::close(report[1]);
  std::string message;
  char buffer[512];
  // Reading ends when the last write end is closed: the parent has just closed its own, and the
  // child's goes when it exits.
  for (ssize_t n; (n = ::read(report[0], buffer, sizeof buffer)) > 0;) message.append(buffer, static_cast<std::size_t>(n));
  ::close(report[0]);
  int status = 0;
  ::waitpid(child, &status, 0);
  if (message == "SKIP") GTEST_SKIP() << "mounting a small tmpfs needs CAP_SYS_ADMIN in a mount namespace";
  // The file is named as it appears in staging, without "top".
  EXPECT_EQ(message, "cannot write big.bin in " + mount_point + "/staging: No space left on device");
}

TEST(EntryRules, SymlinkTargetsMayClimbOnlyAsFarAsTheirOwnDepth) {
  struct Case {
    // The number of folders between the staging root and the link: 0 for a link directly in the
    // root.
    std::size_t depth;
    const char* target;
    bool ok;
  };
  // Leading ".." parts may use up the depth but not exceed it: at depth 2 "../../x" still ends in
  // the root, while at depth 1 "../.." is outside. "x/../y" fails despite staying inside, because
  // x could be a link. Empty and "." parts neither count nor end the leading run.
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
  // Here "." is itself the first component and takes the place of the top folder, so "bin" is
  // kept.
  EXPECT_EQ(*entry_components("./bin/x"), (std::vector<std::string>{"bin", "x"}));
  // The top folder's own entry is valid and yields an empty list, which callers must tell apart
  // from an error.
  EXPECT_TRUE(entry_components("top/")->empty());
  EXPECT_EQ(*entry_components("top/a\\..\\x"), (std::vector<std::string>{"a\\..\\x"}));  // a backslash is a plain byte
  // "a/../x" is refused rather than simplified to "x", and 0x7f counts as a control character.
  for (const char* bad : {"/abs", "//x", "a/../x", "..", "", "a/\x7f"}) {
    EXPECT_FALSE(entry_components(bad)) << bad;
  }
}

}  // namespace
}  // namespace qorva::update
