// Owning handles for OpenSSL objects.
#pragma once

#include <openssl/evp.h>
#include <openssl/x509.h>

#include <memory>

#include "util/handle.hpp"

namespace secure::crypto {

using PkeyPtr = util::Owned<EVP_PKEY, EVP_PKEY_free>;
using PkeyCtxPtr = util::Owned<EVP_PKEY_CTX, EVP_PKEY_CTX_free>;
using CipherCtxPtr = util::Owned<EVP_CIPHER_CTX, EVP_CIPHER_CTX_free>;
using MdCtxPtr = util::Owned<EVP_MD_CTX, EVP_MD_CTX_free>;
using Pkcs8Ptr = util::Owned<PKCS8_PRIV_KEY_INFO, PKCS8_PRIV_KEY_INFO_free>;

}  // namespace secure::crypto
