/*
 * Wraps Nettle's X25519, HMAC-SHA256 and ChaCha20-Poly1305 for the kit's secure connections. Each
 * side makes a KeyPair, swaps public keys and calls DeriveSessionKeys, which yields one key for
 * sending and one for receiving. Seal and Open then work on single messages with those keys. No
 * state is kept here: the caller supplies the counter for Seal and must not use one twice with the
 * same key, because the nonce is made from it alone.
 */
#include "Runtime/Network/Kit/KitCrypto.h"

#include <nettle/chacha-poly1305.h>
#include <nettle/curve25519.h>
#include <nettle/hmac.h>
#include <sys/random.h>

#include <cstring>
#include <random>

namespace KitCrypto
{
// getrandom may fail or return fewer bytes than asked for; in both cases the whole buffer is
// filled again from random_device, one byte per call.
void FillRandom(std::uint8_t* bytes, std::size_t length)
{
    if (getrandom(bytes, length, 0) == ssize_t(length))
        return;
    std::random_device device;
    for (std::size_t i = 0; i < length; ++i)
        bytes[i] = std::uint8_t(device());
}

namespace
{

// HMAC-SHA256 keyed with the shared secret, over the label and both public keys. The client's key
// goes first on both sides, otherwise the two ends would compute different keys; the label sets
// the two directions apart.
Key DirectionKey(const Key& shared, const char* label, const Key& clientPublic, const Key& serverPublic)
{
    hmac_sha256_ctx context;
    hmac_sha256_set_key(&context, shared.size(), shared.data());
    hmac_sha256_update(&context, std::strlen(label), reinterpret_cast<const std::uint8_t*>(label));
    hmac_sha256_update(&context, clientPublic.size(), clientPublic.data());
    hmac_sha256_update(&context, serverPublic.size(), serverPublic.data());
    Key key{};
    hmac_sha256_digest(&context, key.size(), key.data());
    return key;
}

// Four zero bytes followed by the counter, high byte first: counter 1 gives eleven zeros and a 1.
void MakeNonce(std::uint64_t counter, std::uint8_t* nonce)
{
    std::memset(nonce, 0, CHACHA_POLY1305_NONCE_SIZE);
    for (int i = 0; i < 8; ++i)
        nonce[4 + i] = std::uint8_t(counter >> (56 - 8 * i));
}
} // namespace

KeyPair MakeKeyPair()
{
    KeyPair pair;
    FillRandom(pair.secret.data(), pair.secret.size());
    curve25519_mul_g(pair.publicKey.data(), pair.secret.data());
    return pair;
}

bool DeriveSessionKeys(const KeyPair& own, const Key& otherPublic, bool isClient, Key& sendKey, Key& receiveKey)
{
    Key shared{};
    curve25519_mul(shared.data(), own.secret.data(), otherPublic.data());
    std::uint8_t any = 0;
    // ORs all the bytes together, so the result is zero only if each of them is.
    for (std::uint8_t byte : shared)
        any |= byte;
    if (any == 0)
        return false; // a low-order point: no secret at all
    const Key& clientPublic = isClient ? own.publicKey : otherPublic;
    const Key& serverPublic = isClient ? otherPublic : own.publicKey;
    const Key toServer = DirectionKey(shared, "network kit client to server", clientPublic, serverPublic);
    const Key toClient = DirectionKey(shared, "network kit server to client", clientPublic, serverPublic);
    // The roles cross over: what the client sends with is what the server receives with.
    sendKey = isClient ? toServer : toClient;
    receiveKey = isClient ? toClient : toServer;
    return true;
}

std::vector<std::uint8_t> Seal(const Key& key, std::uint64_t counter, std::uint8_t channel, const std::uint8_t* data,
                               std::size_t length)
{
    // A message of 10 bytes gives 34: the counter at 0, the ciphertext at 8 and the tag at 18.
    std::vector<std::uint8_t> sealed(8 + length + CHACHA_POLY1305_DIGEST_SIZE);
    for (int i = 0; i < 8; ++i)
        sealed[std::size_t(i)] = std::uint8_t(counter >> (56 - 8 * i));
    chacha_poly1305_ctx context;
    std::uint8_t nonce[CHACHA_POLY1305_NONCE_SIZE];
    MakeNonce(counter, nonce);
    chacha_poly1305_set_key(&context, key.data());
    chacha_poly1305_set_nonce(&context, nonce);
    // The channel is covered by the tag but not stored in the result, so Open fails if the message
    // turns up on another channel.
    chacha_poly1305_update(&context, 1, &channel);
    chacha_poly1305_encrypt(&context, length, sealed.data() + 8, data);
    chacha_poly1305_digest(&context, CHACHA_POLY1305_DIGEST_SIZE, sealed.data() + 8 + length);
    return sealed;
}

bool Open(const Key& key, std::uint8_t channel, const std::uint8_t* data, std::size_t length,
          std::vector<std::uint8_t>& plain)
{
    // Without this check the subtraction below would wrap around. Exactly 24 bytes is allowed and
    // stands for an empty message.
    if (length < kSealOverhead)
        return false;
    std::uint64_t counter = 0;
    for (int i = 0; i < 8; ++i)
        counter = (counter << 8) | data[i];
    const std::size_t textLength = length - kSealOverhead;
    plain.resize(textLength);
    chacha_poly1305_ctx context;
    std::uint8_t nonce[CHACHA_POLY1305_NONCE_SIZE];
    MakeNonce(counter, nonce);
    chacha_poly1305_set_key(&context, key.data());
    chacha_poly1305_set_nonce(&context, nonce);
    chacha_poly1305_update(&context, 1, &channel);
    chacha_poly1305_decrypt(&context, textLength, plain.data(), data + 8);
    std::uint8_t tag[CHACHA_POLY1305_DIGEST_SIZE];
    chacha_poly1305_digest(&context, sizeof(tag), tag);
    // The text is already decrypted into plain at this point, so a wrong tag has to clear it
    // again. The loop looks at all 16 bytes without stopping at the first difference.
    std::uint8_t difference = 0;
    for (std::size_t i = 0; i < sizeof(tag); ++i)
        difference |= std::uint8_t(tag[i] ^ data[8 + textLength + i]);
    if (difference != 0)
    {
        plain.clear();
        return false;
    }
    return true;
}
} // namespace KitCrypto
