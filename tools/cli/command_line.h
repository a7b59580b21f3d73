// The programs' command lines, over CLI11: options are declared with what
// to do with each value, in the order they are given, and every refusal is
// one line that names the option. "--opt value" and "--opt=value" both
// work; "--" ends the options.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>

namespace veldo::cli {

/// Thrown by an option's handler to refuse its value; the message is the
/// whole one-line refusal.
struct Refusal : std::runtime_error {
  using std::runtime_error::runtime_error;
};

/// A whole number from `low` to `high` in `value`, or a Refusal that says
/// "NAME needs a whole number from LOW to HIGH, not 'VALUE'".
int64_t wholeNumberOption(const std::string& name, const std::string& value, int64_t low,
                          int64_t high);

/// 0 or a whole number from 1 to `high`, or a Refusal that says "NAME needs
/// a whole number from 0 (auto) to HIGH, not 'VALUE'".
int64_t autoOrWholeNumberOption(const std::string& name, const std::string& value, int64_t high);

/// The value of `name` itself, or a Refusal "NAME needs WHAT" when empty.
const std::string& nonEmptyOption(const std::string& name, const std::string& value,
                                  const char* what);

class CommandLine {
 public:
  CommandLine();
  ~CommandLine();
  CommandLine(const CommandLine&) = delete;
  CommandLine& operator=(const CommandLine&) = delete;

  /// An option without a value ("-h,--help" gives two names); a value
  /// given to it is refused.
  void flag(const std::string& names, std::function<void()> set);
  /// An option with a value; `take` runs for each time it is given.
  void option(const std::string& names, std::function<void(const std::string&)> take);
  /// An option whose value is optional and so only given as --NAME=VALUE;
  /// alone it passes `alone` to `take`.
  void optionalValue(const std::string& name, const std::string& alone,
                     std::function<void(const std::string&)> take);
  /// The arguments that are not options, in order. Without this they are
  /// refused as unknown options.
  void operands(std::function<void(const std::string&)> take);

  /// Runs the handlers over argv (argv[0] is the program). False with the
  /// one-line refusal in `error`: the first handler's Refusal, or "option
  /// NAME needs a value (see --help)", "option NAME takes no value (see
  /// --help)", "unknown option 'ARG' (see --help)".
  bool parse(int argc, const char* const* argv, std::string& error);

 private:
  struct Parser;
  std::unique_ptr<Parser> parser_;
};

}  // namespace veldo::cli
