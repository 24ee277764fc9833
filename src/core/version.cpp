#include "core/version.h"

#ifndef MIVRA_VERSION
#error "the build defines MIVRA_VERSION"
#endif

namespace mivra {

namespace {

// Read through a volatile object so that the compiler keeps the marker in the
// file and reads its last byte at run time rather than folding it.
volatile const char kPackageBuildFlag[] = "mivra-package-build=0";
static_assert(sizeof(kPackageBuildFlag) == kPackageBuildMarker.size() + 2);

}  // namespace

std::string_view ProgramVersion() { return MIVRA_VERSION; }

bool PackageBuild() { return kPackageBuildFlag[kPackageBuildMarker.size()] == '1'; }

std::string VersionLine(bool packageBuild) {
    std::string line = "Mivra " + std::string(ProgramVersion());
    if (packageBuild) line += " (package build)";
    return line;
}

bool VersionRequested(const std::vector<std::string>& args) { return args.size() == 1 && args[0] == "--version"; }

}  // namespace mivra
