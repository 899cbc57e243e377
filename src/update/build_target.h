#pragma once
// What this build is for, as the release feed names it: the operating system and processor the
// program was compiled for, and the package kind it was installed from. The packaging step sets
// QORVA_INSTALLER_KIND ("deb", "rpm", "appimage", ...); a plain bundle is "app".

namespace qorva::update {

#ifndef QORVA_INSTALLER_KIND
#define QORVA_INSTALLER_KIND "app"
#endif

inline constexpr const char* kBuildOs =
#if defined(__APPLE__)
    "darwin";
#elif defined(_WIN32)
    "windows";
#else
    "linux";
#endif

inline constexpr const char* kBuildArch =
#if defined(__x86_64__) || defined(_M_X64)
    "x86_64";
#elif defined(__aarch64__) || defined(_M_ARM64)
    "aarch64";
#elif defined(__i386__) || defined(_M_IX86)
    "i686";
#elif defined(__arm__)
        "armv7";
#elif defined(__riscv) && __riscv_xlen == 64
        "riscv64";
#else
        "unknown";
#endif

inline constexpr const char* kInstallerKind = QORVA_INSTALLER_KIND;

}  // namespace qorva::update
