// STUB: replaced by the asset writer.
#include <cstdio>
#include <string>
int main(int argc, char** argv) {
  if (argc != 2) return 2;
  for (const char* n : {"object1.3ds", "object2.3ds", "texture1.pcx", "texture2.pcx"}) {
    std::FILE* f = std::fopen((std::string(argv[1]) + "/" + n).c_str(), "wb");
    if (f != nullptr) std::fclose(f);
  }
  return 0;
}
