// The programs' CSV reader on its own: quoting as RFC 4180 gives it, the
// byte-order mark, comments and line numbers, the header's columns, numbers
// in the one wording; the file reader's limits on size and kind of file.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "apps/csv.h"
#include "fifo.h"

namespace {

namespace fs = std::filesystem;
using apps::CsvError;
using apps::CsvRecord;

// Drops the line numbers, so that a whole parse compares with a plain nested list; the lines are
// compared on their own where they matter.
std::vector<std::vector<std::string>> cells_of(const std::vector<CsvRecord>& records) {
  std::vector<std::vector<std::string>> out;
  for (const CsvRecord& r : records) out.push_back(r.cells);
  return out;
}

// Runs body and gives the text of the CsvError it throws. A body that returns gives "(not
// refused)", which holds none of the expected messages, so the find() in the caller fails and
// prints it. An exception of another type is not caught here and fails the test.
std::string message_of(auto body) {
  try {
    body();
  } catch (const CsvError& e) {
    return e.what();
  }
  return "(not refused)";
}

TEST(CsvRecords, QuotingByteOrderMarkAndLines) {
  const auto records = apps::csv_records(
      "\xEF\xBB\xBF"
      "name, x ,y\r\n"
      "# a comment line\n"
      "\n"
      "\"kerb, north\",1,2\n"
      "  \"the \"\"old\"\" pole\" ,3,4\r\n"
      "\"two\nlines\",5,6\n"
      "\"\",,7\n"
      "last,8,9",  // no line break at the end
      "t.csv");
  EXPECT_EQ(cells_of(records),
            (std::vector<std::vector<std::string>>{{"name", "x", "y"},
                                                   {"kerb, north", "1", "2"},
                                                   {"the \"old\" pole", "3", "4"},
                                                   {"two\nlines", "5", "6"},
                                                   {"", "", "7"},
                                                   {"last", "8", "9"}}));
  // The lines of the file, past the comment, the blank line and the line
  // break inside a quoted field.
  std::vector<std::size_t> lines;
  for (const CsvRecord& r : records) lines.push_back(r.line);
  EXPECT_EQ(lines, (std::vector<std::size_t>{1, 4, 5, 6, 8, 9}));
  // A '#' inside a record is a character like any other.
  EXPECT_EQ(cells_of(apps::csv_records("a,#b\n", "t.csv")),
            (std::vector<std::vector<std::string>>{{"a", "#b"}}));
  // A file of nothing but the byte-order mark has no records, rather than one record with an empty
  // cell.
  EXPECT_TRUE(apps::csv_records("\xEF\xBB\xBF", "t.csv").empty());
}

TEST(CsvRecords, BadQuotingNamesTheLine) {
  const std::pair<const char*, const char*> cases[] = {
      {"a,b\n\"1,2\n", "b.csv:2: a quoted field is not closed"},
      {"a,b\n\"1\"2,2\n", "b.csv:2: text after a quoted field's closing quote"},
      {"a,b\n1,2\"3\n", "b.csv:2: a quote inside an unquoted field"},
      {"a\n\"x\ny\"\n\"z\"q\n", "b.csv:4: text after a quoted field's closing quote"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.first);
    const std::string m = message_of([&] { (void)apps::csv_records(c.first, "b.csv"); });
    EXPECT_NE(m.find(c.second), std::string::npos) << m;
  }
}

TEST(CsvTable, ColumnsByNameAndNumbers) {
  const apps::CsvTable t("# site survey\n Yw , note, x\n-2.5,\"a, b\",+7\n3,,1e-320\n", "p.csv",
                         "x,Yw");
  EXPECT_EQ(t.header_line(), 2u);
  ASSERT_TRUE(t.has("x"));
  EXPECT_FALSE(t.has("y"));
  // An ASSERT, since the lines below index both rows and must not run with fewer.
  ASSERT_EQ(t.rows().size(), 2u);
  EXPECT_EQ(t.number(t.rows()[0], t.column("Yw")), -2.5);
  EXPECT_EQ(t.number(t.rows()[0], t.column("x")), 7);
  // 1e-320 lies below the smallest normal double, about 2.2e-308. The C library's strtod may
  // report ERANGE for it just as for 1e999, so a range check on that alone would refuse it.
  EXPECT_EQ(t.number(t.rows()[1], t.column("x")), 1e-320);  // sub-normal: a number like any other
  // The argument lists the columns in use; whatever else the header has is reported, here only
  // 'note'.
  EXPECT_EQ(t.ignored({t.column("x"), t.column("Yw")}),
            std::vector<std::string>{"column 'note' of p.csv is ignored"});
  // Numbers in the one wording, naming the file, the line and the column.
  const std::pair<const char*, const char*> numbers[] = {
      {"0x10", "p.csv:3: column 'x': '0x10' is not a number"},
      {"inf", "p.csv:3: column 'x': 'inf' is not a number"},
      {"nan", "p.csv:3: column 'x': 'nan' is not a number"},
      {"1e999", "p.csv:3: column 'x': '1e999' is not a number (beyond the range"},
      {"", "p.csv:3: column 'x': '' is not a number (it is empty)"},
  };
  for (const auto& [text, message] : numbers) {
    SCOPED_TRACE(text);
    const apps::CsvTable bad(std::string("x\n\n") + (*text ? text : "\"\"") + "\n", "p.csv", "x");
    const std::string m = message_of([&] { (void)bad.number(bad.rows()[0], 0); });
    EXPECT_NE(m.find(message), std::string::npos) << m;
  }
}

TEST(CsvTable, BadHeadersAndRowsNameTheLine) {
  const std::pair<const char*, const char*> cases[] = {
      {"", "t.csv: no header line (expected x,y)"},
      {"# only a comment\n", "t.csv: no header line (expected x,y)"},
      {"x,y,x\n", "t.csv:1: column 'x' appears twice"},
      {"x,,y\n", "t.csv:1: column 2 has no name"},
      {"x,y\n1,2,3\n", "t.csv:2: expected 2 fields as in the header, got 3"},
      {"x,y\n\"a\nb\",1\n2\n", "t.csv:4: expected 2 fields as in the header, got 1"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.first);
    const std::string m = message_of([&] { apps::CsvTable(c.first, "t.csv", "x,y"); });
    EXPECT_NE(m.find(c.second), std::string::npos) << m;
  }
}

// Gives each test an empty directory of its own, removed afterwards.
class InputFile : public ::testing::Test {
 protected:
  void SetUp() override {
    // The process id and the test's name keep tests that run at the same time in separate
    // processes out of each other's files.
    dir_ = fs::temp_directory_path() /
           ("csv-test-" + std::to_string(::getpid()) + "-" +
            ::testing::UnitTest::GetInstance()->current_test_info()->name());
    // A run that was killed may have left a directory of the same name; mkfifo would fail on a
    // FIFO still in it.
    fs::remove_all(dir_);
    fs::create_directories(dir_);
  }
  void TearDown() override { fs::remove_all(dir_); }
  std::string path(const std::string& name) const { return (dir_ / name).string(); }
  fs::path dir_;
};

TEST_F(InputFile, RegularFilesAndFifos) {
  const std::string text = "x,y\n1,2\n";
  const std::string file = path("p.csv");
  // The temporary stream is closed at the end of this statement, so the text is in the file before
  // it is read.
  std::ofstream(file) << text;
  EXPECT_EQ(apps::read_input_file(file, "points file"), text);
  // A FIFO, as a shell's <(...) gives one: read until its writer closes it.
  const testing_support::OneShotFifo fifo(path("pipe.csv"), text);
  EXPECT_EQ(apps::read_input_file(fifo.path(), "points file"), text);
}

TEST_F(InputFile, RefusedKindsSizesAndWaits) {
  const std::string fifo = path("idle.csv");
  // Nothing ever opens this FIFO for writing, so a reader can only run into its time limit.
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  const std::string big = path("big.csv");
  std::ofstream(big) << std::string(2000, 'x');
  // Limits small enough for the test: 2000 bytes already exceed the size, and the idle FIFO costs
  // only 300 ms. Both numbers come back in the messages below.
  apps::InputLimits small;
  small.max_bytes = 1000;
  small.fifo_wait = std::chrono::milliseconds(300);
  struct Case {
    std::string file;
    std::string message;
  };
  // /dev/zero never ends and /dev/null reads as empty, so neither could be told from its content
  // as the wrong kind of file. The FIFO's and the big file's messages are given without their
  // beginnings, which find() allows.
  const Case cases[] = {
      {"/dev/zero", "the points file '/dev/zero': it is a device, not a regular file"},
      {"/dev/null", "the points file '/dev/null': it is a device, not a regular file"},
      {dir_.string(), "': it is a directory"},
      {fifo, "is a FIFO with no writer (nothing came within 300 ms)"},
      {big, "is larger than 1000 bytes (2000 bytes)"},
      {path("missing.csv"), "cannot read the points file '" + path("missing.csv") +
                                "': No such file or directory"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file);
    const auto start = std::chrono::steady_clock::now();
    const std::string m =
        message_of([&] { (void)apps::read_input_file(c.file, "points file", small); });
    EXPECT_NE(m.find(c.message), std::string::npos) << m;
    // Bounded: a FIFO waits out its time limit, nothing waits longer.
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
  }
  // A FIFO whose writer gives more than the limit: refused, not read on.
  const testing_support::OneShotFifo flood(path("flood.csv"), std::string(5000, 'y'));
  // No byte count is expected here, unlike for big.csv: the total a FIFO will give is not known
  // before it has been read to its end.
  const std::string m =
      message_of([&] { (void)apps::read_input_file(flood.path(), "points file", small); });
  EXPECT_NE(m.find("is larger than"), std::string::npos) << m;
}

}  // namespace
