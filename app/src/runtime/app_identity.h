#pragma once
// Who the application is: the names and version the shell, the log and the
// stores use. The version comes from the project's version in CMake.

#include "runtime/app_version.h"

namespace wendrel::app {

inline constexpr const char* kProductName = "Wendrel";
inline constexpr const char* kAppIdentifier = "net.ostrel.wendrel";
// The link scheme the application declares.
inline constexpr const char* kLinkScheme = "sftp";
// The system name and architecture of the log's start line.
inline constexpr const char* kSystemName = "linux";
#if defined(__x86_64__)
inline constexpr const char* kSystemArch = "x86_64";
#elif defined(__aarch64__)
inline constexpr const char* kSystemArch = "aarch64";
#else
inline constexpr const char* kSystemArch = "unknown";
#endif

}  // namespace wendrel::app
