// The scripted keys as the platforms deliver them. Kept apart from the
// command-line parsing so that the page, which reads its own two arguments,
// shares them without the programs' option layer.
#include <algorithm>

#include "options.h"

namespace veldo::demo {

void oneKeyPerFrame(std::vector<ScriptedKey>& keys) {
  std::stable_sort(keys.begin(), keys.end(),
                   [](const ScriptedKey& a, const ScriptedKey& b) { return a.frame < b.frame; });
  for (size_t i = 1; i < keys.size(); ++i) {
    keys[i].frame = std::max(keys[i].frame, keys[i - 1].frame + 1);
  }
}

std::vector<ScriptedKey> keySchedule(const Options& options) {
  std::vector<ScriptedKey> keys;
  for (const ScriptedKey& k : options.keys) {
    if (options.frames != 0 && k.frame >= options.frames) break;
    keys.push_back(k);
  }
  if (options.frames != 0) keys.push_back({options.frames, 27});
  return keys;
}

}  // namespace veldo::demo
