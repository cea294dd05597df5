// Every value in which the macOS and the Windows builds differ, in one place.
// The Linux build takes the macOS values; SKELN_BUILD_WINDOWS selects the others.
#pragma once

#include <cstdint>

// The entry point is the library's only export.
#if defined(_WIN32)
#define SKELN_EXPORT __declspec(dllexport)
#else
#define SKELN_EXPORT __attribute__((visibility("default")))
#endif

namespace BuildConfig {

// The version each build writes at global set-up; each build's property list
// carries its own.
constexpr uint32_t kWindowsVersion = 0x8001;  // 0.1.0, development, build 1
constexpr uint32_t kMacosVersion = 0x88001;   // 1.1.0, development, build 1

#if defined(SKELN_BUILD_WINDOWS)
constexpr uint32_t kVersion = kWindowsVersion;
constexpr int kMajorVersion = 0;
constexpr int kMinorVersion = 1;
constexpr float kSubdivisionsValidMin = 1.0f;
constexpr bool kRaiseSubdivisionsToOne = true;
#else
constexpr uint32_t kVersion = kMacosVersion;
constexpr int kMajorVersion = 1;
constexpr int kMinorVersion = 1;
constexpr float kSubdivisionsValidMin = 0.0f;
constexpr bool kRaiseSubdivisionsToOne = false;
#endif

constexpr const char* kEffectName = "Skeln Stroke";
constexpr const char* kCategory = "Quobel";
constexpr const char* kMatchName = "QBTD";
constexpr const char* kEntryPointName = "EntryPointFunc";
constexpr int32_t kOutFlags = 0x04000000;
constexpr int32_t kOutFlags2 = 8;

// The Windows build carries the same description as the macOS build.
constexpr const char* kDescription =
    "\nDraws a skeln a$$ variable-width stroke on paths and shapes.\n\n\nskelnstroke.example\n";

}  // namespace BuildConfig
