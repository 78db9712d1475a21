#pragma once

// The platform's cryptography in one include: hashing and MACs, key derivation, AES-256-GCM,
// AES-256-CBC, P-256 keys and ECDH, secure random numbers and wiping of secrets.

#include "platform/crypto/aes_cbc.h"
#include "platform/crypto/aes_gcm.h"
#include "platform/crypto/hash.h"
#include "platform/crypto/kdf.h"
#include "platform/crypto/p256.h"
#include "platform/crypto/random.h"
#include "platform/crypto/secure_memory.h"
