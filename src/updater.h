// The self-updater: release channel, release query, version comparison,
// update prompts and the verified, elevated start of the installer.
#pragma once

#include <array>
#include <functional>
#include <string>

constexpr const char app_version[] = "0.6.3";

struct release_info {
    std::string latest;
    std::string minimum;
    std::string url;
    std::string sha256;
    std::string notes;
};

// "beta" when the first word of channel.txt beside the exe is "beta".
std::string read_release_channel();

// Asks the release service for the channel's newest release; true when the
// answer was read whole and names one (a non-empty latest).
bool fetch_release_info(const std::string& channel, release_info& info);

// Three numbers read from a dotted text, each piece as atoi reads it
// (saturated at the int range); missing pieces are 0, extra ones ignored.
using version_parts = std::array<int, 3>;
version_parts parse_version(const std::string& text);
// 1 when a is newer than b, -1 when older, 0 when equal by that reading.
int compare_versions(const std::string& a, const std::string& b);

// The prompt's message for a release newer than app_version.
std::string update_message(const release_info& info, bool required);

// Returns true when the program must end now.
bool offer_update(const release_info& info);

// Downloads, verifies and starts the installer elevated with "/S"; true only
// when it was started.
bool install_update(const release_info& info);

// Starts the installer elevated with "/S" when its SHA-256 is sha256.
// before_start runs between the check and the start (tests act there).
enum class installer_start { started, start_failed, not_verified };
installer_start start_verified_installer(const std::string& installer_path, const std::string& sha256,
                                         const std::function<void()>& before_start = nullptr);

// Lower-case hex SHA-256 of the file, or "" on any failure.
std::string file_sha256_hex(const std::string& path);
