/*
 * Reads a whole input file into memory, splits it into CSV records and gives access to them by
 * column name. The steps are separate: read_input_file returns the text, csv_records cuts it into
 * records, and CsvTable takes the first record as the header and checks the others against it.
 * Cells stay text until number converts one on request. Each record carries the line it starts on,
 * from which later messages are built. Refusals are thrown as CsvError, and a table is either
 * fully built or not built at all.
 */
#include "apps/csv.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "apps/numbers.h"
#include "apps/output_file.h"

namespace apps {

std::string read_input_file(const std::string& path, std::string_view what,
                            const InputLimits& limits) {
  const std::string who = "the " + std::string(what) + " '" + path + "'";
  // Limits that are whole MiB are shown as such: 67108864 gives "64 MiB", 1000 gives "1000 bytes".
  const auto too_large = [&] {
    constexpr std::size_t kMiB = std::size_t{1} << 20;
    return "is larger than " + (limits.max_bytes % kMiB == 0
                                    ? std::to_string(limits.max_bytes / kMiB) + " MiB"
                                    : std::to_string(limits.max_bytes) + " bytes");
  };
  const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
  if (fd < 0) {
    // The stat below may overwrite errno, so the reason open failed is saved first. Some kinds of
    // file, a socket for one, cannot be opened at all, and stat still tells what they are.
    const int err = errno;
    struct stat st {};
    if (::stat(path.c_str(), &st) == 0 && !S_ISREG(st.st_mode) && !S_ISFIFO(st.st_mode)) {
      throw CsvError(who + ": " + not_a_regular_file(st.st_mode));
    }
    throw CsvError("cannot read " + who + ": " + std::strerror(err));
  }
  // Closes the descriptor on return and on each throw below.
  struct Closer {
    int fd;
    ~Closer() { ::close(fd); }
  } closer{fd};
  struct stat st {};
  // Asks about the open descriptor, not the path, so the checks hold for the very file that is
  // read even if the path is given to another file meanwhile.
  if (::fstat(fd, &st) != 0) throw CsvError("cannot read " + who + ": " + std::strerror(errno));
  const bool fifo = S_ISFIFO(st.st_mode);
  // A device is refused before a byte is read: /dev/zero never ends.
  if (!S_ISREG(st.st_mode) && !fifo) throw CsvError(who + ": " + not_a_regular_file(st.st_mode));
  if (!fifo && static_cast<std::uintmax_t>(st.st_size) > limits.max_bytes) {
    throw CsvError(who + " " + too_large() + " (" + std::to_string(st.st_size) + " bytes)");
  }
  std::string text;
  char buf[65536];
  constexpr int kPollMs = 100;
  long long waited = 0;
  while (true) {
    // A FIFO has to be polled before it is read: with no writer yet, a non-blocking read returns
    // 0, which would pass for the end of an empty file. Once the writer has closed, poll reports
    // that and the read's 0 is the true end.
    if (fifo) {
      pollfd p{fd, POLLIN, 0};
      const int ready = ::poll(&p, 1, kPollMs);
      if (ready < 0 && errno == EINTR) continue;
      if (ready == 0) {
        waited += kPollMs;
        if (waited >= limits.fifo_wait.count()) {
          const long long ms = limits.fifo_wait.count();
          const std::string span = ms % 1000 == 0 ? std::to_string(ms / 1000) + " s"
                                                  : std::to_string(ms) + " ms";
          throw CsvError(who + (text.empty() ? " is a FIFO with no writer (nothing came"
                                             : " is a FIFO whose writer did not finish") +
                         " within " + span + ")");
        }
        continue;
      }
    }
    const ssize_t got = ::read(fd, buf, sizeof buf);
    if (got == 0) break;
    if (got < 0) {
      if (errno == EINTR || errno == EAGAIN) continue;
      throw CsvError("cannot read " + who + ": " + std::strerror(errno));
    }
    text.append(buf, static_cast<std::size_t>(got));
    // A file that grows while it is read, or a FIFO that never stops.
    if (text.size() > limits.max_bytes) throw CsvError(who + " " + too_large());
  }
  return text;
}

namespace {

// Returns a view into `s`, not a copy. A carriage return is dropped only at the end, where a CR LF
// line break leaves it.
std::string_view trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r')) s.remove_suffix(1);
  return s;
}

// Editors write this at the start of a UTF-8 text file.
constexpr std::string_view kByteOrderMark = "\xEF\xBB\xBF";

}  // namespace

// One pass over the text, with `i` the next character and `line` its line number; whatever steps
// over a line break must also count it, or later messages name the wrong line.
std::vector<CsvRecord> csv_records(std::string_view text, std::string_view source) {
  if (text.substr(0, kByteOrderMark.size()) == kByteOrderMark) {
    text.remove_prefix(kByteOrderMark.size());
  }
  const std::string src(source);
  std::vector<CsvRecord> out;
  std::size_t i = 0, line = 1;
  const std::size_t n = text.size();
  auto where = [&](std::size_t l) { return src + ":" + std::to_string(l) + ": "; };
  while (i < n) {
    const std::size_t eol = std::min(text.find('\n', i), n);
    const std::string_view whole = trim(text.substr(i, eol - i));
    // Tested only where a record starts, so a blank line or a '#' inside a quoted field is kept as
    // data. A first field that has to begin with '#' can be quoted, since the line then starts
    // with the quote.
    if (whole.empty() || whole.front() == '#') {
      i = eol + 1;
      ++line;
      continue;
    }
    CsvRecord r{line, {}};
    while (true) {
      while (i < n && (text[i] == ' ' || text[i] == '\t')) ++i;
      std::string cell;
      if (i < n && text[i] == '"') {
        // A quoted field may run over many lines; an unclosed one is reported where it opened, not
        // at the end of the file.
        const std::size_t opened = line;
        ++i;
        while (true) {
          if (i >= n) {
            throw CsvError(where(opened) + "a quoted field is not closed: add the closing \"");
          }
          if (text[i] == '"') {
            // Two quotes stand for one and the field goes on: "a""b" reads as a"b. A single quote
            // ends it.
            if (i + 1 < n && text[i + 1] == '"') {
              cell += '"';
              i += 2;
              continue;
            }
            ++i;
            break;
          }
          if (text[i] == '\n') ++line;
          cell += text[i++];
        }
        while (i < n && (text[i] == ' ' || text[i] == '\t' || text[i] == '\r')) ++i;
        if (i < n && text[i] != ',' && text[i] != '\n') {
          throw CsvError(where(line) +
                         "text after a quoted field's closing quote: quote the whole field, "
                         "with \"\" for a quote inside it");
        }
      } else {
        const std::size_t from = i;
        while (i < n && text[i] != ',' && text[i] != '\n') {
          if (text[i] == '"') {
            throw CsvError(where(line) +
                           "a quote inside an unquoted field: quote the whole field, with "
                           "\"\" for a quote inside it");
          }
          ++i;
        }
        // Only unquoted fields are trimmed; blanks inside quotes are kept.
        cell = std::string(trim(text.substr(from, i - from)));
      }
      r.cells.push_back(std::move(cell));
      // A comma promises another field even at the end of a line, so "a,b," has three fields, the
      // last one empty.
      if (i < n && text[i] == ',') {
        ++i;
        continue;
      }
      if (i < n) {  // the line break
        ++i;
        ++line;
      }
      break;
    }
    out.push_back(std::move(r));
  }
  return out;
}

CsvTable::CsvTable(std::string_view text, std::string source, std::string_view expected)
    : source_(std::move(source)) {
  std::vector<CsvRecord> recs = csv_records(text, source_);
  if (recs.empty()) {
    throw CsvError(source_ + ": no header line (expected " + std::string(expected) + ")");
  }
  // `h` refers into `recs`, so the loop that moves the rows out starts at 1 and leaves the header
  // in place for its field count.
  const CsvRecord& h = recs.front();
  header_line_ = h.line;
  for (std::size_t i = 0; i < h.cells.size(); ++i) {
    const std::string& name = h.cells[i];
    if (name.empty()) {
      throw CsvError(where(h.line) + "column " + std::to_string(i + 1) + " has no name");
    }
    if (column_.count(name)) throw CsvError(where(h.line) + "column '" + name + "' appears twice");
    // column_ leads from name to index and names_ from index to name; both are filled together so
    // that they agree.
    column_[name] = i;
    names_.push_back(name);
  }
  for (std::size_t k = 1; k < recs.size(); ++k) {
    // Under a header "x,y,z" the row "1,2" is refused with "expected 3 fields as in the header,
    // got 2", so an index from column() fits each stored row.
    if (recs[k].cells.size() != h.cells.size()) {
      throw CsvError(where(recs[k].line) + "expected " + std::to_string(h.cells.size()) +
                     " fields as in the header, got " + std::to_string(recs[k].cells.size()));
    }
    rows_.push_back(std::move(recs[k]));
  }
}

std::string CsvTable::where(std::size_t line) const {
  return source_ + ":" + std::to_string(line) + ": ";
}

// The place and column are handed to parse_number as the name of the value, so its message already
// starts with them and only the exception type changes here. An index out of range is a caller's
// error and leaves as std::out_of_range.
double CsvTable::number(const CsvRecord& row, std::size_t i) const {
  try {
    return parse_number(row.cells.at(i), where(row.line) + "column '" + names_.at(i) + "'");
  } catch (const std::invalid_argument& e) {
    throw CsvError(e.what());
  }
}

std::vector<std::string> CsvTable::ignored(const std::vector<std::size_t>& used) const {
  std::vector<std::string> out;
  // Goes through the map, so the messages come in the order of the names, not of the columns in
  // the file.
  for (const auto& [name, i] : column_) {
    if (std::find(used.begin(), used.end(), i) == used.end()) {
      out.push_back("column '" + name + "' of " + source_ + " is ignored");
    }
  }
  return out;
}

}  // namespace apps
