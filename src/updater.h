// The self-updater: release channel, release query, version comparison,
// update prompts and the verified, elevated start of the installer.
#pragma once

#include <array>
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

// The channel named by the text of a channel file.
std::string release_channel_from_text(const std::string& text);

bool fetch_release_info(const std::string& channel, release_info& info);

using version_parts = std::array<int, 3>;
version_parts parse_version(const std::string& text);
int compare_versions(const std::string& a, const std::string& b);

// The prompt's message for a release newer than app_version.
std::string update_message(const release_info& info, bool required);

// Returns true when the program must end now.
bool offer_update(const release_info& info);

bool install_update(const release_info& info);

// Lower-case hex SHA-256 of the file, or "" on any failure.
std::string file_sha256_hex(const std::string& path);
