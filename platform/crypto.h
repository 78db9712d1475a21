#pragma once

// The platform's cryptography in one include: hashing and MACs, key derivation, AES-256-GCM,
// P-256 keys and ECDH, secure random numbers and wiping of secrets.

#include "platform/aes_gcm.h"
#include "platform/hash.h"
#include "platform/kdf.h"
#include "platform/p256.h"
#include "platform/random.h"
#include "platform/secure_memory.h"
