#include "updater.h"

#include <windows.h>

#include <cstdlib>
#include <fstream>
#include <vector>

#include "platform.h"

namespace {

constexpr const char channel_file_name[] = "channel.txt";

}  // namespace

std::string release_channel_from_text(const std::string& text) {
    size_t start = text.find_first_not_of(" \t\n\v\f\r");
    if (start == std::string::npos) return "stable";
    size_t end = text.find_first_of(" \t\n\v\f\r", start);
    return text.compare(start, end - start, "beta") == 0 ? "beta" : "stable";
}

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

// TODO(updater): release query, prompts and installer.
bool fetch_release_info(const std::string&, release_info&) { return false; }
bool offer_update(const release_info&) { return false; }

std::string file_sha256_hex(const std::string& path) {
    std::ifstream in(path, std::ios::in | std::ios::binary);
    if (!in) return "";
    HCRYPTPROV provider = 0;
    if (!CryptAcquireContextA(&provider, nullptr, nullptr, PROV_RSA_AES, CRYPT_VERIFYCONTEXT)) return "";
    HCRYPTHASH hash = 0;
    if (!CryptCreateHash(provider, CALG_SHA_256, 0, 0, &hash)) {
        CryptReleaseContext(provider, 0);
        return "";
    }
    std::vector<char> buffer(65536);
    while (true) {
        in.read(buffer.data(), static_cast<std::streamsize>(buffer.size()));
        const std::streamsize got = in.gcount();
        if (got <= 0) break;
        CryptHashData(hash, reinterpret_cast<const BYTE*>(buffer.data()), static_cast<DWORD>(got), 0);
    }
    std::string digest;
    BYTE value[32];
    DWORD length = sizeof value;
    if (CryptGetHashParam(hash, HP_HASHVAL, value, &length, 0)) {
        static const char hex[] = "0123456789abcdef";
        for (DWORD i = 0; i < length; ++i) {
            digest += hex[value[i] >> 4];
            digest += hex[value[i] & 0x0F];
        }
    }
    CryptDestroyHash(hash);
    CryptReleaseContext(provider, 0);
    return digest;
}
