// The programs' command lines, read by CLI11 with the same rules in every
// program:
//   - options in any order, each value after a blank or '=' (--height=5);
//   - "--" ends the options, so a file name starting with '-' can follow;
//   - a value may start with '-' (--query -3,4);
//   - an option given twice is refused, unless it is one that collects
//     (--query); combinations are stated as excludes and needs;
//   - numbers are read by parse_number (<apps/numbers.h>) with its wording.
// A usage error is one line "PROGRAM: what is wrong; see 'PROGRAM --help'"
// and exit status 2; --help prints the options and the exit-status table.
#pragma once

#include <CLI/CLI.hpp>

#include <array>
#include <optional>
#include <string>
#include <vector>

#include "apps/exit_status.h"
#include "apps/numbers.h"

namespace apps {

// A command line that cannot be understood; what() is the one-line message.
class UsageError : public std::invalid_argument {
 public:
  using std::invalid_argument::invalid_argument;
};

// What read() throws for --help, when the program prints its help itself.
struct HelpRequested {};

class CommandLine {
 public:
  CommandLine(std::string program, std::string description);

  CLI::App& app() { return app_; }
  const std::string& program() const { return program_; }

  // A number option; the value is read by parse_number.
  CLI::Option* number(const std::string& names, std::optional<double>& target,
                      const std::string& description);
  // A whole-number option from `lowest` to `highest`.
  CLI::Option* whole(const std::string& names, std::optional<long long>& target,
                     long long lowest, long long highest, const std::string& description);
  // N numbers separated by commas; `form` names them ("X,Y").
  template <std::size_t N>
  CLI::Option* numbers(const std::string& names, std::optional<std::array<double, N>>& target,
                       const std::string& form, const std::string& description) {
    CLI::Option* o = app_.add_option_function<std::string>(
        names,
        [this, &target, names](const std::string& text) {
          target = parse_numbers<N>(text, long_name(names), form_of(names));
        },
        description);
    forms_.emplace_back(long_name(names), form);
    o->type_name(form);
    return o;
  }
  // N numbers separated by commas, the option given any number of times.
  template <std::size_t N>
  CLI::Option* numbers_each(const std::string& names, std::vector<std::array<double, N>>& target,
                            const std::string& form, const std::string& description) {
    CLI::Option* o = app_.add_option_function<std::vector<std::string>>(
        names,
        [this, &target, names](const std::vector<std::string>& texts) {
          for (const std::string& t : texts) {
            target.push_back(parse_numbers<N>(t, long_name(names), form_of(names)));
          }
        },
        description);
    forms_.emplace_back(long_name(names), form);
    o->type_name(form)->multi_option_policy(CLI::MultiOptionPolicy::TakeAll)->allow_extra_args(false);
    return o;
  }
  // A file name (not empty).
  CLI::Option* file(const std::string& names, std::optional<std::string>& target,
                    const std::string& description);
  // A word (not empty); `form` names it in --help ("NAME").
  CLI::Option* word(const std::string& names, std::optional<std::string>& target,
                    const std::string& form, const std::string& description);
  // One of the words `choices`; any other is refused naming them.
  CLI::Option* choice(const std::string& names, std::optional<std::string>& target,
                      const std::vector<std::string>& choices, const std::string& description);
  // A flag without a value.
  CLI::Option* flag(const std::string& names, bool& target, const std::string& description);

  // Reads the command line. Returns nothing when the program is to go on;
  // else the exit status to end with, after printing the help (0) or the
  // usage error (2).
  std::optional<int> parse(int argc, const char* const* argv);
  std::optional<int> parse(const std::vector<std::string>& args);

  // Reads the command line (the arguments after the program's name) and
  // throws instead: UsageError with the message, HelpRequested for --help.
  void read(const std::vector<std::string>& args);

  // The one-line message of a parse error, in the project's wording
  // ("--height given twice", "unknown option '--bogus'").
  static std::string message_of(const CLI::ParseError& e);

 private:
  static std::string long_name(const std::string& names);
  std::string form_of(const std::string& names) const;
  std::optional<int> finish(const std::optional<std::string>& error);

  std::string program_;
  CLI::App app_;
  std::vector<std::pair<std::string, std::string>> forms_;
  std::vector<std::string> flags_;
};

}  // namespace apps
