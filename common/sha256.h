// Incremental SHA-256 through OpenSSL's libcrypto (EVP interface), fed with
// a file's bytes as they are written, so no file is read a second time.
//
// A sha256_hasher owns its EVP context and releases it on every path. Feed
// it with sha256_update, then take the digest once with sha256_hex_digest.
// Nothing here prints or ends the process: a failure of the library (out of
// memory, a provider without SHA-256) makes the digest come out empty.
// One hasher per file; a hasher is never shared between threads.
#pragma once

#include <cstddef>
#include <string>

struct evp_md_ctx_st;  // OpenSSL's EVP_MD_CTX

struct sha256_hasher {
    evp_md_ctx_st* ctx = nullptr;  // owned; null after a failed start
    bool failed = false;           // a library call failed: no digest
    bool finished = false;         // the digest was taken

    sha256_hasher();  // starts a new digest
    ~sha256_hasher();
    sha256_hasher(const sha256_hasher&) = delete;
    sha256_hasher& operator=(const sha256_hasher&) = delete;
    // Moving hands over the running digest; the source is left failed.
    sha256_hasher(sha256_hasher&& other) noexcept;
    sha256_hasher& operator=(sha256_hasher&& other) noexcept;
};

// Adds bytes to the digest. Ignored after a failure or once the digest was
// taken (which counts as a failure: the bytes would be missing).
void sha256_update(sha256_hasher& h, const void* data, size_t bytes);

// Finishes the digest: 64 lowercase hexadecimal digits, or "" when any step
// failed or the digest was already taken.
std::string sha256_hex_digest(sha256_hasher& h);
