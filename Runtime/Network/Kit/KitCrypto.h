#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <vector>

// Encryption of connections when a server asks for security: an ephemeral
// X25519 key exchange in the handshake, one ChaCha20-Poly1305 key per
// direction, and every user message sealed with its own counter. The keys are
// fresh per connection and nobody's identity is pinned, so this keeps traffic
// and passwords from eavesdroppers, not from an active man in the middle.
namespace KitCrypto
{
typedef std::array<std::uint8_t, 32> Key;
constexpr std::size_t kSealOverhead = 8 + 16; // counter, tag

struct KeyPair
{
    Key secret{};
    Key publicKey{};
};

// From the system's random source.
void FillRandom(std::uint8_t* bytes, std::size_t length);
KeyPair MakeKeyPair();
// False when the other side's key gives no usable secret.
bool DeriveSessionKeys(const KeyPair& own, const Key& otherPublic, bool isClient, Key& sendKey, Key& receiveKey);
// [u64 counter][ciphertext][tag]; the transport channel is bound in as data.
std::vector<std::uint8_t> Seal(const Key& key, std::uint64_t counter, std::uint8_t channel, const std::uint8_t* data,
                               std::size_t length);
// False when the message was not sealed with the key for this channel.
bool Open(const Key& key, std::uint8_t channel, const std::uint8_t* data, std::size_t length,
          std::vector<std::uint8_t>& plain);
} // namespace KitCrypto
