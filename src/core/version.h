// The program's version and the kind of build it is.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace mivra {

// "major.minor.patch", from the project's version in CMakeLists.txt: the one
// place the number is kept (it also reaches the Windows version resource and
// the names of the package and the release archive).
std::string_view ProgramVersion();

// True in the build made for the Linux package. Its updates come from the
// package manager, so it has no update address and its about view says so
// instead of offering the button. The package is made from the same
// executable as every other build: scripts/package.sh turns one byte of a
// marker in it (kPackageBuildMarker below, then "0") into "1".
bool PackageBuild();
inline constexpr std::string_view kPackageBuildMarker = "mivra-package-build=";

// What "--version" prints: "Mivra 1.0.1", with " (package build)" after it in
// the package's build.
std::string VersionLine(bool packageBuild);

// True when the arguments ask for the version alone ("--version").
bool VersionRequested(const std::vector<std::string>& args);

}  // namespace mivra
