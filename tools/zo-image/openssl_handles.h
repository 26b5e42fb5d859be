// Owners of the OpenSSL objects that signing and the signature reader hold:
// std::unique_ptr with the matching free function.
#pragma once

#include <openssl/bio.h>
#include <openssl/evp.h>
#include <openssl/pkcs7.h>
#include <openssl/x509.h>

#include <memory>

struct Bio_free { void operator()(BIO *b) const { BIO_free(b); } };
struct Key_free { void operator()(EVP_PKEY *k) const { EVP_PKEY_free(k); } };
struct Pkcs7_free { void operator()(PKCS7 *p) const { PKCS7_free(p); } };
struct X509_free_ { void operator()(X509 *c) const { X509_free(c); } };
using Bio = std::unique_ptr<BIO, Bio_free>;
