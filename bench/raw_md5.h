// The raw MD5 baseline of the benchmarks: OpenSSL's one-shot digest written as lower-case
// hex, with the algorithm fetched once, as Hash does.
#pragma once

#include <openssl/evp.h>

#include <string>

namespace quendrix_bench {

inline std::string hex(const unsigned char* digest, unsigned int size) {
    static constexpr char digits[] = "0123456789abcdef";
    std::string out(2 * size, '0');
    for (unsigned int i = 0; i < size; ++i) {
        out[2 * i] = digits[digest[i] >> 4];
        out[2 * i + 1] = digits[digest[i] & 0x0F];
    }
    return out;
}

inline const EVP_MD* md5Algorithm() {
    static EVP_MD* const md5 = EVP_MD_fetch(nullptr, "MD5", nullptr);
    return md5;
}

inline std::string rawMd5(const std::string& data) {
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int size = 0;
    EVP_Digest(data.data(), data.size(), digest, &size, md5Algorithm(), nullptr);
    return hex(digest, size);
}

}  // namespace quendrix_bench
