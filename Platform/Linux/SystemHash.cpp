/*
 * Computes MD5 and SHA-1 digests in one call each through Nettle, with the context living on the
 * stack.
 */
#include "Platform/Linux/SystemHash.h"

#include <nettle/md5.h>
#include <nettle/sha1.h>

void SystemMD5(const void* data, std::size_t size, std::uint8_t digest[16])
{
    md5_ctx context;
    md5_init(&context);
    md5_update(&context, size, static_cast<const std::uint8_t*>(data));
    md5_digest(&context, MD5_DIGEST_SIZE, digest);
}

void SystemMD5Compress(std::uint32_t state[4], const std::uint8_t block[64])
{
    // No initialisation, padding or length is added: the caller supplies the starting state and
    // carries it between blocks.
    nettle_md5_compress(state, block);
}

void SystemSHA1(const void* data, std::size_t size, std::uint8_t digest[20])
{
    sha1_ctx context;
    sha1_init(&context);
    sha1_update(&context, size, static_cast<const std::uint8_t*>(data));
    sha1_digest(&context, SHA1_DIGEST_SIZE, digest);
}
