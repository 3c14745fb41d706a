#include "updater.h"

#include <windows.h>
#include <shellapi.h>
#include <urlmon.h>
#include <wincrypt.h>
#include <wininet.h>

#include <algorithm>
#include <climits>
#include <fstream>
#include <nlohmann/json.hpp>
#include <vector>

#include "dialog.h"
#include "platform.h"

namespace {

constexpr const char desktop_api_base[] = ZUMIRA_PANEL_ORIGIN "/api/v1/desktop";

constexpr bool is_https(const char* url) {
    const char scheme[] = "https://";
    for (size_t i = 0; i + 1 < sizeof scheme; ++i)
        if (url[i] != scheme[i]) return false;
    return true;
}
// The installer's digest is trusted because it came over https.
static_assert(is_https(desktop_api_base), "the panel origin must be an https origin");
constexpr const char channel_file_name[] = "channel.txt";
constexpr const char answer_file_name[] = "zumira-release.json";
constexpr const char installer_file_name[] = "zumira-update.exe";
constexpr size_t hash_chunk_size = 65536;
constexpr DWORD sha256_size = 32;

constexpr const char required_sentence[] = "This update is required. Zumira will update and restart.";
constexpr const char failure_message[] =
    "The update could not be downloaded or failed verification. Please try again later.";

class scoped_crypt_provider {
public:
    scoped_crypt_provider() {
        if (!CryptAcquireContextA(&provider_, nullptr, nullptr, PROV_RSA_AES, CRYPT_VERIFYCONTEXT))
            provider_ = 0;
    }
    ~scoped_crypt_provider() { if (provider_) CryptReleaseContext(provider_, 0); }
    scoped_crypt_provider(const scoped_crypt_provider&) = delete;
    scoped_crypt_provider& operator=(const scoped_crypt_provider&) = delete;
    HCRYPTPROV get() const { return provider_; }
private:
    HCRYPTPROV provider_ = 0;
};

class scoped_crypt_hash {
public:
    scoped_crypt_hash(HCRYPTPROV provider, ALG_ID algorithm) {
        if (!CryptCreateHash(provider, algorithm, 0, 0, &hash_)) hash_ = 0;
    }
    ~scoped_crypt_hash() { if (hash_) CryptDestroyHash(hash_); }
    scoped_crypt_hash(const scoped_crypt_hash&) = delete;
    scoped_crypt_hash& operator=(const scoped_crypt_hash&) = delete;
    HCRYPTHASH get() const { return hash_; }
private:
    HCRYPTHASH hash_ = 0;
};

bool is_c_space(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

// Read as atoi reads, but saturated at the int range: atoi leaves overflow
// undefined, and a huge piece must still compare as huge.
int version_piece(const std::string& piece) {
    size_t i = 0;
    while (i < piece.size() && is_c_space(piece[i])) ++i;
    bool negative = false;
    if (i < piece.size() && (piece[i] == '+' || piece[i] == '-')) negative = piece[i++] == '-';
    const long long limit = negative ? -static_cast<long long>(INT_MIN) : INT_MAX;
    long long value = 0;
    for (; i < piece.size() && piece[i] >= '0' && piece[i] <= '9'; ++i)
        value = std::min(limit, value * 10 + (piece[i] - '0'));
    return static_cast<int>(negative ? -value : value);
}

// Fetched afresh: a stale cache entry would hide a new release or installer.
bool download(const std::string& url, const std::string& path) {
    DeleteUrlCacheEntryA(url.c_str());
    return URLDownloadToFileA(nullptr, url.c_str(), path.c_str(), 0, nullptr) == S_OK;
}

// True after a complete read of the answer into info; every exception, of
// whatever kind, is an unusable answer. The stream and the document are gone
// when this returns, so the caller may delete the file.
bool read_release_answer(const std::string& path, release_info& info) {
    try {
        // Binary: in text mode a Ctrl-Z would end the document early and hide
        // whatever follows it from the parser.
        std::ifstream in(path, std::ios::in | std::ios::binary);
        const nlohmann::json answer = nlohmann::json::parse(in, nullptr, true, false);
        release_info read;
        read.latest = answer.value("latest", "");
        read.minimum = answer.value("minimum", "");
        read.url = answer.value("url", "");
        read.sha256 = answer.value("sha256", "");
        read.notes = answer.value("notes", "");
        info = std::move(read);
        return true;
    } catch (...) {
        return false;
    }
}

}  // namespace

std::string read_release_channel() {
    const std::string exe = module_file_path();
    if (exe.empty()) return "stable";
    const size_t slash = exe.find_last_of("\\/");
    const std::string folder = slash == std::string::npos ? "" : exe.substr(0, slash + 1);
    std::string word;
    std::ifstream in(folder + channel_file_name);
    if (in) in >> word;
    return word == "beta" ? "beta" : "stable";
}

bool fetch_release_info(const std::string& channel, release_info& info) {
    info = release_info{};
    const std::string temp = temp_folder_path();
    if (temp.empty()) return false;
    const std::string answer_path = temp + answer_file_name;
    // The channel is one of two plain words: nothing to escape.
    const std::string url = std::string(desktop_api_base) + "/release?channel=" + channel;
    // A failed download leaves any older answer file unread and in place.
    if (!download(url, answer_path)) return false;
    if (!read_release_answer(answer_path, info)) return false;
    DeleteFileA(answer_path.c_str());
    return !info.latest.empty();
}

version_parts parse_version(const std::string& text) {
    version_parts parts = {0, 0, 0};
    size_t count = 0;
    size_t start = 0;
    // A trailing dot or an empty text adds no piece; every run before a dot does.
    while (start < text.size() && count < parts.size()) {
        const size_t dot = text.find('.', start);
        const size_t end = dot == std::string::npos ? text.size() : dot;
        parts[count++] = version_piece(text.substr(start, end - start));
        if (dot == std::string::npos) break;
        start = dot + 1;
    }
    return parts;
}

int compare_versions(const std::string& a, const std::string& b) {
    const version_parts x = parse_version(a);
    const version_parts y = parse_version(b);
    for (size_t i = 0; i < x.size(); ++i) {
        if (x[i] != y[i]) return x[i] > y[i] ? 1 : -1;
    }
    return 0;
}

std::string update_message(const release_info& info, bool required) {
    std::string message = "Version " + info.latest + " is ready. You have " + app_version + ".";
    if (!info.notes.empty()) message += "\n\n" + info.notes;
    if (required) message += std::string("\n\n") + required_sentence;
    return message;
}

bool offer_update(const release_info& info) {
    if (compare_versions(app_version, info.latest) >= 0) return false;
    const bool required = !info.minimum.empty() && compare_versions(app_version, info.minimum) < 0;
    const std::string message = update_message(info, required);
    if (required) {
        // However the prompt ends and whatever the installer step does, this
        // version may not run on.
        show_dialog("Update required", message, "Update now", "");
        install_update(info);
        return true;
    }
    if (!show_dialog("Update available", message, "Install now", "Later")) return false;
    return install_update(info);
}

installer_start start_verified_installer(const std::string& installer_path, const std::string& sha256,
                                         const std::function<void()>& before_start) {
    // Held from before the digest until the start: nobody can change, replace
    // or delete the file in between, so what runs elevated is what was
    // checked. Readers, the digest's own stream and the started process
    // among them, still get in.
    scoped_handle lock(CreateFileA(installer_path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr,
                                   OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
    // An empty digest, from any failure of the digest step, never matches.
    if (!lock.valid() || file_sha256_hex(installer_path) != sha256) return installer_start::not_verified;
    if (before_start) before_start();
    const INT_PTR started = reinterpret_cast<INT_PTR>(
        ShellExecuteA(nullptr, "runas", installer_path.c_str(), "/S", nullptr, SW_SHOWNORMAL));
    return started > 32 ? installer_start::started : installer_start::start_failed;
}

bool install_update(const release_info& info) {
    if (info.url.compare(0, 8, "https://") != 0 || info.sha256.empty()) return false;
    const std::string temp = temp_folder_path();
    if (temp.empty()) return false;
    const std::string installer_path = temp + installer_file_name;
    if (download(info.url, installer_path)) {
        const installer_start outcome = start_verified_installer(installer_path, info.sha256);
        if (outcome != installer_start::not_verified) return outcome == installer_start::started;
    }
    // Nothing unverified is left behind to be started by anyone.
    DeleteFileA(installer_path.c_str());
    show_dialog("Update failed", failure_message, "OK", "");
    return false;
}

std::string file_sha256_hex(const std::string& path) {
    std::ifstream in(path, std::ios::in | std::ios::binary);
    if (!in) return "";
    scoped_crypt_provider provider;
    if (!provider.get()) return "";
    scoped_crypt_hash hash(provider.get(), CALG_SHA_256);
    if (!hash.get()) return "";
    // One buffer for every chunk: memory does not grow with the file.
    std::vector<char> buffer(hash_chunk_size);
    while (true) {
        in.read(buffer.data(), static_cast<std::streamsize>(buffer.size()));
        const std::streamsize got = in.gcount();
        if (got <= 0) break;
        // A digest of part of the file would be a wrong answer, not a failure.
        if (!CryptHashData(hash.get(), reinterpret_cast<const BYTE*>(buffer.data()), static_cast<DWORD>(got), 0))
            return "";
    }
    if (in.bad()) return "";
    BYTE value[sha256_size];
    DWORD length = sha256_size;
    if (!CryptGetHashParam(hash.get(), HP_HASHVAL, value, &length, 0)) return "";
    static const char hex[] = "0123456789abcdef";
    std::string digest;
    for (DWORD i = 0; i < length && i < sha256_size; ++i) {
        digest += hex[value[i] >> 4];
        digest += hex[value[i] & 0x0F];
    }
    return digest;
}
