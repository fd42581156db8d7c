/*
 * Declared options become CLI11 options whose callbacks convert text and store it straight into
 * the caller's variables. Declaration therefore comes first, and those variables must still be
 * alive when read() runs. read() turns CLI11's exceptions and the std::invalid_argument of a
 * failed conversion into UsageError, and help into HelpRequested. parse() wraps read(): it prints
 * the help or passes the message through finish() to fail(), and hands back a status instead of
 * throwing.
 */
#include "apps/command_line.h"

#include <cstdio>
#include <iostream>

namespace apps {

// Both streams are flushed, so text buffered on standard output appears before the message. It
// only returns the status; ending the program is left to the caller.
int fail(std::string_view program, ExitStatus status, std::string_view message) {
  std::fflush(stdout);
  std::string line(program);
  line.append(": ").append(message);
  if (line.empty() || line.back() != '\n') line.push_back('\n');
  std::fputs(line.c_str(), stderr);
  std::fflush(stderr);
  return status;
}

// app_ is built from program_, not from the moved-from parameter, which relies on program_ being
// declared before app_ in the class. The option defaults are set here because CLI11 copies them
// into an option as it is added.
CommandLine::CommandLine(std::string program, std::string description)
    : program_(std::move(program)), app_(std::move(description), program_) {
  // Every option once, unless it says otherwise.
  app_.option_defaults()->multi_option_policy(CLI::MultiOptionPolicy::Throw);
  app_.footer(std::string(kExitStatusTable));
  app_.get_formatter()->column_width(30);
}

// Picks the longest of the comma-separated spellings, the first one on a tie. For "-q,--query" the
// pieces are [0, 2) and [3, 10); start then becomes 11, past the size, and the loop ends. This
// spelling is also the key in forms_ and flags_.
std::string CommandLine::long_name(const std::string& names) {
  // "-q,--query" -> "--query"
  std::string best;
  std::size_t start = 0;
  while (start <= names.size()) {
    std::size_t comma = names.find(',', start);
    if (comma == std::string::npos) comma = names.size();
    const std::string one = names.substr(start, comma - start);
    if (one.size() > best.size()) best = one;
    start = comma + 1;
  }
  return best;
}

// Looked up when a numbers() or numbers_each() callback runs, by which time the form has been
// registered.
std::string CommandLine::form_of(const std::string& names) const {
  const std::string name = long_name(names);
  for (const auto& [n, form] : forms_) {
    if (n == name) return form;
  }
  return "numbers";
}

// The target stays empty unless the option is given, so callers can tell absence from zero. The
// callback needs no `this`, since long_name() is static.
CLI::Option* CommandLine::number(const std::string& names, std::optional<double>& target,
                                 const std::string& description) {
  return app_
      .add_option_function<std::string>(
          names, [&target, names](const std::string& text) {
            target = parse_number(text, long_name(names));
          },
          description)
      ->type_name("NUMBER");
}

CLI::Option* CommandLine::whole(const std::string& names, std::optional<long long>& target,
                                long long lowest, long long highest,
                                const std::string& description) {
  return app_
      .add_option_function<std::string>(
          names, [&target, names, lowest, highest](const std::string& text) {
            // The bounds are captured by value, as the callback outlives this call.
            target = parse_whole(text, long_name(names), lowest, highest);
          },
          description)
      ->type_name("N");
}

CLI::Option* CommandLine::file(const std::string& names, std::optional<std::string>& target,
                               const std::string& description) {
  return app_
      .add_option_function<std::string>(
          names, [&target, names](const std::string& text) {
            // Checked before the assignment, so a refused value leaves the target as it was.
            if (text.empty()) throw std::invalid_argument(long_name(names) + " needs a file name");
            target = text;
          },
          description)
      ->type_name("FILE");
}

CLI::Option* CommandLine::word(const std::string& names, std::optional<std::string>& target,
                               const std::string& form, const std::string& description) {
  return app_
      .add_option_function<std::string>(
          names, [&target, names](const std::string& text) {
            if (text.empty()) throw std::invalid_argument(long_name(names) + " needs a value");
            target = text;
          },
          description)
      ->type_name(form);
}

// The callback keeps its own copy of the choices, so the caller's vector may be a temporary. Words
// are compared exactly, upper and lower case included.
CLI::Option* CommandLine::choice(const std::string& names, std::optional<std::string>& target,
                                 const std::vector<std::string>& choices,
                                 const std::string& description) {
  std::string listed;
  for (const std::string& c : choices) listed += (listed.empty() ? "" : "|") + c;
  return app_
      .add_option_function<std::string>(
          names, [&target, names, choices](const std::string& text) {
            for (const std::string& c : choices) {
              if (text == c) {
                target = text;
                return;
              }
            }
            // Builds the list for the message: choices a, b, c read "a, b or c", and a single
            // choice stands alone.
            std::string words;
            for (std::size_t i = 0; i < choices.size(); ++i) {
              words += (i == 0 ? "" : i + 1 == choices.size() ? " or " : ", ") + choices[i];
            }
            throw std::invalid_argument(long_name(names) + " '" + text + "' is not one of " +
                                        words);
          },
          description)
      ->type_name(listed);
}

CLI::Option* CommandLine::flag(const std::string& names, bool& target,
                               const std::string& description) {
  // Remembered so that read() can refuse "--flag=value" before CLI11 sees it.
  flags_.push_back(long_name(names));
  return app_.add_flag(names, target, description)->multi_option_policy(CLI::MultiOptionPolicy::Throw);
}

// Recognises errors by exception type and then by CLI11's English wording, so a new CLI11 release
// can affect it. Text that fits no pattern is returned unchanged.
std::string CommandLine::message_of(const CLI::ParseError& e) {
  const std::string what = e.what();
  if (dynamic_cast<const CLI::ArgumentMismatch*>(&e) != nullptr) {
    // "--height: At Most 1 required but received 2" -> "--height given twice"
    const std::size_t colon = what.find(": At Most 1 required");
    if (colon != std::string::npos) return what.substr(0, colon) + " given twice";
    // Both words must occur: "--height: 1 required NUMBER missing" becomes "--height needs a
    // value".
    const std::size_t missing = what.find(" required");
    if (missing != std::string::npos && what.find("missing") != std::string::npos) {
      return what.substr(0, what.find(':')) + " needs a value";
    }
  }
  if (dynamic_cast<const CLI::ExtrasError*>(&e) != nullptr) {
    const std::string lead = "The following argument was not expected: ";
    const std::string leads = "The following arguments were not expected: ";
    std::string rest;
    if (what.rfind(lead, 0) == 0) rest = what.substr(lead.size());
    if (what.rfind(leads, 0) == 0) rest = what.substr(leads.size());
    if (!rest.empty()) {
      // Only the text up to the first blank is quoted, so several leftovers are reported by one of
      // them.
      return (rest.front() == '-' ? "unknown option '" : "unexpected argument '") +
             rest.substr(0, rest.find(' ')) + "'";
    }
  }
  if (dynamic_cast<const CLI::ExcludesError*>(&e) != nullptr) {
    // "--zone excludes --zone-file"
    const std::size_t at = what.find(" excludes ");
    // " excludes " has 10 characters; skipping 9 keeps its last blank, giving "--zone and
    // --zone-file do not go together". The " requires " case below counts the same way.
    if (at != std::string::npos) return what.substr(0, at) + " and" + what.substr(at + 9) +
                                        " do not go together";
  }
  if (dynamic_cast<const CLI::RequiresError*>(&e) != nullptr) {
    const std::size_t at = what.find(" requires ");
    if (at != std::string::npos) return what.substr(0, at) + " needs" + what.substr(at + 9);
  }
  return what;
}

// No error gives an empty optional, which tells the caller to go on.
std::optional<int> CommandLine::finish(const std::optional<std::string>& error) {
  if (!error) return std::nullopt;
  return fail(program_, kUsage, *error + "; see '" + program_ + " --help'");
}

void CommandLine::read(const std::vector<std::string>& args) {
  // A flag is on by being there: "--no-window=no" would read as on.
  for (const std::string& a : args) {
    // What follows "--" is not an option, so a file name that looks like a flag with a value is
    // left alone.
    if (a == "--") break;
    for (const std::string& f : flags_) {
      // The strict size test makes a[f.size()] a valid index, and the '=' keeps a longer option
      // that merely starts with the flag's name from matching.
      if (a.size() > f.size() && a.compare(0, f.size(), f) == 0 && a[f.size()] == '=') {
        throw UsageError(f + " takes no value");
      }
    }
  }
  // CLI11's vector overload takes arguments from the back, so they must be in reverse order; it
  // also changes the vector, hence a copy.
  std::vector<std::string> reversed(args.rbegin(), args.rend());
  try {
    app_.parse(reversed);
  } catch (const CLI::CallForHelp&) {
    // CallForHelp derives from ParseError, so this handler has to come first or --help would be
    // reported as a usage error.
    throw HelpRequested{};
  } catch (const CLI::ParseError& e) {
    throw UsageError(message_of(e));
  } catch (const UsageError&) {
    // UsageError is itself a std::invalid_argument; it passes through here unchanged ahead of the
    // more general handler.
    throw;
  } catch (const std::invalid_argument& e) {
    throw UsageError(e.what());
  }
}

std::optional<int> CommandLine::parse(const std::vector<std::string>& args) {
  try {
    read(args);
  } catch (const HelpRequested&) {
    // Help that was asked for goes to standard output, while usage errors go to standard error
    // through fail().
    std::cout << app_.help() << std::flush;
    return kDone;
  } catch (const UsageError& e) {
    return finish(std::string(e.what()));
  }
  return std::nullopt;
}

std::optional<int> CommandLine::parse(int argc, const char* const* argv) {
  std::vector<std::string> args;
  // Starts at 1 to leave out the program's name, which read() does not expect.
  for (int i = 1; i < argc; ++i) args.emplace_back(argv[i]);
  return parse(args);
}

}  // namespace apps
