#pragma once
// The application bundle's information file (Contents/Info.json, the stand-in for Info.plist): the
// values the helper takes from it. Reading never fails: a missing or malformed file reads as empty.

#include <filesystem>
#include <string>

namespace quibex::BundleInfo {

// bundleDir/Contents/Info.json (Locations::bundleDir); empty when the helper does not run from a bundle.
std::filesystem::path file(const std::filesystem::path& bundleDir);

// "CFBundleShortVersionString" when it holds text, else "0" (no file, no such key, another type).
std::string shortVersion(const std::filesystem::path& infoFile);

} // namespace quibex::BundleInfo
