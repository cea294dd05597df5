// Loads a module the way the host loads the plug-in and runs its smoke check.
#include <windows.h>

#include <cstdio>

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: smoke_run MODULE.dll\n");
    return 2;
  }
  // Loading the module runs its initialisation just as a host's load would, before SmokeMain is
  // looked up.
  HMODULE module = LoadLibraryA(argv[1]);
  if (!module) {
    std::fprintf(stderr, "cannot load %s (error %lu)\n", argv[1], GetLastError());
    return 2;
  }
  using SmokeFn = int (*)(char*, int);
  auto smoke = reinterpret_cast<SmokeFn>(reinterpret_cast<void*>(GetProcAddress(module, "SmokeMain")));
  if (!smoke) {
    std::fprintf(stderr, "%s exports no SmokeMain\n", argv[1]);
    FreeLibrary(module);
    return 2;
  }
  // Zero-filled, so the text is empty if SmokeMain writes nothing.
  char text[4096] = {};
  const int result = smoke(text, sizeof(text));
  std::printf("%s%s\n", text, result == 0 ? "smoke check passed" : "smoke check FAILED");
  FreeLibrary(module);
  // Passes the smoke check's result on as the exit code: 0 means the check passed.
  return result;
}
