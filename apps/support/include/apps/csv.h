// The CSV files the programs read (control points, evidence, detections),
// read one way everywhere:
//   - fields separated by commas; a field in double quotes may hold commas,
//     line breaks and doubled quotes (""), as RFC 4180 has it; blanks around
//     a field are dropped; lines may end in CR LF;
//   - a UTF-8 byte-order mark at the start is skipped; blank lines and lines
//     starting with '#' between records are skipped, and the line numbers in
//     messages stay those of the file;
//   - the first record is the header: columns are found by name, every
//     record has the header's number of fields;
//   - numbers are read by parse_number (<apps/numbers.h>) with its wording.
// The file is read into memory whole, so its size and kind are limited: a
// regular file up to 64 MiB, a FIFO (a shell's <(...)) until its writer
// closes it within 2 s; a device, a folder or a socket is refused.
#pragma once

#include <chrono>
#include <cstddef>
#include <map>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace apps {

// A CSV that cannot be read or is refused; what() names the file (and the
// line, "points.csv:7: ...") and says what to fix.
class CsvError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

struct InputLimits {
  std::size_t max_bytes = std::size_t{64} << 20;  // far above any real survey
  std::chrono::milliseconds fifo_wait{2000};       // for the whole of a FIFO's text
};

// The text of the file `path` that the user named as `what` ("points
// file"). Opened without blocking, so that a FIFO with no writer cannot
// hang the program. Throws CsvError "the WHAT 'PATH' ..." when it cannot be
// opened or read, is larger than the limit, is a FIFO whose writer does not
// finish in time, or is not a regular file or a FIFO ("it is a device, not
// a regular file"); /dev/zero is refused before a byte is read.
std::string read_input_file(const std::string& path, std::string_view what,
                            const InputLimits& limits = {});

// One record: the line of the file it starts on and its fields.
struct CsvRecord {
  std::size_t line = 0;
  std::vector<std::string> cells;
};

// The records of `text` as above. Throws CsvError naming `source` and the
// line for a quoted field that is not closed, text after a closing quote or
// a quote inside an unquoted field.
std::vector<CsvRecord> csv_records(std::string_view text, std::string_view source);

// A CSV whose columns are found by their header names.
class CsvTable {
 public:
  // Reads the header and the rows of `text`. Throws CsvError naming
  // `source` and the line for a bad record (csv_records), a missing header
  // ("no header line (expected EXPECTED)"), a column without a name or
  // named twice, and a row with another number of fields than the header.
  CsvTable(std::string_view text, std::string source, std::string_view expected);

  bool has(const std::string& name) const { return column_.count(name) != 0; }
  // The index of column `name`; it must be there (has()).
  std::size_t column(const std::string& name) const { return column_.at(name); }
  const std::vector<CsvRecord>& rows() const { return rows_; }
  const std::string& source() const { return source_; }
  std::size_t header_line() const { return header_line_; }
  // "SOURCE:LINE: ", the start of a message about that line.
  std::string where(std::size_t line) const;

  // The number in column `i` of `row`. Throws CsvError
  // "SOURCE:LINE: column 'NAME': 'TEXT' is not a number (...)".
  double number(const CsvRecord& row, std::size_t i) const;

  // "column 'NAME' of SOURCE is ignored" for each column not in `used`.
  std::vector<std::string> ignored(const std::vector<std::size_t>& used) const;

 private:
  std::string source_;
  std::map<std::string, std::size_t> column_;
  std::vector<std::string> names_;  // by index
  std::vector<CsvRecord> rows_;
  std::size_t header_line_ = 1;
};

}  // namespace apps
