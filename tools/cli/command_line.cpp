#include "command_line.h"

#include <CLI/CLI.hpp>
#include <algorithm>
#include <vector>

#include "whole_number.h"

namespace veldo::cli {

int64_t wholeNumberOption(const std::string& name, const std::string& value, int64_t low,
                          int64_t high) {
  int64_t n = 0;
  if (!parseWholeNumber(value, low, high, n)) {
    throw Refusal(name + " needs a whole number from " + std::to_string(low) + " to " +
                  std::to_string(high) + ", not '" + value + "'");
  }
  return n;
}

int64_t autoOrWholeNumberOption(const std::string& name, const std::string& value, int64_t high) {
  int64_t n = 0;
  if (value != "0" && !parseWholeNumber(value, 1, high, n)) {
    throw Refusal(name + " needs a whole number from 0 (auto) to " + std::to_string(high) +
                  ", not '" + value + "'");
  }
  return n;
}

const std::string& nonEmptyOption(const std::string& name, const std::string& value,
                                  const char* what) {
  if (value.empty()) throw Refusal(name + " needs " + what);
  return value;
}

namespace {

// What "--opt=" becomes for an option whose value is optional, which CLI11
// would take as no value at all: a NUL, which no argument can hold.
const std::string emptyValue(1, '\0');

// An option's handler, given "" for emptyValue.
auto eachValue(std::function<void(const std::string&)> take) {
  return [take = std::move(take)](const std::string& v) { take(v == emptyValue ? "" : v); };
}

}  // namespace

struct CommandLine::Parser {
  CLI::App app;
  std::vector<std::string> flags;     // long names ("--headless") of options without a value
  std::vector<std::string> valued;    // long names of options that need one
  std::vector<std::string> optional;  // long names of options whose value is optional
  std::vector<std::string> operands;  // where CLI11 collects them (the handler sees each)

  // "--opt=" gives an empty value (CLI11 would look for it in the next
  // argument, or take an optional value's default); "--flag=value" is
  // refused here, naming the flag.
  std::vector<std::string> prepared(int argc, const char* const* argv) const {
    std::vector<std::string> args;
    for (int i = 1; i < argc; ++i) {
      const std::string arg = argv[i];
      if (arg == "--") {
        args.insert(args.end(), argv + i, argv + argc);
        break;
      }
      const size_t eq = arg.find('=');
      const std::string name = arg.substr(0, eq);
      if (arg.rfind("--", 0) == 0 && eq != std::string::npos) {
        if (std::find(flags.begin(), flags.end(), name) != flags.end()) {
          throw Refusal("option " + name + " takes no value (see --help)");
        }
        if (eq + 1 == arg.size() && std::find(valued.begin(), valued.end(), name) != valued.end()) {
          args.push_back(name);
          args.emplace_back();
          continue;
        }
        if (eq + 1 == arg.size() &&
            std::find(optional.begin(), optional.end(), name) != optional.end()) {
          args.push_back(arg + emptyValue);
          continue;
        }
      }
      args.push_back(arg);
    }
    std::reverse(args.begin(), args.end());  // CLI11 takes them from the back
    return args;
  }
};

namespace {

// The long name among "-h,--help", else the first.
std::string longName(const std::string& names) {
  std::vector<std::string> all;
  size_t pos = 0;
  while (true) {
    const size_t comma = names.find(',', pos);
    all.push_back(names.substr(pos, comma == std::string::npos ? comma : comma - pos));
    if (comma == std::string::npos) break;
    pos = comma + 1;
  }
  for (const std::string& n : all) {
    if (n.rfind("--", 0) == 0) return n;
  }
  return all.front();
}

}  // namespace

CommandLine::CommandLine() : parser_(std::make_unique<Parser>()) {
  parser_->app.set_help_flag();  // each program writes its own --help
  parser_->app.allow_extras();   // unknown options are named below, in our words
}

CommandLine::~CommandLine() = default;

void CommandLine::flag(const std::string& names, std::function<void()> set) {
  parser_->flags.push_back(longName(names));
  parser_->app.add_flag_callback(names, std::move(set))->trigger_on_parse();
}

void CommandLine::option(const std::string& names, std::function<void(const std::string&)> take) {
  parser_->valued.push_back(longName(names));
  parser_->app.add_option(names)->expected(1)->each(eachValue(std::move(take)))->trigger_on_parse();
}

void CommandLine::optionalValue(const std::string& name, const std::string& alone,
                                std::function<void(const std::string&)> take) {
  parser_->optional.push_back(name);
  parser_->app.add_flag(name + "{" + alone + "}")
      ->each(eachValue(std::move(take)))
      ->trigger_on_parse();
}

void CommandLine::operands(std::function<void(const std::string&)> take) {
  parser_->app.add_option("operands", parser_->operands)
      ->each(eachValue(std::move(take)))
      ->trigger_on_parse();
}

bool CommandLine::parse(int argc, const char* const* argv, std::string& error) {
  try {
    std::vector<std::string> args = parser_->prepared(argc, argv);
    parser_->app.parse(args);
    for (const std::string& extra : parser_->app.remaining()) {
      if (extra != "--") throw Refusal("unknown option '" + extra + "' (see --help)");
    }
    return true;
  } catch (const Refusal& r) {
    error = r.what();
  } catch (const CLI::ArgumentMismatch& e) {
    // "--frames: 1 required TEXT missing": an option at the end, or before
    // another option, without its value.
    const std::string what = e.what();
    error = "option " + what.substr(0, what.find(':')) + " needs a value (see --help)";
  } catch (const CLI::ParseError& e) {
    error = std::string(e.what()) + " (see --help)";
  }
  return false;
}

}  // namespace veldo::cli
