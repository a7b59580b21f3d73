// veldo-demo: the demonstration program. Without arguments it opens a window
// and runs until Esc; the options choose and script the display (--help).
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>

#include "frame_loop.h"
#include "headless_platform.h"
#include "installed_data_folder.h"
#include "options.h"
#include "scene.h"
#include "terminal_platform.h"
#include "terminfo.h"
#include "window_platform.h"

int main(int argc, char** argv) {
  using namespace veldo::demo;
  // Before any thread starts (the drawing threads, the window's), so that
  // none of them takes the continue signal the clock looks for.
  holdContinueSignal();
  Options options;
  std::string error;
  const bool parsed = parseOptions(argc, argv, options, error);
  if (parsed && options.help) {
    printUsage(stdout);
    return 0;
  }
  if (!parsed || !checkOutputPaths(options, error)) {
    std::fprintf(stderr, "veldo-demo: %s\n", error.c_str());
    return 2;
  }

  if (options.terminal != TerminalOption::off && isatty(STDOUT_FILENO) == 0) {
    std::fprintf(stderr, "veldo-demo: --terminal needs standard output to be a terminal\n");
    return 2;
  }
  // A terminal that cannot place the cursor gets nothing but the reason.
  TerminalAbility terminal;
  if (options.terminal != TerminalOption::off) {
    terminal = askTerminalDatabase(std::getenv("TERM"), std::getenv("COLORTERM"));
    if (!terminal.canDraw) {
      std::fprintf(stderr, "veldo-demo: %s\n", terminal.refusal.c_str());
      return 2;
    }
  }

  // The demo draws on the default frame context.
  veldo::defaultFrameContext().setThreads(options.threads);

  setDemoDataFolder(
      chooseDataFolder(options.dataDir, veldo::install::installedDataFolder(argv[0])));

  std::unique_ptr<HostPlatform> platform;
  if (options.headless) {
    platform = std::make_unique<HeadlessPlatform>(options);
  } else if (options.terminal != TerminalOption::off) {
    platform = std::make_unique<TerminalPlatform>(options, terminal);
  } else {
    auto window = std::make_unique<WindowPlatform>(options);
    if (!window->connect(error)) {
      std::fprintf(stderr, "veldo-demo: %s\n", error.c_str());
      return 1;
    }
    platform = std::move(window);
  }
  int status = runFrameLoop(*platform, demoScene());
  if (status == 0 && platform->outputFailed()) status = 2;
  return status;
}
