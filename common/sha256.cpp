/*
 * Carries one digest through a libcrypto context, from construction over any number of updates to
 * the hexadecimal text. Updating and finishing both test the failed flag before they touch the
 * context, so a null one, after a failed start or a move, does not reach those library calls.
 */
#include "common/sha256.h"

#include <openssl/evp.h>

sha256_hasher::sha256_hasher()
{
    ctx = EVP_MD_CTX_new();
    if (ctx == nullptr || EVP_DigestInit_ex(ctx, EVP_sha256(), nullptr) != 1) failed = true;
}

sha256_hasher::~sha256_hasher()
{
    EVP_MD_CTX_free(ctx);  // accepts nullptr
}

sha256_hasher::sha256_hasher(sha256_hasher&& other) noexcept
    : ctx(other.ctx), failed(other.failed), finished(other.finished)
{
    // Without this both destructors would free the same context.
    other.ctx = nullptr;
    other.failed = true;
}

sha256_hasher& sha256_hasher::operator=(sha256_hasher&& other) noexcept
{
    if (this != &other) {
        EVP_MD_CTX_free(ctx);
        ctx = other.ctx;
        failed = other.failed;
        finished = other.finished;
        other.ctx = nullptr;
        other.failed = true;
    }
    return *this;
}

void sha256_update(sha256_hasher& h, const void* data, size_t bytes)
{
    // Tested before the size, so even an empty update after the digest was taken marks a failure.
    if (h.finished) h.failed = true;
    if (h.failed || bytes == 0) return;
    if (EVP_DigestUpdate(h.ctx, data, bytes) != 1) h.failed = true;
}

std::string sha256_hex_digest(sha256_hasher& h)
{
    if (h.finished) h.failed = true;
    if (h.failed) return {};
    h.finished = true;
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    if (EVP_DigestFinal_ex(h.ctx, digest, &length) != 1 || length != 32) {
        h.failed = true;
        return {};
    }
    static constexpr char hex[] = "0123456789abcdef";
    std::string text(2 * size_t{length}, '0');
    for (unsigned int i = 0; i < length; ++i) {
        // High half first: byte 0x3A becomes "3a", and 32 bytes fill the 64 digits.
        text[2 * i] = hex[digest[i] >> 4];
        text[2 * i + 1] = hex[digest[i] & 15];
    }
    return text;
}
