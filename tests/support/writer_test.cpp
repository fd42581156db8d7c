// The programs' one atomic writer on its own: a new file whole or not at
// all, a symbolic link followed, a device, FIFO or folder refused and left
// as it is, a write that fails midway (a full disk, here a file size limit)
// leaving the old file, permissions kept or given by the umask, and never a
// temporary file left behind.
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "apps/temporary_file.h"

namespace {

namespace fs = std::filesystem;

std::string slurp(const std::string& path) {
  std::ifstream in(path);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

std::string refusal(const std::string& path, const std::string& text,
                    const std::function<void(const std::string&)>& check = {}) {
  try {
    apps::write_file_atomically(path, text, check, "the calibration");
  } catch (const std::exception& e) {
    return e.what();
  }
  return {};
}

class Writer : public ::testing::Test {
 protected:
  void SetUp() override {
    apps::prepare_for_temporary_files();
    dir_ = fs::temp_directory_path() /
           ("writer-test-" + std::to_string(::getpid()) + "-" +
            ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(dir_);
    fs::create_directories(dir_);
  }
  void TearDown() override { fs::remove_all(dir_); }
  std::string path(const std::string& name) const { return (dir_ / name).string(); }
  std::vector<std::string> entries() const {
    std::vector<std::string> out;
    for (const auto& e : fs::directory_iterator(dir_)) out.push_back(e.path().filename());
    std::sort(out.begin(), out.end());
    return out;
  }
  fs::path dir_;
};

TEST_F(Writer, NewAndReplacedFilesAndTheirPermissions) {
  const std::string target = path("out.cfg");
  const mode_t old_mask = ::umask(027);
  apps::write_file_atomically(target, "first\n");
  ::umask(old_mask);
  EXPECT_EQ(slurp(target), "first\n");
  struct stat st {};
  ASSERT_EQ(::stat(target.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0640u) << "a new file: 0666 less the umask";
  ASSERT_EQ(::chmod(target.c_str(), 0600), 0);
  apps::write_file_atomically(target, "second\n");
  EXPECT_EQ(slurp(target), "second\n");
  ASSERT_EQ(::stat(target.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0600u) << "a replaced file keeps its own";
  EXPECT_EQ(entries(), std::vector<std::string>{"out.cfg"});
}

TEST_F(Writer, SymbolicLinksAreFollowed) {
  std::ofstream(path("named.cfg")) << "old\n";
  fs::create_symlink("named.cfg", path("link.cfg"));
  apps::write_file_atomically(path("link.cfg"), "new\n");
  EXPECT_TRUE(fs::is_symlink(path("link.cfg")));
  EXPECT_EQ(slurp(path("named.cfg")), "new\n");
  // A link to a file not there yet names the file to create; a chain of
  // links ends at the last one's file.
  fs::create_symlink("fresh.cfg", path("dangling.cfg"));
  fs::create_symlink("dangling.cfg", path("chain.cfg"));
  apps::write_file_atomically(path("chain.cfg"), "made\n");
  EXPECT_TRUE(fs::is_symlink(path("chain.cfg")));
  EXPECT_EQ(slurp(path("fresh.cfg")), "made\n");
  EXPECT_EQ(entries(), (std::vector<std::string>{"chain.cfg", "dangling.cfg", "fresh.cfg",
                                                 "link.cfg", "named.cfg"}));
}

// Renaming over anything but a regular file would put a regular file in
// its place: refused, the target left as it was, nothing opened that could
// block (a FIFO) or never end (a device).
TEST_F(Writer, OnlyRegularFilesAreReplaced) {
  struct Target {
    const char* name;
    std::string path;
    const char* refused;
  };
  ASSERT_EQ(::mkfifo(path("fifo").c_str(), 0644), 0);
  fs::create_directory(path("folder"));
  fs::create_symlink("/dev/null", path("to-null"));
  fs::create_symlink("loop-b", path("loop-a"));
  fs::create_symlink("loop-a", path("loop-b"));
  std::vector<Target> targets{
      {"fifo", path("fifo"), "it is a FIFO, not a regular file"},
      {"folder", path("folder"), "it is a directory"},
      {"device", "/dev/null", "it is a device, not a regular file"},
      {"link to a device", path("to-null"), "it is a device, not a regular file"},
      {"links in a circle", path("loop-a"), "its symbolic links go round in a circle"},
      {"missing folder", path("none/out.cfg"), "cannot create a file in"},
  };
  if (::geteuid() == 0) {
    ASSERT_EQ(::mknod(path("device").c_str(), S_IFCHR | 0644, makedev(1, 3)), 0)
        << std::strerror(errno);
    targets.push_back({"device node made here", path("device"), "it is a device, not a regular file"});
  } else {
    std::cout << "[ SKIPPED  ] device node made here: making one needs root\n";
  }
  const auto before = entries();
  for (const Target& t : targets) {
    SCOPED_TRACE(t.name);
    const auto type = fs::symlink_status(t.path).type();
    const std::string m = refusal(t.path, "new\n");
    EXPECT_NE(m.find("cannot write the calibration '" + t.path + "': " + t.refused),
              std::string::npos)
        << m;
    EXPECT_EQ(fs::symlink_status(t.path).type(), type) << "the target was replaced";
    EXPECT_EQ(entries(), before) << "a temporary file was left";
  }
}

// A write that fails midway keeps the old file: a file size limit stands in
// for a full disk (the writer reports EFBIG, prepare_for_temporary_files
// keeps SIGXFSZ from ending the process).
TEST_F(Writer, AFullDiskKeepsTheTarget) {
  const std::string target = path("out.cfg");
  std::ofstream(target) << "the old file\n";
  struct rlimit old {};
  ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &old), 0);
  struct rlimit tight = old;
  tight.rlim_cur = 4;
  ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &tight), 0);
  const std::string m = refusal(target, "a file larger than the limit\n");
  ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &old), 0);
  EXPECT_NE(m.find("cannot write the calibration '" + target +
                   "': writing failed (File too large)"),
            std::string::npos)
      << m;
  EXPECT_EQ(slurp(target), "the old file\n");
  EXPECT_EQ(entries(), std::vector<std::string>{"out.cfg"});
}

// The check sees the new file before it takes the old one's place; what it
// throws comes out and the old file stays.
TEST_F(Writer, ACheckThatRefusesKeepsTheTarget) {
  const std::string target = path("out.cfg");
  std::ofstream(target) << "the old file\n";
  std::string seen;
  apps::write_file_atomically(target, "good\n", [&](const std::string& temp) {
    seen = slurp(temp);
    EXPECT_NE(temp, target);
    EXPECT_EQ(fs::path(temp).parent_path(), dir_) << "beside the target, for the rename";
  });
  EXPECT_EQ(seen, "good\n");
  EXPECT_EQ(slurp(target), "good\n");
  const std::string m = refusal(target, "bad\n", [](const std::string&) {
    throw std::runtime_error("it does not load back");
  });
  EXPECT_EQ(m, "it does not load back");
  EXPECT_EQ(slurp(target), "good\n");
  EXPECT_EQ(entries(), std::vector<std::string>{"out.cfg"});
}

}  // namespace
