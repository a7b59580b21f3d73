// The programs' shared command-line layer (tools/cli): what reaches the
// handlers, in which order, and the one-line refusals the three programs'
// tests rely on.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "command_line.h"
#include "key_script.h"

namespace veldo::cli {
namespace {

struct LineCase {
  std::vector<const char*> args;
  bool operands;       // whether the line takes operands
  const char* result;  // the handlers' calls, or the refusal
};

// A line with a flag --f (and -f), a valued option --n, an option --o whose
// value is optional, and --bad whose handler refuses "2".
std::string run(const LineCase& c) {
  std::string calls;
  CommandLine line;
  line.flag("-f,--f", [&] { calls += "f "; });
  line.option("--n", [&](const std::string& v) { calls += "n[" + v + "] "; });
  line.optionalValue("--o", "alone", [&](const std::string& v) { calls += "o[" + v + "] "; });
  line.option("--bad", [&](const std::string& v) {
    if (v == "2") throw Refusal("--bad refuses 2");
    calls += "bad[" + v + "] ";
  });
  if (c.operands) line.operands([&](const std::string& v) { calls += "op[" + v + "] "; });
  std::vector<const char*> argv = {"program"};
  argv.insert(argv.end(), c.args.begin(), c.args.end());
  std::string error;
  if (!line.parse(static_cast<int>(argv.size()), argv.data(), error)) return error;
  return calls;
}

TEST(CommandLine, HandlersRunInOrderAndRefusalsNameTheOption) {
  const LineCase cases[] = {
      {{}, false, ""},
      {{"--n", "3", "-f", "--n=4", "--f"}, false, "n[3] f n[4] f "},
      {{"--n="}, false, "n[] "},  // an empty value, not the next argument
      {{"--n", ""}, false, "n[] "},
      {{"--n", "-3"}, false, "n[-3] "},  // a negative number is a value
      {{"--n=a=b"}, false, "n[a=b] "},
      {{"--o", "--o=x", "--o="}, false, "o[alone] o[x] o[] "},
      {{"--n"}, false, "option --n needs a value (see --help)"},
      {{"--n", "--f"}, false, "n[--f] "},  // a value is taken as it comes, as before
      {{"--f=1"}, false, "option --f takes no value (see --help)"},
      {{"--f="}, false, "option --f takes no value (see --help)"},
      {{"--bogus"}, false, "unknown option '--bogus' (see --help)"},
      {{"-x"}, false, "unknown option '-x' (see --help)"},
      {{"model.3ds"}, false, "unknown option 'model.3ds' (see --help)"},
      {{"--bad", "1", "--bad", "2", "--n", "3"}, false, "--bad refuses 2"},
      {{"a", "--f", "b", "-"}, true, "f op[a] op[b] op[-] "},
      {{"--", "--f", "-x"}, true, "op[--f] op[-x] "},  // "--" ends the options
      {{"a", "--bogus"}, true, "unknown option '--bogus' (see --help)"},
  };
  for (const LineCase& c : cases) {
    std::string args;
    for (const char* a : c.args) args += std::string(a) + " ";
    const std::string got = run(c);
    // Handlers' calls are compared whole; a refusal is compared whole too.
    EXPECT_EQ(got, c.result) << args;
  }
}

TEST(KeyScript, OneGrammarForTheDemoAndTheViewer) {
  std::vector<ScriptedKey> keys = {{1, 'q'}};
  std::string error;
  ASSERT_TRUE(readKeyScript("3:f,2:esc,2:space,4:enter,5:tab,6:comma,7::", keys, error)) << error;
  std::vector<std::pair<int64_t, int>> got;
  for (const ScriptedKey& k : keys) got.emplace_back(k.frame, k.key);
  // Appended in the order written; scheduling is each program's own.
  EXPECT_EQ(got, (std::vector<std::pair<int64_t, int>>{
                     {1, 'q'}, {3, 'f'}, {2, 27}, {2, ' '}, {4, 13}, {5, 9}, {6, ','}, {7, ':'}}));
  for (const char* bad : {"5: ", "5:,", "5:\x01", "5:é", "5:Esc", "1:t,,2:e"}) {
    std::vector<ScriptedKey> untouched = {{1, 'q'}};
    EXPECT_FALSE(readKeyScript(bad, untouched, error)) << bad;
    EXPECT_EQ(untouched.size(), 1u) << bad;
    EXPECT_NE(error.find("malformed key script entry '"), std::string::npos) << error;
  }
}

}  // namespace
}  // namespace veldo::cli
